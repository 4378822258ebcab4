#pragma once
// Runs fuzz inputs through a target's entry point in the ordinary test build: the seed corpus of
// each target and the inputs that once failed. A failing input aborts the test program.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fuzzreplay {

inline std::vector<std::vector<std::uint8_t>> seeds(const std::string& target) {
  std::vector<std::vector<std::uint8_t>> inputs;
  const std::filesystem::path folder =
      std::filesystem::path(FATRESCUE_SOURCE_DIR) / "fuzz/corpus" / target;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(file.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return inputs;
}

}  // namespace fuzzreplay
