#ifndef QV_COMMON_PROGRAM_H_
#define QV_COMMON_PROGRAM_H_

#include <csignal>
#include <cstdint>
#include <source_location>

#include "common/console.h"
#include "common/text.h"
#include "common/text_file.h"

/// The console as a program reaches it: every byte passes the held output
/// first, so nothing shows before pieces that were written earlier, however
/// it is shown.
class GatedConsole : public Console {
 public:
  void Show(const char* s, size_t n) override;
  void ShowRaw(const char* s, size_t n) override;
  void Output(const char* s, size_t n) override;
  void MarkFailure(int priority) override { inner->MarkFailure(priority); }

  Console* inner = nullptr;
  IoState* io = nullptr;
};

/// What every check of a program looks at: the pending I/O error, the
/// console, the Ctrl-Break presses (in io) and, once the program is to end,
/// its code.
struct Program {
  Program() = default;
  Program(const Program&) = delete;  // the gate points into it
  Program& operator=(const Program&) = delete;

  IoState io;
  /// The gate in front of the console that AttachProgram was given.
  Console* console = nullptr;
  GatedConsole gate;
  int exit_code = 0;
};

/// The first step of a program's main: the standard descriptors made safe
/// and the signals handled from now on (InstallSignalHandlers). Returns the
/// process's signal state.
SignalState& GuardProcess(bool note_termination);

/// The place of a check as the run-time error message names it.
struct Location {
  uint16_t hash;  // of the source file's name, the column and the step
  uint16_t line;  // the source line
};

/// Readies a program on this console, these files and these signals.
void AttachProgram(Program& p, Console* console, FileSystem* fs, SignalState* signals);

/// Exit code after a Ctrl-Break.
constexpr int kBreakExitCode = 255;

/// The location of a place in the source: a hash of the file's name, the
/// column and `step` (for a routine with several checks on behalf of one
/// place), and the line, so every check has its own without bookkeeping.
Location LocationOf(const std::source_location& where, unsigned step = 0);

/// "Runtime error NNN at SSSS:OOOO." with CR LF.
Text RuntimeErrorMessage(int code, Location at);

/// As Check, at a location the caller made: for a routine that checks on
/// behalf of each place it is called from.
[[nodiscard]] bool CheckAt(Program& p, Location at);

/// When a termination signal came: the held pieces go to the disk, then
/// the program ends by that signal. When an error is pending: writes the
/// run-time error message to the standard output, keeps the code as exit
/// code and returns false, and the caller ends the program. When a Ctrl-C
/// ended a wait: ends the program as a Ctrl-Break. Otherwise true.
[[nodiscard]] inline bool Check(Program& p,
                                std::source_location where = std::source_location::current()) {
  bool terminating = p.io.signals != nullptr && p.io.signals->terminating != 0;
  return (p.io.pending == 0 && !p.io.interrupted && !terminating) || CheckAt(p, LocationOf(where));
}

/// Writes a text to a file and checks, both named by the caller's place: a
/// piece of output that the text fills and that fails later on its way to
/// the disk is reported at this check. False when the program is to end.
[[nodiscard]] bool WriteChecked(Program& p, TextFile& f, const Text& t,
                                std::source_location where = std::source_location::current());

/// Shows one console line with CR LF, skipped while an error is pending,
/// then acts on a Ctrl-Break ("^C", exit code 255) and checks. False when
/// the program is to end.
[[nodiscard]] bool ShowLine(Program& p, const Text& line,
                            std::source_location where = std::source_location::current());

/// ShowLine of an empty line.
[[nodiscard]] bool ShowEmptyLine(Program& p,
                                 std::source_location where = std::source_location::current());

/// As ShowLine for a line whose bytes are already in the terminal's
/// character set.
[[nodiscard]] bool ShowRawLine(Program& p, const Text& line,
                               std::source_location where = std::source_location::current());

/// Ends the program at once as a Ctrl-Break: "^C" and the line end, exit
/// code 255. For a wait that a Ctrl-C ended where no sound console line
/// follows. Returns false.
[[nodiscard]] bool EndOnBreak(Program& p);

/// The exit code of a complete run: 0, or 255 after a Ctrl-Break that no
/// console line has acted on yet.
[[nodiscard]] int Finish(Program& p);

#endif  // QV_COMMON_PROGRAM_H_
