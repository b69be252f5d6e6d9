#ifndef QV_FUZZ_FUZZ_CONSOLE_H_
#define QV_FUZZ_FUZZ_CONSOLE_H_

#include <cstdlib>
#include <string>

#include "common/console.h"

/// Keeps the standard output; the console text is dropped.
class FuzzConsole : public Console {
 public:
  void Show(const char*, size_t) override {}
  void ShowRaw(const char*, size_t, size_t) override {}
  void Output(const char* s, size_t n) override { output.append(s, n); }
  std::string output;
};

/// Stops the fuzzer with a report when a property does not hold.
#define FUZZ_ASSERT(cond)                                                      \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #cond); \
      abort();                                                                 \
    }                                                                          \
  } while (0)

#endif  // QV_FUZZ_FUZZ_CONSOLE_H_
