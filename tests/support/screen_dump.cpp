/*
 * Turns cells of video memory into UTF-8 text or hex attributes and compares such dumps with
 * golden files. The screen functions join the row functions' results, one line a row, so a change
 * to a row's form alters the golden screens too.
 */
#include "tests/support/screen_dump.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/cp437.h"

namespace testsupport {

std::string rowText(const platform::VideoMemory& video, int row, int firstColumn, int lastColumn) {
  std::string bytes;
  for (int c = firstColumn; c <= lastColumn; ++c) {
    std::uint8_t ch = video.character(row, c);
    bytes += static_cast<char>(ch == 0 ? ' ' : ch);
  }
  // Converted only after the cells are gathered: a glyph beyond ASCII takes several UTF-8 bytes,
  // so a byte position in the result need not match a column.
  return platform::cp437ToUtf8(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string screenText(const platform::VideoMemory& video, int firstRow, int lastRow) {
  std::string out;
  for (int r = firstRow; r <= lastRow; ++r) out += rowText(video, r) + "\n";
  return out;
}

std::string rowAttributes(const platform::VideoMemory& video, int row, int firstColumn,
                          int lastColumn) {
  std::string out;
  // Two digits and the terminating NUL.
  char hex[3];
  for (int c = firstColumn; c <= lastColumn; ++c) {
    std::snprintf(hex, sizeof hex, "%02X", video.attribute(row, c));
    out += hex;
  }
  return out;
}

std::string screenAttributes(const platform::VideoMemory& video, int firstRow, int lastRow) {
  std::string out;
  for (int r = firstRow; r <= lastRow; ++r) out += rowAttributes(video, r) + "\n";
  return out;
}

::testing::AssertionResult matchesGolden(const std::string& actual,
                                         const std::string& relativePath) {
  const std::string path = std::string(FATRESCUE_SOURCE_DIR) + "/" + relativePath;
  const char* update = std::getenv("FATRESCUE_UPDATE_GOLDEN");
  // Only the exact value "1" rewrites the file; the call then succeeds without comparing anything.
  if (update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << actual;
    return ::testing::AssertionSuccess() << "wrote " << path;
  }
  // Binary mode, as when writing, keeps line ends untranslated, so the comparison is byte for
  // byte.
  std::ifstream in(path, std::ios::binary);
  if (!in) return ::testing::AssertionFailure() << "no golden file " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  if (expected.str() == actual) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "differs from " << path << "\n--- expected\n"
                                       << expected.str() << "--- actual\n"
                                       << actual;
}

}  // namespace testsupport
