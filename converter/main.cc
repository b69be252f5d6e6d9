// QV-RS-PK: converts a QV-RS log into an export for a database.
#include "common/console.h"
#include "common/program.h"
#include "converter/converter.h"

int main(int argc, char** argv) {
  const volatile std::sig_atomic_t* break_pressed = StartProcess();
  TerminalConsole console;
  RealFileSystem files;
  Program p;
  StartProgram(p, &console, &files, break_pressed);
  static ConverterState state;  // two files with their input blocks
  return RunConverter(p, state, argc, argv);
}
