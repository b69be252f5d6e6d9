#ifndef QV_COMMON_TEXT_H_
#define QV_COMMON_TEXT_H_

#include <cstddef>
#include <cstring>

/// A byte string of at most 255 characters with its length; a longer result
/// is cut to 255. Characters are bytes of code page 437.
struct Text {
  static constexpr size_t kMax = 255;
  size_t len = 0;
  char data[kMax];
};

/// Empties the text.
inline void Clear(Text& t) { t.len = 0; }

/// Appends n bytes, as many as still fit.
inline void Append(Text& t, const char* s, size_t n) {
  size_t room = Text::kMax - t.len;
  if (n > room) n = room;
  memcpy(t.data + t.len, s, n);
  t.len += n;
}

/// Appends a NUL-terminated string, as much as still fits.
void Append(Text& t, const char* s);

/// Appends another text, as much as still fits.
void Append(Text& t, const Text& s);

/// Appends printf's text of a format with one int conversion, as much as
/// still fits: a number in a text from the constant it stands for.
void AppendFormatted(Text& t, const char* format, int n);

/// Appends one byte when it still fits.
inline void AppendChar(Text& t, char c) {
  if (t.len < Text::kMax) t.data[t.len++] = c;
}

/// A text holding the NUL-terminated string s (cut to 255).
Text MakeText(const char* s);

/// A text holding a, then b.
Text Joined(const char* a, const char* b);

/// True when both texts have the same length and the same bytes.
inline bool Equal(const Text& a, const Text& b) {
  return a.len == b.len && memcmp(a.data, b.data, a.len) == 0;
}

#endif  // QV_COMMON_TEXT_H_
