#include "common/console.h"

#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Unicode code points of code page 437's bytes 0x80 to 0xFF.
constexpr uint16_t kUpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The glyphs the text screen showed for the control bytes 0x00 to 0x1F.
constexpr uint16_t kControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};
constexpr uint16_t kDeleteGlyph = 0x2302;

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Appends a code point below 0x10000 in UTF-8; out needs room for 3 bytes.
size_t AppendCodePoint(unsigned cp, char* out, size_t len) {
  if (cp < 0x80) {
    out[len++] = static_cast<char>(cp);
    return len;
  }
  if (cp < 0x800) {
    out[len++] = static_cast<char>(0xC0 | (cp >> 6));
  } else {
    out[len++] = static_cast<char>(0xE0 | (cp >> 12));
    out[len++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  out[len++] = static_cast<char>(0x80 | (cp & 0x3F));
  return len;
}

// Console bytes gathered and written to fd (standard error unless said) in
// pieces.
struct ConsoleBuffer {
  explicit ConsoleBuffer(int to = 2) : fd(to) {}
  int fd;
  char buf[1024];
  size_t len = 0;
  // Room for k more bytes at buf + len; what is gathered goes out first
  // when there is none.
  char* Room(size_t k) {
    if (len + k > sizeof buf) {
      WriteAll(fd, buf, len);
      len = 0;
    }
    return buf + len;
  }
  ~ConsoleBuffer() { WriteAll(fd, buf, len); }
};

// The body of a line before its CR LF.
size_t BodyOf(const char* s, size_t n) {
  return n >= 2 && s[n - 2] == '\r' && s[n - 1] == '\n' ? n - 2 : n;
}

}  // namespace

size_t AppendCp437AsUtf8(unsigned char c, char* out, size_t len) {
  return AppendCodePoint(c < 0x80 ? c : kUpperHalf[c - 0x80], out, len);
}

void WriteAll(int fd, const char* s, size_t n) {
  while (n > 0) {
    // A write that a signal interrupts was blocked (a stalled terminal or
    // pipe) and a Ctrl-C or termination came: the wait ends there.
    ssize_t r = write(fd, s, n);
    if (r <= 0) return;
    s += r;
    n -= static_cast<size_t>(r);
  }
}

TerminalConsole::TerminalConsole() {
  // JOURNAL_STREAM is "DEVICE:INODE" of the stream systemd connected.
  const char* stream = getenv("JOURNAL_STREAM");
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  if (stream != nullptr && sscanf(stream, "%llu:%llu", &dev, &ino) == 2) {
    for (int fd = 1; fd <= 2; ++fd) {
      struct stat st;
      journal_[fd] = fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
    }
  }
  setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  utf8_ = strcmp(codeset, "UTF-8") == 0;
  // The C locale's terminal takes the bytes as they are; another codeset
  // gets code page 437 converted.
  if (!utf8_ && strcmp(codeset, "ANSI_X3.4-1968") != 0) {
    iconv_t cd = iconv_open(codeset, "CP437");
    if (cd != reinterpret_cast<iconv_t>(-1)) converter_ = cd;
  }
}

TerminalConsole::~TerminalConsole() {
  if (converter_ != nullptr) iconv_close(static_cast<iconv_t>(converter_));
}

// Each byte on its own, so that one the codeset lacks becomes a '?'.
void TerminalConsole::ShowConverted(int fd, const char* s, size_t n) {
  iconv_t cd = static_cast<iconv_t>(converter_);
  ConsoleBuffer out(fd);
  for (size_t i = 0; i < n; ++i) {
    char in = s[i];
    char* from = &in;
    size_t from_left = 1;
    char* to = out.Room(8);
    size_t to_left = 8;
    if (iconv(cd, &from, &from_left, &to, &to_left) == static_cast<size_t>(-1)) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      out.buf[out.len++] = '?';
    } else {
      out.len = static_cast<size_t>(to - out.buf);
    }
  }
}

void TerminalConsole::MarkFailure(int priority) { mark_ = priority; }

void TerminalConsole::PutMark(int fd) {
  if (mark_ != 0 && journal_[fd]) {
    char mark[3] = {'<', static_cast<char>('0' + mark_), '>'};
    WriteAll(fd, mark, sizeof mark);
  }
  mark_ = 0;
}

void TerminalConsole::Show(const char* s, size_t n) {
  PutMark(2);
  ShowOn(2, s, n);
}

void TerminalConsole::OutputText(const char* s, size_t n) {
  PutMark(1);
  ShowOn(1, s, n);
}

void TerminalConsole::ShowOn(int fd, const char* s, size_t n) {
  if (converter_ != nullptr) {
    ShowConverted(fd, s, n);
    return;
  }
  if (!utf8_) {
    WriteAll(fd, s, n);
    return;
  }
  ConsoleBuffer out(fd);
  for (size_t i = 0; i < n; ++i) {
    out.Room(3);
    out.len = AppendCp437AsUtf8(static_cast<unsigned char>(s[i]), out.buf, out.len);
  }
}

void TerminalConsole::ShowRaw(const char* s, size_t n, size_t raw) {
  PutMark(2);
  size_t body = BodyOf(s, n);
  if (raw > body) raw = body;
  {
    ConsoleBuffer out;
    for (size_t i = 0; i < raw; ++i) {
      out.Room(3);
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (!IsControl(c)) {
        out.buf[out.len++] = static_cast<char>(c);
      } else if (utf8_) {
        out.len = AppendCodePoint(c == 0x7F ? kDeleteGlyph : kControlGlyphs[c], out.buf, out.len);
      } else {
        out.buf[out.len++] = '?';
      }
    }
  }  // written before the program's own words that follow
  ShowOn(2, s + raw, n - raw);
}

void TerminalConsole::Output(const char* s, size_t n) {
  PutMark(1);
  WriteAll(1, s, n);
}
