#include "common/text.h"

#include <cstring>

void Append(Text& t, const char* s) { Append(t, s, strlen(s)); }

void Append(Text& t, const Text& s) { Append(t, s.data, s.len); }

Text MakeText(const char* s) {
  Text t;
  Append(t, s);
  return t;
}
