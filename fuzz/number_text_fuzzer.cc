// Reading a number text: an error gives 0, a value is finite and never
// negative zero, and an error position lies within the text or just past it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/number_text.h"
#include "converter/day_extremes.h"
#include "fuzz/fuzz_console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Text t;
  Append(t, reinterpret_cast<const char*>(data), size);
  double value = 1;
  int error = ReadNumberText(t, &value);
  FUZZ_ASSERT(error >= 0 && static_cast<size_t>(error) <= t.len + 1);
  if (error != 0) FUZZ_ASSERT(value == 0);
  FUZZ_ASSERT(std::isfinite(value));
  FUZZ_ASSERT(!(value == 0 && std::signbit(value)));
  Text fixed;
  AppendExtremeText(fixed, value);
  FUZZ_ASSERT(fixed.len == 5 && fixed.data[2] == ',');
  return 0;
}
