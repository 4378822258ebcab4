/*
 * Feeds the saved journal corpus to the fuzz target's run, after checking that it holds inputs.
 */
#define FATRESCUE_FUZZ_ENTRY_ONLY
#include "fuzz/journal_fuzz.cpp"
#include "tests/fuzz_regressions/replay.h"

TEST(JournalFuzz, SeedsRunClean) {
  const auto inputs = fuzzreplay::seeds("journal");
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs) journalfuzz::run(input.data(), input.size());
}
