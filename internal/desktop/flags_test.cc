#include "internal/desktop/flags.h"

#include <gtest/gtest.h>

namespace vantrell::desktop {
namespace {

using Outcome = ParsedFlags::Outcome;

TEST(FlagsTest, AcceptedForms) {
  struct Case {
    std::vector<std::string_view> args;
    bool dev;
    long long pid;
  } cases[] = {
      {{}, false, 0},
      {{"-dev"}, true, 0},
      {{"--dev"}, true, 0},
      {{"-dev=false"}, false, 0},
      {{"-dev=T"}, true, 0},
      {{"-wait-pid=42"}, false, 42},
      {{"--wait-pid", "42", "-dev"}, true, 42},
      {{"-wait-pid", "0x10"}, false, 16},
      {{"-wait-pid=-3"}, false, -3},
      {{"rest", "-bogus"}, false, 0},  // parsing stops at the first non-flag
      {{"--", "-bogus"}, false, 0},
  };
  for (const Case& c : cases) {
    ParsedFlags p = ParseFlags("vantrell", c.args);
    ASSERT_EQ(p.outcome, Outcome::kRun) << p.message;
    EXPECT_EQ(p.flags.dev, c.dev);
    EXPECT_EQ(p.flags.wait_pid, c.pid);
  }
}

TEST(FlagsTest, BadFlagsPrintTheProblemAndTheUsage) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view first_line;
  } cases[] = {
      {{"-bogus"}, "неизвестный флаг: -bogus"},
      {{"-wait-pid=x"}, "неверное значение \"x\" флага -wait-pid: ожидается целое число"},
      {{"-wait-pid"}, "флагу -wait-pid нужно значение"},
      {{"-dev=maybe"}, "неверное значение \"maybe\" флага -dev: ожидается true или false"},
      {{"-wait-pid=99999999999999999999"},
       "неверное значение \"99999999999999999999\" флага -wait-pid: ожидается целое число"},
      {{"---x"}, "неверная запись флага: ---x"},
  };
  for (const Case& c : cases) {
    ParsedFlags p = ParseFlags("vantrell", c.args);
    EXPECT_EQ(p.outcome, Outcome::kBad);
    EXPECT_EQ(p.message, std::string(c.first_line) + "\n" + Usage("vantrell"));
  }
}

TEST(FlagsTest, HelpGivesTheUsageWithBothFlags) {
  for (std::string_view h : {"-h", "-help", "--help"}) {
    ParsedFlags p = ParseFlags("vantrell", {h});
    EXPECT_EQ(p.outcome, Outcome::kHelp);
    EXPECT_EQ(p.message,
              "Запуск vantrell:\n  -dev\n    \tрежим разработки: журнал в консоль\n"
              "  -wait-pid число\n    \tдождаться завершения прежней версии после обновления\n");
  }
}

}  // namespace
}  // namespace vantrell::desktop
