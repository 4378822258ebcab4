/*
 * Checks the calls that place text, boxes, frames and blocks on the screen, mainly how they clip
 * at column 80 and row 43. A test draws into a fresh in-memory screen, then reads back characters
 * and attributes, including cells just outside the target to catch stray writes. Sizes come before
 * positions in the box, frame and block calls, and both count cells, with positions starting at 1.
 * Untouched cells are blanks with attribute 07h, which the expected values rely on.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/cp437.h"
#include "tests/support/screen_dump.h"
#include "tests/support/screen_headless.h"

namespace {

using platform::operator""_cp;
using testsupport::HeadlessScreen;
using testsupport::rowAttributes;
using testsupport::rowText;

// n must not be negative: the cast would turn it into a huge length and the string constructor
// would throw.
std::string spaces(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

TEST(WriteTextAt, ClipsAtColumn80StopsAtNulAndParksTheCursor) {
  struct Case {
    const char* name;
    std::int32_t length, column;
    bool nulAt5;
    // Expected result, not input: from column 70 to 80 there is room for 11 of the 20 characters.
    int first, count;  // columns written
  } cases[] = {
      {"clipped at column 80", 20, 70, false, 70, 11},
      {"NUL in position 5", 20, 1, true, 1, 4},
      {"length shorter than text", 3, 10, false, 10, 3},
      {"length 0 writes nothing", 0, 10, false, 10, 0},
      {"negative length writes nothing", -4, 10, false, 10, 0},
  };
  for (const auto& c : cases) {
    HeadlessScreen h;
    auto text = "ABCDEFGHIJKLMNOPQRST"_cp;
    // Index 4 is position 5, so four characters appear although the length asks for 20.
    if (c.nulAt5) text[4] = 0;
    // Moves the cursor away first, so finding it at 1,1 shows that the call parked it, even when
    // nothing is written.
    h.screen.setCursor(9, 9);
    h.screen.writeTextAt(text, c.length, 3, c.column, 0x1E);
    std::string expected = spaces(c.first - 1) + std::string("ABCDEFGHIJKLMNOPQRST").substr(0, static_cast<std::size_t>(c.count));
    expected += spaces(80 - static_cast<int>(expected.size()));
    EXPECT_EQ(rowText(h.video, 3), expected) << c.name;
    if (c.count > 0) {
      EXPECT_EQ(h.video.attribute(3, c.first), 0x1E) << c.name;
      EXPECT_EQ(h.video.attribute(3, c.first + c.count - 1), 0x1E) << c.name;
    }
    // The cell after the text must keep attribute 07h. Text that reaches column 80 has no such
    // cell, so column 1 of the row is checked instead.
    EXPECT_EQ(h.video.attribute(3, c.first + c.count > 80 ? 1 : c.first + c.count), 0x07) << c.name;
    EXPECT_EQ(h.video.cursorRow(), 1) << c.name;
    EXPECT_EQ(h.video.cursorColumn(), 1) << c.name;
  }
}

TEST(WriteTextAt, ControlCodesShowAsGlyphsAndMonochromeIsAdapted) {
  HeadlessScreen h(platform::VideoConfig::monochrome());
  const std::array<std::uint8_t, 3> text = {0x01, 0x1B, 0xDB};
  h.screen.writeTextAt(text, 3, 1, 1, 0x1E);
  EXPECT_EQ(rowText(h.video, 1, 1, 3), "☺←█");
  EXPECT_EQ(rowAttributes(h.video, 1, 1, 3), "0F0F0F");
}

TEST(WriteTextCentred, ColumnFromTheWrittenLength) {
  // The start column is (80 - length) / 2 + 1, rounded down: 10 gives 36, and 1 gives 39 + 1 = 40.
  // A length of 81 is cut to 80 first and starts at column 1.
  const std::pair<int, int> cases[] = {{10, 36}, {79, 1}, {80, 1}, {81, 1}, {1, 40}};
  for (auto [n, column] : cases) {
    HeadlessScreen h;
    std::array<std::uint8_t, 100> text;
    text.fill('x');
    h.screen.writeTextCentred(text, n, 2, 0x17);
    const int written = std::min(n, 80);
    EXPECT_EQ(rowText(h.video, 2), spaces(column - 1) + std::string(static_cast<std::size_t>(written), 'x') +
                                       spaces(80 - written - (column - 1)))
        << n;
  }
}

TEST(FillBox, FillsVariantColourAndClipsAtRow43AndColumn80) {
  HeadlessScreen h;
  h.screen.fillBox(10, 5, 40, 78, 0xB1, 0x17, 1);  // rows 40-43, columns 78-80, reverse
  // Starts one row above and one column left of the box, so its outer edge is checked as well.
  for (int r = 39; r <= 43; ++r)
    for (int c = 77; c <= 80; ++c) {
      const bool inside = r >= 40 && c >= 78;
      EXPECT_EQ(h.video.character(r, c), inside ? 0xB1 : ' ') << r << "," << c;
      EXPECT_EQ(h.video.attribute(r, c), inside ? 0x71 : 0x07) << r << "," << c;
    }
  // Nothing wrapped into the next row's start.
  EXPECT_EQ(h.video.character(41, 1), ' ');

  HeadlessScreen none;
  // A height of 0 or a width of -1 draws nothing.
  none.screen.fillBox(0, 10, 1, 1, 'x', 0x17, 0);
  none.screen.fillBox(3, -1, 1, 1, 'x', 0x17, 0);
  EXPECT_EQ(rowText(none.video, 1), spaces(80));
}

TEST(FillBox, VariantFiveStepsEightyBytesAndUnknownVariantsAreNormal) {
  HeadlessScreen h;
  // Two rows of three characters; both keep the normal colour, as variant 5 changes the row step
  // alone.
  h.screen.fillBox(2, 3, 1, 1, 'v', 0x17, 5);
  // Row 2 of a 40-column screen starts at byte 80: column 41 of an 80-column row 1.
  EXPECT_EQ(rowText(h.video, 1, 1, 4), "vvv ");
  EXPECT_EQ(rowText(h.video, 1, 40, 44), " vvv ");
  EXPECT_EQ(h.video.attribute(1, 41), 0x17);
  EXPECT_EQ(rowText(h.video, 2, 1, 3), "   ");

  HeadlessScreen odd;
  // Variant 9 is not known and falls back to the base attribute and the normal row step.
  odd.screen.fillBox(1, 1, 1, 1, 'n', 0x17, 9);
  EXPECT_EQ(odd.video.attribute(1, 1), 0x17);
}

TEST(DrawFrame, StylesCornersAndMinimumSize) {
  struct Case {
    std::int32_t style, height;
    const char* top;
    const char* middle;
    const char* bottom;
  } cases[] = {
      {0, 3, "╔══╗", "║..║", "╚══╝"},
      {1, 3, "┌──┐", "│..│", "└──┘"},
      {2, 3, "▄▄▄▄", "█..█", "▀▀▀▀"},
      {3, 3, "****", "*..*", "****"},
      {4, 3, "    ", " .. ", "    "},
      {7, 3, "╔══╗", "║..║", "╚══╝"},   // unknown style: double
      {-1, 3, "╔══╗", "║..║", "╚══╝"},
      {1, 2, "┌──┐", "│..│", "└──┘"},   // height 2 is raised to 3
  };
  for (const auto& c : cases) {
    HeadlessScreen h;
    // Dots under and around the frame show what it leaves alone: the interior, and row 5 below it.
    // Style 4 draws blanks, which shows as erased dots.
    h.screen.fillBox(5, 6, 1, 1, '.', 0x07, 0);
    // Variant 2 flips the intensity bit, so the bright 1Fh is drawn as 17h.
    h.screen.drawFrame(c.height, 4, 2, 2, c.style, 0x1F, 2);
    EXPECT_EQ(rowText(h.video, 2, 2, 5), c.top) << c.style;
    EXPECT_EQ(rowText(h.video, 3, 2, 5), c.middle) << c.style;
    EXPECT_EQ(rowText(h.video, 4, 2, 5), c.bottom) << c.style;
    EXPECT_EQ(rowText(h.video, 5, 2, 5), "....") << c.style;
    EXPECT_EQ(h.video.attribute(2, 2), 0x17) << c.style;  // bright variant of 1Fh
    EXPECT_EQ(h.video.attribute(3, 3), 0x07) << c.style;  // interior untouched
  }
}

TEST(DrawFrame, ClippedAtTheScreenEdgeNeverWraps) {
  HeadlessScreen h;
  // The frame shrinks to the visible 2 rows by 6 columns and is closed there with its own corners,
  // instead of being cut open.
  h.screen.drawFrame(5, 10, 42, 75, 0, 0x17, 0);  // rows 42-43, columns 75-80
  EXPECT_EQ(rowText(h.video, 42, 75, 80), "╔════╗");
  EXPECT_EQ(rowText(h.video, 43, 75, 80), "╚════╝");
  EXPECT_EQ(rowText(h.video, 43, 1, 1), " ");
  EXPECT_EQ(rowText(h.video, 42, 1, 1), " ");
}

TEST(CopyScreenBlock, ModesMoveCharactersAttributesOrCells) {
  HeadlessScreen h;
  auto hello = "HELLO"_cp;
  h.screen.writeTextAt(hello, 5, 4, 10, 0x1E);
  h.screen.writeTextAt(hello, 5, 5, 10, 0x2F);

  // Ten bytes a row hold five whole cells, a character and an attribute for each.
  std::array<platform::FixedText<10>, 2> cells;
  h.screen.copyScreenBlock(100, textscreen::ScreenBlock::of(cells), 2, 5, 4, 10);
  const auto before = testsupport::screenText(h.video) + testsupport::screenAttributes(h.video);
  // Mode 101 writes back what 100 read, so the round trip must leave the screen as it was.
  h.screen.copyScreenBlock(101, textscreen::ScreenBlock::of(cells), 2, 5, 4, 10);
  EXPECT_EQ(testsupport::screenText(h.video) + testsupport::screenAttributes(h.video), before);

  std::array<platform::FixedText<5>, 2> block;
  // Zero, negative and unknown small modes all read characters from the screen.
  for (std::int32_t mode : {0, -3, 9}) {
    // Overwrites the previous result, so a mode that copied nothing would be noticed.
    block[0].assign("....."_cp);
    h.screen.copyScreenBlock(mode, textscreen::ScreenBlock::of(block), 1, 5, 4, 10);
    EXPECT_EQ(block[0], hello) << mode;
  }
  // Mode 1 reads attributes; the second block row comes from screen row 5, which was written with
  // 2Fh.
  h.screen.copyScreenBlock(1, textscreen::ScreenBlock::of(block), 2, 5, 4, 10);
  EXPECT_EQ(block[1][0], 0x2F);

  block[0].assign("abcde"_cp);
  // Modes 11 and 12 write to the screen: 12 replaces the characters and 11 the attributes.
  h.screen.copyScreenBlock(12, textscreen::ScreenBlock::of(block), 1, 5, 5, 10);
  EXPECT_EQ(rowText(h.video, 5, 10, 14), "abcde");
  EXPECT_EQ(h.video.attribute(5, 10), 0x2F);  // attributes stay
  block[0].assign(std::array<std::uint8_t, 5>{0x70, 0x70, 0x70, 0x70, 0x70});
  h.screen.copyScreenBlock(11, textscreen::ScreenBlock::of(block), 1, 5, 5, 10);
  EXPECT_EQ(rowText(h.video, 5, 10, 14), "abcde");  // characters stay
  EXPECT_EQ(rowAttributes(h.video, 5, 10, 14), "7070707070");

  const auto still = testsupport::screenText(h.video) + testsupport::screenAttributes(h.video);
  // These modes do nothing. The block holds 70h bytes, so a write would show up in the comparison.
  for (std::int32_t mode : {102, 200, 1000}) {
    h.screen.copyScreenBlock(mode, textscreen::ScreenBlock::of(block), 2, 5, 4, 10);
  }
  // Mode 101 does write, but zero rows leave it nothing to copy.
  h.screen.copyScreenBlock(101, textscreen::ScreenBlock::of(block), 0, 5, 4, 10);
  EXPECT_EQ(testsupport::screenText(h.video) + testsupport::screenAttributes(h.video), still);
}

TEST(CopyScreenBlock, NeverReadsOrWritesPastTheBuffer) {
  HeadlessScreen h;
  std::array<platform::FixedText<4>, 2> block;
  // Asks for 5 rows of 10 whole cells; the buffer holds 2 rows of 4 bytes.
  h.screen.copyScreenBlock(100, textscreen::ScreenBlock::of(block), 5, 10, 1, 1);
  // Four bytes are two cells, so the second row also starts with a character followed by its
  // attribute.
  EXPECT_EQ(block[1][0], ' ');
  EXPECT_EQ(block[1][1], 0x07);
}

TEST(ScrollWindow, UpDownAndBlankWithAttribute) {
  // Puts the row number in column 1, so each line can be recognised after it has moved.
  const auto setUp = [](HeadlessScreen& h) {
    for (int r = 1; r <= 5; ++r) {
      // The cast is required, because braces do not allow an int to be narrowed to a byte.
      std::array<std::uint8_t, 3> line = {static_cast<std::uint8_t>('0' + r), '-', '-'};
      h.screen.writeTextAt(line, 3, r, 1, 0x07);
    }
  };
  HeadlessScreen up;
  setUp(up);
  // Direction 0 is up, by one line, in rows 2 to 4 and columns 1 to 2. Rows 3 and 4 move up and
  // row 4 is blanked with 1Eh; column 3 lies outside and keeps its dash.
  up.screen.scrollWindow(0, 1, 2, 1, 4, 2, 0x1E);
  EXPECT_EQ(rowText(up.video, 2, 1, 3), "3--");
  EXPECT_EQ(rowText(up.video, 3, 1, 3), "4--");
  EXPECT_EQ(rowText(up.video, 4, 1, 3), "  -");
  EXPECT_EQ(rowAttributes(up.video, 4, 1, 3), "1E1E07");
  EXPECT_EQ(rowText(up.video, 5, 1, 3), "5--");

  HeadlessScreen down;
  setUp(down);
  down.screen.scrollWindow(1, 2, 1, 1, 5, 3, 0x17);
  EXPECT_EQ(rowText(down.video, 1, 1, 3), "   ");
  EXPECT_EQ(rowText(down.video, 2, 1, 3), "   ");
  EXPECT_EQ(rowText(down.video, 3, 1, 3), "1--");
  EXPECT_EQ(rowText(down.video, 5, 1, 3), "3--");

  HeadlessScreen blank(platform::VideoConfig::monochrome());
  setUp(blank);
  // A line count of 0 blanks the whole window. The attribute is adapted to the monochrome display,
  // so 1Eh arrives as 0Fh.
  blank.screen.scrollWindow(0, 0, 1, 1, 5, 3, 0x1E);
  for (int r = 1; r <= 5; ++r) {
    EXPECT_EQ(rowText(blank.video, r, 1, 4), "    ");
    EXPECT_EQ(rowAttributes(blank.video, r, 1, 3), "0F0F0F");
  }
}

}  // namespace
