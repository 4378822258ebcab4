#pragma once
// Video memory as text, for assertions and golden screens in headless tests.
//
//   rowText(video, 3)             row 3 as UTF-8 (CP437 glyphs; 00h shows as a blank)
//   screenText(video)             rows 1-25, one line each, '\n' after every row
//   rowAttributes(video, 3)       row 3's attributes, two hex digits a cell ("1F1F...")
//   screenAttributes(video)       rows 1-25 of attributes, '\n' after every row
//   matchesGolden(text, "tests/textscreen/golden/frame.txt")
//       compares with a file under the source tree; with FATRESCUE_UPDATE_GOLDEN=1 in the
//       environment it writes the file instead (then review the diff before committing).

#include <gtest/gtest.h>

#include <string>

#include "terminal/video_memory.h"

namespace testsupport {

std::string rowText(const platform::VideoMemory& video, int row, int firstColumn = 1,
                    int lastColumn = 80);
std::string screenText(const platform::VideoMemory& video, int firstRow = 1, int lastRow = 25);
std::string rowAttributes(const platform::VideoMemory& video, int row, int firstColumn = 1,
                          int lastColumn = 80);
std::string screenAttributes(const platform::VideoMemory& video, int firstRow = 1,
                             int lastRow = 25);

// relativePath is relative to the source tree's root.
::testing::AssertionResult matchesGolden(const std::string& actual,
                                         const std::string& relativePath);

}  // namespace testsupport
