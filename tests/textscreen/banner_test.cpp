/*
 * Checks large banner letters, seven rows high, on a screen held in memory, and compares whole
 * screens with stored dumps. The drawing call takes length, shade and variant by reference: length
 * goes in as a number of letters and comes back as a number of columns, and out-of-range values
 * come back corrected. Tests that draw again therefore set these variables anew before the next
 * call. Other tests call the letter renderers directly and look at their rows without drawing a
 * banner.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.h"
#include "tests/support/screen_dump.h"
#include "tests/support/screen_headless.h"

namespace {

using namespace textscreen;
using platform::operator""_cp;
using testsupport::HeadlessScreen;
using testsupport::rowText;

// Columns count from 1, so 0 in both fields means that nothing was found.
struct BannerSpan {
  int first = 0, last = 0;  // columns with anything other than the background blank
};

// Looks at the seven rows of a banner starting at row. Shaded background cells count as well as
// letter strokes, so with a non-blank shade the span is the whole banner area.
BannerSpan inkedColumns(const platform::VideoMemory& video, int row) {
  BannerSpan span;
  for (int r = row; r < row + 7; ++r)
    for (int c = 1; c <= 80; ++c)
      if (video.character(r, c) != ' ') {
        // A later row may begin further left than an earlier one, so the first hit alone does not
        // settle the left edge.
        if (!span.first || c < span.first) span.first = c;
        span.last = std::max(span.last, c);
      }
  return span;
}

TEST(DrawBanner, CentringAndWrittenBackLength) {
  HeadlessScreen h;
  std::int32_t length = 5, shade = 4, variant = 0;
  const std::int32_t column = 100;
  h.screen.drawBanner("MOVAK"_cp, length, 3, column, shade, 0x1E, variant);
  // Each letter takes 8 columns and the last one loses its blank column: 5 * 8 - 1 = 39. Column
  // 100 lies off the screen and asks for centring, which leaves 20 blank columns on the left and
  // 21 on the right.
  EXPECT_EQ(length, 39);
  const auto span = inkedColumns(h.video, 3);  // shade 4 fills the background with █
  EXPECT_EQ(span.first, 21);
  EXPECT_EQ(span.last, 59);
  EXPECT_EQ(column, 100);

  HeadlessScreen ten;
  length = 12;  // above 10: 10 letters
  shade = 4;
  ten.screen.drawBanner("ABCDEFGHIJKL"_cp, length, 1, column, shade, 0x1E, variant);
  // Ten letters give 10 * 8 - 1 = 79, so column 80 stays blank.
  EXPECT_EQ(length, 79);
  EXPECT_EQ(inkedColumns(ten.video, 1).first, 1);
  EXPECT_EQ(inkedColumns(ten.video, 1).last, 79);
  EXPECT_EQ(ten.video.character(1, 80), ' ');
}

TEST(DrawBanner, ShadesColoursAndClampedArguments) {
  HeadlessScreen h;
  std::int32_t length = 2, shade = 2, variant = 1;
  h.screen.drawBanner("I."_cp, length, 2, 5, shade, 0x1E, variant);
  EXPECT_EQ(length, 15);
  // Row 1 of I is 0113110: a ▒ background cell, then ▀ in the reverse of 1Eh.
  EXPECT_EQ(rowText(h.video, 2, 5, 20), "▒▀▀█▀▀▒▒▒▒▒▒▒▒▒ ");
  EXPECT_EQ(h.video.attribute(2, 5), 0x1E);
  // The two colours change places while each intensity bit stays put: 1Eh is 0001 1110, and
  // swapping 001 with 110 gives 0110 1001, 69h.
  EXPECT_EQ(h.video.attribute(2, 6), 0x69);
  // Every background cell of the 7 x 15 area is shaded.
  for (int r = 2; r <= 8; ++r)
    for (int c = 5; c <= 19; ++c) {
      const auto ch = h.video.character(r, c);
      EXPECT_TRUE(ch == 0xB1 || ch == 0xDB || ch == 0xDC || ch == 0xDF) << r << "," << c;
      EXPECT_EQ(h.video.attribute(r, c), ch == 0xB1 ? 0x1E : 0x69) << r << "," << c;
    }

  HeadlessScreen odd;
  length = 1;
  shade = 7;
  variant = 12;
  odd.screen.drawBanner("-"_cp, length, 2, 5, shade, 0x1E, variant);
  // Shade 7 and variant 12 are out of range; both fall back to 0, and the caller sees it.
  EXPECT_EQ(shade, 0);
  EXPECT_EQ(variant, 0);
  EXPECT_EQ(rowText(odd.video, 2, 5, 11), "       ");  // a hyphen has no glyph: blank
}

TEST(DrawBanner, SystemFontVariantsUseTheFontBitmaps) {
  HeadlessScreen h;
  std::int32_t length = 1, shade = 0, variant = 6;
  h.screen.drawBanner("T"_cp, length, 1, 1, shade, 0x1E, variant);
  EXPECT_EQ(length, 7);
  // The bitmap of T: the top row set in columns 2-7; only 7 columns are copied.
  const auto top = platform::videoFont8x8['T' * 8];
  for (int c = 1; c <= 7; ++c) {
    // Bit 7 is the leftmost column: column 1 tests bit 7 and column 7 tests bit 1.
    const bool set = (top >> (8 - c)) & 1;
    EXPECT_EQ(h.video.character(1, c), set ? 0xDB : ' ') << c;
    EXPECT_EQ(h.video.attribute(1, c), set ? 0x69 : 0x1E) << c;
  }
  // Column 8 lies outside the 7 columns of the banner and keeps an attribute other than its 1Eh.
  EXPECT_EQ(h.video.attribute(1, 8), 0x07);
}

TEST(RenderBlockLetters, UpperCasesAndBlanksUnknownCharacters) {
  BannerRows upper, lower;
  std::int32_t n1 = 4, n2 = 4;
  renderBlockLetters("AZ09"_cp, n1, upper);
  renderBlockLetters("az,9"_cp, n2, lower);
  EXPECT_EQ(n1, 31);
  // Only the first two letters, 16 columns, are the same in both strings; the third is 0 in one
  // and a comma in the other.
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 16; ++c) EXPECT_EQ(upper[r][c], lower[r][c]) << r << "," << c;
  for (int r = 0; r < 7; ++r)
    for (int c = 16; c < 24; ++c) EXPECT_EQ(lower[r][c], ' ') << "comma " << r << "," << c;
  // Column 8 of every glyph is blank.
  for (int r = 0; r < 7; ++r) EXPECT_EQ(upper[r][7], ' ');
  // Row 1 of "0" is 2311132.
  EXPECT_EQ(platform::cp437ToUtf8(std::span(upper[0]).subspan(16, 8)), "▄█▀▀▀█▄ ");
}

TEST(RenderRomFontLetters, RendersCharactersAsTheyAre) {
  HeadlessScreen h;
  BannerRows rows;
  std::int32_t length = 2;
  h.screen.renderRomFontLetters("aA"_cp, length, rows);
  EXPECT_EQ(length, 15);
  for (int r = 0; r < 7; ++r)
    for (int bit = 0; bit < 8; ++bit) {
      EXPECT_EQ(rows[r][7 - bit], (platform::videoFont8x8['a' * 8 + r] >> bit) & 1 ? 0xDB : ' ');
      // The second letter starts at index 8. Its last column, index 15, is filled too, although
      // the length counts only 15 columns.
      EXPECT_EQ(rows[r][15 - bit], (platform::videoFont8x8['A' * 8 + r] >> bit) & 1 ? 0xDB : ' ');
    }
}

// Whole screens, compared as text and as attributes.
class GoldenScreen : public ::testing::Test {
 protected:
  // Text and attributes go into one dump, so a change of colour alone also fails the comparison.
  void expectGolden(const char* name) {
    const std::string dump = testsupport::screenText(h.video) + "\n" + testsupport::screenAttributes(h.video);
    EXPECT_TRUE(testsupport::matchesGolden(dump, std::string("tests/textscreen/golden/") + name + ".txt"));
  }
  HeadlessScreen h;
};

TEST_F(GoldenScreen, FramedWindowWithText) {
  h.screen.fillBox(25, 80, 1, 1, ' ', 0x17, 0);
  h.screen.drawFrame(25, 80, 1, 1, 0, 0x1F, 0);
  h.screen.drawFrame(7, 44, 9, 19, 1, 0x1E, 0);
  // The frame covers rows 9 to 15 and columns 19 to 62; this fill starts one cell further in and
  // is two smaller each way, so the border survives. It must come before the texts, which it would
  // wipe out.
  h.screen.fillBox(5, 42, 10, 20, ' ', 0x1E, 0);
  h.screen.writeTextCentred("Datei gerettet!"_cp, 15, 11, 0x1E);
  h.screen.writeTextCentred("Weiter mit einer Taste"_cp, 22, 13, 0x1E);
  std::int32_t width = 5;
  h.screen.writeSignedNumberAt(-42, width, 24, 3, 0x47);
  expectGolden("framed_window");
}

TEST_F(GoldenScreen, MovakInTheSystemFont) {
  std::int32_t length = 5, shade = 0, variant = 5;
  h.screen.drawBanner("MOVAK"_cp, length, 4, 100, shade, 0x1E, variant);
  expectGolden("banner_movak_variant5");
}

TEST_F(GoldenScreen, AchtungInTheSystemFontAndInBlockLetters) {
  std::int32_t length = 7, shade = 0, variant = 5;
  h.screen.drawBanner("ACHTUNG"_cp, length, 2, 100, shade, 0x4F, variant);
  // The first call left 7 * 8 - 1 = 55 here, which would otherwise be taken as the number of
  // letters.
  length = 7;
  shade = 1;
  variant = 2;
  h.screen.drawBanner("Achtung"_cp, length, 12, 100, shade, 0x4E, variant);
  expectGolden("banner_achtung");
}

}  // namespace
