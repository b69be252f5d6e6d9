/*
 * Runs a table of command lines through AnswerInfoRequest, each on a fresh FakeConsole, and
 * compares the result and the text written. The refused lines cover a missing, extra, misplaced,
 * shortened, upper-case or lengthened option, and each must leave the output empty.
 */
#include "common/info_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes.h"

namespace {

const ProgramInfo kInfo{"QV-TEST", "Aufruf: QV-TEST\n"};

struct Case {
  std::vector<const char*> args;
  bool answered;
  std::string output;
};

TEST(InfoRequest, OnlyASoleHelpOrVersionIsAnswered) {
  const Case cases[] = {
      {{"QV-TEST", "--help"}, true, "Aufruf: QV-TEST\n"},
      {{"QV-TEST", "--version"}, true, "QV-TEST " QV_PACKAGE_VERSION "\n"},
      {{"QV-TEST"}, false, ""},
      {{"QV-TEST", "--help", "x"}, false, ""},
      {{"QV-TEST", "x", "--version"}, false, ""},
      {{"QV-TEST", "-h"}, false, ""},
      {{"QV-TEST", "--HELP"}, false, ""},
      {{"QV-TEST", "--versions"}, false, ""},
  };
  for (const Case& c : cases) {
    FakeConsole console;
    bool answered =
        AnswerInfoRequest(static_cast<int>(c.args.size()), c.args.data(), kInfo, console);
    EXPECT_EQ(answered, c.answered) << c.args.size() << " " << c.args.back();
    EXPECT_EQ(console.output, c.output);
    // Even an answered request leaves the screen untouched: its text goes to output alone.
    EXPECT_EQ(console.screen, "");
  }
}

}  // namespace
