#ifndef QV_COMMON_TEXT_H_
#define QV_COMMON_TEXT_H_

#include <cstddef>

/// A byte string of at most 255 characters with its length; a longer result
/// is cut to 255. Characters are bytes of code page 437.
struct Text {
  static constexpr size_t kMax = 255;
  size_t len = 0;
  char data[kMax];
};

/// Empties the text.
void Clear(Text& t);

/// Appends n bytes, as many as still fit.
void Append(Text& t, const char* s, size_t n);

/// Appends a NUL-terminated string, as much as still fits.
void Append(Text& t, const char* s);

/// Appends another text, as much as still fits.
void Append(Text& t, const Text& s);

/// Appends one byte when it still fits.
void AppendChar(Text& t, char c);

/// A text holding the NUL-terminated string s (cut to 255).
Text MakeText(const char* s);

/// True when both texts have the same length and the same bytes.
bool Equal(const Text& a, const Text& b);

#endif  // QV_COMMON_TEXT_H_
