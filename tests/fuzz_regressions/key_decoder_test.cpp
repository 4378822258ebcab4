/*
 * Runs the key_decoder corpus through its fuzz target; without inputs the test fails, not passes
 * idly.
 */
#define FATRESCUE_FUZZ_ENTRY_ONLY
#include "fuzz/key_decoder_fuzz.cpp"
#include "tests/fuzz_regressions/replay.h"

TEST(KeyDecoderFuzz, SeedsRunClean) {
  const auto inputs = fuzzreplay::seeds("key_decoder");
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs) keydecoderfuzz::run(input.data(), input.size());
}
