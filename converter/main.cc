// QV-RS-PK: converts a QV-RS log into an export for a database.
#include "common/break_signal.h"
#include "common/console.h"
#include "common/program.h"
#include "converter/converter.h"

int main(int argc, char** argv) {
  TerminalConsole console;
  RealFileSystem files;
  Program p;
  p.io.fs = &files;
  p.console = &console;
  p.break_pressed = InstallBreakHandler();
  static ConverterState state;  // two files with their input blocks
  return RunConverter(p, state, argc, argv);
}
