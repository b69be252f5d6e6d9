#ifndef QV_COMMON_HELD_OUTPUT_H_
#define QV_COMMON_HELD_OUTPUT_H_

#include <cstddef>

#include "common/io_state.h"

/// Lets f hold up to limit bytes of whole pieces back (0: none may).
void HoldPieces(IoState& io, TextFile& f, size_t limit);

/// Notes that the piece of f that ends at piece_end filled at the check
/// `at` (null: none); true when it stays held, false when the buffer is to
/// go out now.
[[nodiscard]] bool KeepPiece(IoState& io, TextFile& f, size_t piece_end, const Location* at);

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
