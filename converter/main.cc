// QV-RS-PK: converts a QV-RS log into an export for a database.
#include "common/console.h"
#include "common/program.h"
#include "converter/converter.h"

int main(int argc, char** argv) {
  TerminalConsole console;
  RealFileSystem files;
  Program p;
  StartProgram(p, &console, &files);
  static ConverterState state;  // two files with their input blocks
  return RunConverter(p, state, argc, argv);
}
