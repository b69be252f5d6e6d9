#ifndef QV_COMMON_HELD_OUTPUT_H_
#define QV_COMMON_HELD_OUTPUT_H_

#include <cstddef>
#include <source_location>

struct IoState;
struct TextFile;

/// A file's output goes to the disk in pieces of this size; a piece counts
/// as written the moment it fills.
constexpr size_t kPieceSize = 128;

/// How many bytes of whole pieces a file may hold back at most.
constexpr size_t kHoldSize = 64 * 1024;

/// Whole pieces of one file's output held back from the disk, to go out in
/// one write. Since each counts as written the moment it filled, they reach
/// the disk before anything else can be seen: every output passes
/// ReleaseHeldOutput first (a console line, a message, another file's
/// bytes, a close, the end of the program). A failure among them came
/// first, and the check that filled its piece names it.
struct HeldOutput {
  /// The one file that may hold pieces back, and how many bytes of them.
  TextFile* file = nullptr;
  size_t limit = 0;
  /// Whether it holds any now.
  bool holding = false;
  /// The check after each piece of the file filled.
  std::source_location filled_at[kHoldSize / kPieceSize];
  /// The check that the pending code belongs to when it is not the check
  /// that finds it: the one that filled a held piece that failed. Line 0:
  /// none.
  std::source_location failed_at;
};

/// Lets f hold up to limit bytes of whole pieces back (0: none may).
void HoldPieces(IoState& io, TextFile& f, size_t limit);

/// Notes that the piece of f that ends at piece_end filled at the check
/// `at` (null: none); true when it stays held, false when the buffer is to
/// go out now.
[[nodiscard]] bool KeepPiece(IoState& io, TextFile& f, size_t piece_end,
                             const std::source_location* at);

/// The entry point of all output: hands the held pieces to the disk, also
/// while an error is pending, since they were written before it, unless
/// the next bytes go to the holding file itself (`to`), behind them. A
/// failure among them replaces the pending code. `to` null: the console, a
/// message, a Ctrl-Break or the end.
void ReleaseHeldOutput(IoState& io, const TextFile* to = nullptr);

/// Writes the first n bytes of f's output buffer in one loop and keeps the
/// rest in front. A failure within a held piece belongs to the check that
/// filled it; `earlier` when it came before a code that is pending now.
void WritePieces(IoState& io, TextFile& f, size_t n, bool earlier);

/// Forgets the pieces f holds (a file closed or dropped).
void EndHold(IoState& io, const TextFile& f);

#endif  // QV_COMMON_HELD_OUTPUT_H_
