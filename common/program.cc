/*
 * Funnels a program's console output and its reasons to stop through one Program: held file pieces
 * are released before console text goes out, and a step that checks returns false once the run is
 * to end. CheckPending turns a termination signal, an I/O error or an interrupted wait into
 * end_signal or exit_code. AttachProgram has to run before anything is shown, since it sets the
 * console pointer; Finish and EndProgram turn the state left behind into the process's end.
 */
#include "common/program.h"

#include <charconv>
#include <cstring>

#include "common/break_signal.h"
#include "common/failure_words.h"
#include "common/standard_descriptors.h"

namespace {

// Four upper-case hexadecimal digits with leading zeros.
void AppendHex4(Text& t, uint16_t v) {
  char buf[4] = {'0', '0', '0', '0'};
  char digits[4];
  // to_chars gives lower case without leading zeros, so its digits are laid right-aligned over the
  // zeros: 0x47 gives "47", n is 2, and buf becomes "0047".
  char* end = std::to_chars(digits, digits + 4, v, 16).ptr;
  size_t n = static_cast<size_t>(end - digits);
  for (size_t i = 0; i < n; ++i) {
    char c = digits[i];
    buf[4 - n + i] = c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  for (char c : buf) AppendChar(t, c);
}

bool BreakPressed(const Program& p) { return p.io.signals != nullptr && p.io.signals->breaks != 0; }

// Ends the program on a Ctrl-Break, behind the line just shown.
bool ActOnBreak(Program& p) { return !BreakPressed(p) || EndOnBreak(p); }

bool ShowLineAs(Program& p, const Text& line, bool raw, Location at) {
  ReleaseHeldOutput(p.io);  // nothing shows before what was written earlier
  // The release above can itself set pending, so the test has to follow it. With an error pending
  // the break is not acted on either: Check reports the error instead.
  if (p.io.pending == 0) {
    char buf[Text::kMax + 2];
    memcpy(buf, line.data, line.len);
    buf[line.len] = '\r';
    buf[line.len + 1] = '\n';
    if (raw) {
      p.console->ShowRaw(buf, line.len + 2, line.len);
    } else {
      p.console->Show(buf, line.len + 2);
    }
    if (!ActOnBreak(p)) return false;
  }
  return Check(p, at);
}

}  // namespace

SignalState& GuardProcess(bool note_termination) {
  OpenStandardDescriptors();
  return InstallSignalHandlers(note_termination);
}

void AttachProgram(Program& p, Console* console, FileSystem* fs, SignalState* signals) {
  p.io.fs = fs;
  p.gate.inner = console;
  p.gate.io = &p.io;
  p.console = &p.gate;
  p.io.signals = signals;
}

void GatedConsole::Show(const char* s, size_t n) {
  ReleaseHeldOutput(*io);
  inner->Show(s, n);
}

void GatedConsole::ShowRaw(const char* s, size_t n, size_t raw) {
  ReleaseHeldOutput(*io);
  inner->ShowRaw(s, n, raw);
}

void GatedConsole::Output(const char* s, size_t n) {
  ReleaseHeldOutput(*io);
  inner->Output(s, n);
}

Text RuntimeErrorMessage(int code, Location at) {
  Text t = MakeText("Runtime error ");
  AppendChar(t, static_cast<char>('0' + code / 100 % 10));
  AppendChar(t, static_cast<char>('0' + code / 10 % 10));
  AppendChar(t, static_cast<char>('0' + code % 10));
  Append(t, " at ");
  AppendHex4(t, at.segment);
  AppendChar(t, ':');
  AppendHex4(t, at.offset);
  Append(t, ".\r\n");
  return t;
}

bool CheckPending(Program& p, Location at) {
  // Looked at before the error: when both are there, the run ends by the signal and no run-time
  // error is written.
  if (p.io.signals != nullptr && p.io.signals->terminating != 0) {
    ReleaseHeldOutput(p.io);  // the whole pieces, as if each had gone out as it filled
    p.end_signal = p.io.signals->terminating;
    return false;
  }
  if (p.io.pending == 0) return !p.io.interrupted || EndOnBreak(p);
  ReleaseHeldOutput(p.io);  // they were written before this failure
  if (!(p.io.held.failed_at == kNoLocation)) at = p.io.held.failed_at;
  // The console says what failed where no line has yet; the standard
  // output keeps the run-time error alone.
  if (!p.io.failure_named) {
    Text why = FailureLine(p.io.pending, p.io.subject);
    Append(why, "\r\n");
    p.io.failure_named = true;
    p.console->MarkFailure(kErrorPriority);
    p.console->Show(why.data, why.len);
  }
  Text msg = RuntimeErrorMessage(p.io.pending, at);
  p.console->MarkFailure(kErrorPriority);
  p.console->Output(msg.data, msg.len);
  // pending stays set, so a further Check fails again and repeats the run-time error, though not
  // the line that names the failure.
  p.exit_code = p.io.pending;
  return false;
}

bool WriteChecked(Program& p, TextFile& f, const Text& t, Location at) {
  WriteText(p.io, f, t, &at);
  return Check(p, at);
}

bool ShowLine(Program& p, const Text& line, Location at) { return ShowLineAs(p, line, false, at); }

bool ShowEmptyLine(Program& p, Location at) { return ShowLine(p, Text{}, at); }

bool ShowRawLine(Program& p, const Text& line, Location at) {
  return ShowLineAs(p, line, true, at);
}

bool EndOnBreak(Program& p) {
  // Only an error that the release itself brings takes the place of "^C"; one pending before does
  // not. CheckPending calls back here only while pending is 0, so a new error cannot send the two
  // round in a circle.
  int before = p.io.pending;
  ReleaseHeldOutput(p.io);  // they were written before the break
  if (p.io.pending != before) return CheckPending(p, kNoLocation);  // named by its piece
  p.console->Show("^C\r\n", 4);
  p.exit_code = kBreakExitCode;
  return false;
}

int Finish(Program& p) { return ActOnBreak(p) ? 0 : p.exit_code; }

int EndProgram(Program& p, int code) {
  // end_signal is set only where CheckPending has found signals non-null, so the pointer needs no
  // test here.
  if (p.end_signal != 0) EndBySignal(*p.io.signals, p.end_signal);
  return code;
}
