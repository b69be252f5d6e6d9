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
  /// Shows a line whose first `raw` bytes are as the user typed them (a
  /// file name, a setting), in the terminal's own character set, and the
  /// rest, with its CR LF, console bytes (code page 437) as Show shows
  /// them; a control byte of the user's shows as its code page 437 glyph
  /// (UTF-8) or '?', never as a control.
  virtual void ShowRaw(const char* s, size_t n, size_t raw) = 0;
  /// Writes bytes to the standard output.
  virtual void Output(const char* s, size_t n) = 0;
  /// Writes console bytes (code page 437) to the standard output, in the
  /// character set Show gives them (a usage text).
  virtual void OutputText(const char* s, size_t n) { Output(s, n); }
  /// The next line shown or output reports a failure, at this syslog
  /// priority (3 error, 4 warning); only a journal stream is told.
  virtual void MarkFailure(int priority) { (void)priority; }
};

/// Syslog priorities of the lines that report a failure.
constexpr int kErrorPriority = 3;
constexpr int kWarningPriority = 4;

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
  void ShowRaw(const char* s, size_t n, size_t raw) override;
  void Output(const char* s, size_t n) override;
  void OutputText(const char* s, size_t n) override;
  /// Where standard error or output is the journal (JOURNAL_STREAM names
  /// it), the next line written there starts with "<N>", which the journal
  /// takes as its priority; a terminal or a file gets the bytes as they are.
  void MarkFailure(int priority) override;

 private:
  void ShowOn(int fd, const char* s, size_t n);
  void ShowConverted(int fd, const char* s, size_t n);
  // The pending mark for a line to fd, written and cleared.
  void PutMark(int fd);

  bool utf8_;
  bool journal_[3] = {false, false, false};  // by descriptor: 1 and 2
  int mark_ = 0;
  void* converter_ = nullptr;  // iconv_t for another character set
};

/// Appends the UTF-8 form of code page 437 byte c to out; returns the new
/// length. out needs room for 3 more bytes.
size_t AppendCp437AsUtf8(unsigned char c, char* out, size_t len);

/// Writes all n bytes to fd in one loop, giving up silently on a failure,
/// and on a signal that ended a blocked write.
void WriteAll(int fd, const char* s, size_t n);

#endif  // QV_COMMON_CONSOLE_H_
