/*
 * Builds texts from C strings and formatted numbers, all through the header's bounded Append,
 * which cuts at 255.
 */
#include "common/text.h"

#include <cstdio>
#include <cstring>

void Append(Text& t, const char* s) { Append(t, s, strlen(s)); }

void Append(Text& t, const Text& s) { Append(t, s.data, s.len); }

void AppendFormatted(Text& t, const char* format, int n) {
  char s[Text::kMax + 1];
  int len = snprintf(s, sizeof s, format, n);
  // snprintf returns the uncut length, say 300, when s holds only 255 characters; a negative
  // result appends nothing.
  if (len > 0)
    Append(t, s, static_cast<size_t>(len) < sizeof s ? static_cast<size_t>(len) : Text::kMax);
}

Text MakeText(const char* s) {
  Text t;
  Append(t, s);
  return t;
}

Text Joined(const char* a, const char* b) {
  Text t = MakeText(a);
  Append(t, b);
  return t;
}
