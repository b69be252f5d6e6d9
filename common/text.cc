#include "common/text.h"

#include <cstring>

void Clear(Text& t) { t.len = 0; }

void Append(Text& t, const char* s, size_t n) {
  size_t room = Text::kMax - t.len;
  if (n > room) n = room;
  memcpy(t.data + t.len, s, n);
  t.len += n;
}

void Append(Text& t, const char* s) { Append(t, s, strlen(s)); }

void Append(Text& t, const Text& s) { Append(t, s.data, s.len); }

void AppendChar(Text& t, char c) {
  if (t.len < Text::kMax) t.data[t.len++] = c;
}

Text MakeText(const char* s) {
  Text t;
  Append(t, s);
  return t;
}

bool Equal(const Text& a, const Text& b) {
  return a.len == b.len && memcmp(a.data, b.data, a.len) == 0;
}
