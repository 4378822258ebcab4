/*
 * Replays each stored host_options input through the fuzz target's run; an empty corpus fails the
 * test.
 */
#define FATRESCUE_FUZZ_ENTRY_ONLY
#include "fuzz/host_options_fuzz.cpp"
#include "tests/fuzz_regressions/replay.h"

TEST(HostOptionsFuzz, SeedsRunClean) {
  const auto inputs = fuzzreplay::seeds("host_options");
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs) hostoptionsfuzz::run(input.data(), input.size());
}
