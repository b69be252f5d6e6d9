#ifndef QV_COMMON_PROGRAM_H_
#define QV_COMMON_PROGRAM_H_

// Errors in this layer: a check, and every step that checks, returns true
// to go on and false when the program is to end; the caller then returns
// false too, up to main, with the exit code in Program::exit_code.

#include <csignal>
#include <cstdint>

#include "common/check_location.h"
#include "common/console.h"
#include "common/text.h"
#include "common/text_file.h"

/// The console as a program reaches it: every byte passes the held output
/// first, so nothing shows before pieces that were written earlier, however
/// it is shown.
class GatedConsole : public Console {
 public:
  void Show(const char* s, size_t n) override;
  void ShowRaw(const char* s, size_t n, size_t raw) override;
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
  /// The termination signal that a check stopped the run for (0: none):
  /// EndProgram ends the process by it.
  int end_signal = 0;
};

/// The first step of a program's main: the standard descriptors made safe
/// and the signals handled from now on (InstallSignalHandlers). Returns the
/// process's signal state.
SignalState& GuardProcess(bool note_termination);

/// Readies a program on this console, these files and these signals.
void AttachProgram(Program& p, Console* console, FileSystem* fs, SignalState* signals);

/// Exit code after a Ctrl-Break.
constexpr int kBreakExitCode = 255;

/// "Runtime error NNN at SSSS:OOOO." with CR LF.
Text RuntimeErrorMessage(int code, Location at);

/// Check's way when something is pending: see Check.
[[nodiscard]] bool CheckPending(Program& p, Location at);

/// When a termination signal came: the held pieces go to the disk, the
/// signal is kept for EndProgram, and false is returned. When an error is
/// pending: writes the run-time error message, with the check's location,
/// to the standard output, keeps the code as exit code and returns false.
/// When a Ctrl-C ended a wait: acts on it as a Ctrl-Break (false).
/// Otherwise true. On false the caller returns, and so on up to main.
[[nodiscard]] inline bool Check(Program& p, Location at) {
  bool terminating = p.io.signals != nullptr && p.io.signals->terminating != 0;
  return (p.io.pending == 0 && !p.io.interrupted && !terminating) || CheckPending(p, at);
}

/// Writes a text to a file and checks, both named by the caller's place: a
/// piece of output that the text fills and that fails later on its way to
/// the disk is reported at this check. False when the program is to end.
[[nodiscard]] bool WriteChecked(Program& p, TextFile& f, const Text& t, Location at);

/// Shows one console line with CR LF, skipped while an error is pending,
/// then acts on a Ctrl-Break ("^C", exit code 255) and checks. False when
/// the program is to end.
[[nodiscard]] bool ShowLine(Program& p, const Text& line, Location at);

/// ShowLine of an empty line.
[[nodiscard]] bool ShowEmptyLine(Program& p, Location at);

/// As ShowLine for a line whose bytes are already in the terminal's
/// character set.
[[nodiscard]] bool ShowRawLine(Program& p, const Text& line, Location at);

/// Ends the program at once as a Ctrl-Break: "^C" and the line end, exit
/// code 255. For a wait that a Ctrl-C ended where no sound console line
/// follows. Returns false.
[[nodiscard]] bool EndOnBreak(Program& p);

/// The exit code of a complete run: 0, or 255 after a Ctrl-Break that no
/// console line has acted on yet.
[[nodiscard]] int Finish(Program& p);

/// The last step of a program's main: where a check stopped the run for a
/// termination signal, ends the process by that signal (and does not
/// return); otherwise returns code.
[[nodiscard]] int EndProgram(Program& p, int code);

#endif  // QV_COMMON_PROGRAM_H_
