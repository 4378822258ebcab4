/*
 * Loads the English catalogue from the build tree's locale folder; an empty one is recorded as a
 * test failure, yet Messages is still returned.
 */
#include "tests/support/languages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "language/message_catalogue.h"

namespace testsupport {

platform::Messages englishTexts() {
  const std::vector<std::filesystem::path> folders = {FATRESCUE_BINARY_DIR "/locale"};
  const auto catalogue = platform::readCatalogue("en", folders);
  if (catalogue.empty()) ADD_FAILURE() << "no English catalogue under " << folders[0];
  return platform::Messages(catalogue);
}

}  // namespace testsupport
