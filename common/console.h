#ifndef QV_COMMON_CONSOLE_H_
#define QV_COMMON_CONSOLE_H_

#include <cstddef>

/// Where a program's text goes: the console, which the user reads, and the
/// standard output, which carries only the run-time error message.
class Console {
 public:
  virtual ~Console() = default;
  /// Shows console bytes (code page 437) as one piece.
  virtual void Show(const char* s, size_t n) = 0;
  /// Shows a line as the user typed it (a file name, a setting), in the
  /// terminal's own character set, with its CR LF; a control byte before
  /// the line end shows as its code page 437 glyph (UTF-8) or '?', never as
  /// a control.
  virtual void ShowRaw(const char* s, size_t n) = 0;
  /// Writes bytes to the standard output.
  virtual void Output(const char* s, size_t n) = 0;
};

/// The console on standard error. Code page 437 is turned into UTF-8 when
/// the locale's character set is UTF-8, into another character set through
/// iconv ('?' for what it lacks), and goes out as it is in the C locale. A
/// failing write is ignored: it never stops a run.
class TerminalConsole : public Console {
 public:
  /// Reads the character set of the locale from the environment.
  TerminalConsole();
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;
  void Show(const char* s, size_t n) override;
  void ShowRaw(const char* s, size_t n) override;
  void Output(const char* s, size_t n) override;

 private:
  void ShowConverted(const char* s, size_t n);

  bool utf8_;
  void* converter_ = nullptr;  // iconv_t for another character set
};

/// Appends the UTF-8 form of code page 437 byte c to out; returns the new
/// length. out needs room for 3 more bytes.
size_t AppendCp437AsUtf8(unsigned char c, char* out, size_t len);

/// Writes all n bytes to fd in one loop, giving up silently on a failure,
/// and on a signal that ended a blocked write.
void WriteAll(int fd, const char* s, size_t n);

#endif  // QV_COMMON_CONSOLE_H_
