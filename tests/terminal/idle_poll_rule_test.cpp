#include <gtest/gtest.h>

#include <string>

#include "terminal/keyboard_terminal.h"

namespace {

// A script of what the program does between key polls: K a poll that finds a key, p an empty
// poll that returns at once, W an empty poll that waits a tick, d drawing, r a disk read, s work
// that shows neither (a sort).
std::string run(const std::string& script) {
  platform::IdlePollRule rule;
  std::uint64_t drawn = 0, activity = 0;
  std::string seen;
  for (char step : script) {
    if (step == 'd') ++drawn;
    if (step == 'r') ++activity;
    if (step == 'K' || step == 'p' || step == 'W') {
      const bool waits = rule.shouldWait(drawn, activity);
      rule.polled(step == 'K', drawn, activity);
      seen += step == 'K' ? 'K' : waits ? 'W' : 'p';
    } else {
      seen += step;
    }
  }
  return seen;
}

TEST(IdlePollRule, WaitsOnlyWhenThePollLoopHasGoneRoundTwiceDoingNothing) {
  const struct {
    const char* name;
    const char* script;  // with the polls written as expected
  } cases[] = {
      // F2 onto a directory: the path drawn, the read, the sort, the lines, each after a poll.
      {"a listing never waits", "Kdprpspdpdpdp"},
      {"a tree scan and its sort", "Kprpspsdp"},
      {"a disk read ends an idle wait", "KppWWrppW"},
      {"drawing ends an idle wait", "KppWdppWW"},
      {"an idle loop waits from its third empty poll on", "KppWWWW"},
      {"a key starts the count again", "KppWKppW"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.script), c.script) << c.name;
}

}  // namespace
