/*
 * Checks the routines that turn numbers, times and dates into fixed-width text and back, trim and
 * change text, and let a user edit a number in a screen field. Screen routines are read back from
 * a screen in memory, the others from byte arrays given by the test. Many arguments are references
 * that a call may change, so table values are copied into variables first. Arrays filled with x
 * and results preset to -1 show what a call really wrote.
 */
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "tests/support/screen_dump.h"
#include "tests/support/screen_headless.h"

namespace {

using namespace textscreen;
using platform::operator""_cp;
using testsupport::HeadlessScreen;
using testsupport::rowText;

// Turns code page 437 bytes into UTF-8, so that results with umlauts compare equal to the literals
// in the tests.
std::string textOf(std::span<const std::uint8_t> bytes) { return platform::cp437ToUtf8(bytes); }

// N cannot be deduced from a bound of N + 1, so callers must name it, as in bytesOf<8>. The extra
// element is the closing NUL, which is not copied.
template <std::size_t N>
std::array<std::uint8_t, N> bytesOf(const char (&s)[N + 1]) {
  std::array<std::uint8_t, N> out;
  std::copy_n(s, N, out.begin());
  return out;
}

TEST(WriteNumberAt, ZeroFilledAndSignedStylesWithOverflowMarks) {
  // The minus sign takes one of the columns: -99 fits in 3, while -100 needs 4 and gives only
  // marks. INT_MIN has 11 characters, so width 12 adds one zero after its sign.
  struct Case {
    bool signedStyle;
    std::int32_t value, width;
    const char* shown;
  } cases[] = {
      {false, 999, 3, "999"},     {false, 1000, 3, "###"},   {false, -99, 3, "-99"},
      {false, -100, 3, "###"},    {false, 42, 5, "00042"},   {false, -42, 5, "-0042"},
      {false, 0, 5, "00000"},     {false, INT_MIN, 12, "-02147483648"},
      {false, INT_MAX, 10, "2147483647"},
      {true, 42, 5, "   42"},     {true, -42, 5, "  -42"},   {true, -9, 2, "-9"},
      {true, -10, 2, "##"},       {true, 0, 1, "0"},         {true, INT_MIN, 11, "-2147483648"},
  };
  for (const auto& c : cases) {
    HeadlessScreen h;
    std::int32_t width = c.width;
    if (c.signedStyle) h.screen.writeSignedNumberAt(c.value, width, 4, 10, 0x1E);
    else h.screen.writeNumberAt(c.value, width, 4, 10, 0x1E);
    const std::string shown = c.shown;
    // Reads one column more on either side; the blanks there show that the number stayed within
    // its field.
    EXPECT_EQ(rowText(h.video, 4, 9, 10 + c.width), " " + shown + " ") << c.value << "/" << c.width;
    EXPECT_EQ(h.video.attribute(4, 10), 0x1E);
  }
}

TEST(WriteNumberAt, WidthAbove12IsWrittenBack) {
  HeadlessScreen h;
  std::int32_t width = 15;
  h.screen.writeSignedNumberAt(-5, width, 1, 1, 0x07);
  EXPECT_EQ(width, 12);
  EXPECT_EQ(rowText(h.video, 1, 1, 13), "          -5 ");
  // The call above cut width to 12, so it is raised again to test the other style.
  width = 15;
  h.screen.writeNumberAt(7, width, 2, 1, 0x07);
  EXPECT_EQ(width, 12);
  EXPECT_EQ(rowText(h.video, 2, 1, 13), "000000000007 ");
}

TEST(FormatInteger, RightAlignedOrBlankWithStatusOne) {
  // A number that does not fit leaves blanks and status 1, not the # marks of the screen routines:
  // -5 in width 1 gives one blank.
  struct Case {
    std::int32_t value, width;
    const char* text;
    std::int32_t status;
  } cases[] = {
      {12345, 6, " 12345", 0},   {-12345, 6, "-12345", 0},  {1234567, 6, "      ", 1},
      {0, 1, "0", 0},            {-5, 1, " ", 1},            {2000000000, 10, "2000000000", 0},
      {INT_MIN, 11, "-2147483648", 0}, {INT_MAX, 12, "  2147483647", 0},
      {7, 0x103, "  7", 0},       // only the low byte of the width counts
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 14> text;
    text.fill('x');
    std::int32_t status = -1;
    formatInteger(c.value, text, c.width, status);
    // The bytes beyond the width must still be x: only the field itself may be written, not the
    // rest of the array.
    const std::string expected = std::string(c.text) + std::string(14 - std::strlen(c.text), 'x');
    EXPECT_EQ(textOf(text), expected) << c.value;
    EXPECT_EQ(status, c.status) << c.value;
  }
}

// Exact digits while they fit; then whole KiB, then whole MiB, both rounded down.
TEST(FormatCompactNumber, DigitsThenKThenM) {
  // 977 * 1024 is 1000448, so one less still shows 976K. 102400000 is exactly 100000 KiB, which
  // with its K needs 7 columns; in a width of 6 it moves on to MiB, 97.65 rounded down to 97M.
  // Marks appear when even the M form is too wide.
  struct Case {
    std::uint32_t value;
    std::int32_t width;
    const char* text;
  } cases[] = {
      {999999, 6, "999999"},   {1000000, 6, "  976K"},  {2000000, 6, " 1953K"},
      {1000447, 6, "  976K"},  {1000448, 6, "  977K"},  {102399999, 6, "99999K"},
      {102400000, 6, "   97M"}, {2147483648u, 6, " 2048M"}, {4294967295u, 6, " 4095M"},
      {0, 6, "     0"},        {4294967295u, 3, "###"},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 8> text;
    text.fill('x');
    formatCompactNumber(c.value, text, c.width);
    EXPECT_EQ(textOf(text), std::string(c.text) + std::string(8 - std::strlen(c.text), 'x')) << c.value;
  }
}

TEST(ConvertTimeAndDate, BothDirections) {
  // A time is the decimal number hhmmss, so 93005 is 09.30.05. 240000 is the largest accepted; one
  // more, or a negative value, gives marks.
  const std::pair<std::int32_t, const char*> times[] = {
      {93005, "09.30.05"}, {240000, "24.00.00"}, {240001, "########"}, {0, "00.00.00"},
      {-1, "########"}};
  for (auto [value, text] : times) {
    std::array<std::uint8_t, 8> t;
    std::int32_t v = value;
    // The last argument sets the direction: 0 writes the text from the number, while the 1 and 7
    // used further down read the number from the text.
    convertTime(v, t, 0);
    EXPECT_EQ(textOf(t), text) << value;
  }
  // A date is the decimal number yyyymmdd. Only its size is tested here, not the calendar:
  // 99999999 is shown as it stands, and nine digits give marks.
  const std::pair<std::int32_t, const char*> dates[] = {
      {19891231, "31.12.1989"}, {99991231, "31.12.9999"}, {100000000, "##########"},
      {99999999, "99.99.9999"}, {10101, "01.01.0001"}};
  for (auto [value, text] : dates) {
    std::array<std::uint8_t, 10> t;
    std::int32_t v = value;
    convertDate(v, t, 0);
    EXPECT_EQ(textOf(t), text) << value;
  }

  // Blanks read as zeros, so " 9. 3. 5" gives 90305. A letter makes the whole result 0, but
  // 99.99.99 passes because the parts are not held to the hours and minutes of a day.
  const std::pair<const char*, std::int32_t> readTimes[] = {
      {"09.30.05", 93005}, {"23.59.58", 235958}, {" 9. 3. 5", 90305}, {"9x.30.05", 0},
      {"99.99.99", 999999}};
  for (auto [text, value] : readTimes) {
    // The cast views the text as an array of 9, so each text in the table must have exactly 8
    // characters before its NUL.
    auto t = bytesOf<8>(*reinterpret_cast<const char(*)[9]>(text));
    std::int32_t v = -1;
    convertTime(v, t, 1);
    EXPECT_EQ(v, value) << text;
  }
  // Day and month need both their places: "1.1.1980  " has the right length but gives 0.
  const std::pair<const char*, std::int32_t> readDates[] = {
      {"31.12.1989", 19891231}, {"01.01.1980", 19800101}, {"1.1.1980  ", 0}, {"aa.bb.cccc", 0}};
  for (auto [text, value] : readDates) {
    auto t = bytesOf<10>(*reinterpret_cast<const char(*)[11]>(text));
    std::int32_t v = -1;
    convertDate(v, t, 7);
    EXPECT_EQ(v, value) << text;
  }
}

TEST(TextRoutines, TrimmedLengthUpperCaseRemoveAll) {
  std::int32_t n = -1;
  // NULs are trimmed like blanks, even when the two are mixed, so nothing is left.
  const std::array<std::uint8_t, 6> blanksAndNuls = {' ', 0, ' ', 0, 0, ' '};
  trimmedLength(blanksAndNuls, n);
  EXPECT_EQ(n, 0);
  trimmedLength("ab c  "_cp, n);
  EXPECT_EQ(n, 4);
  std::array<std::uint8_t, 250> longText;
  longText.fill(' ');
  longText[220] = 'x';
  longText[150] = 'y';
  trimmedLength(longText, n);
  EXPECT_EQ(n, 151);  // only the first 200 characters count

  std::array<std::uint8_t, 14> upper;
  // ä, ö and ü have capitals here, while ß and é stay as they are. The 11 characters are padded
  // with blanks to the 14 of the target.
  toUpperCase("abzäöüßé1?Ä"_cp, upper);
  EXPECT_EQ(textOf(upper), "ABZÄÖÜßé1?Ä   ");
  std::array<std::uint8_t, 3> cut;
  toUpperCase("hello"_cp, cut);
  EXPECT_EQ(textOf(cut), "HEL");

  std::array<std::uint8_t, 8> result;
  // Both copies of the pattern go, the rest closes up, and the target is padded with blanks to its
  // full length.
  removeAll("xabyab"_cp, result, "ab"_cp);
  EXPECT_EQ(textOf(result), "xy      ");
  removeAll("a b c"_cp, result, " "_cp);
  EXPECT_EQ(textOf(result), "abc     ");
  removeAll("hello"_cp, result, "xyz"_cp);
  EXPECT_EQ(textOf(result), "hello   ");
  // The pattern counts with its trailing blanks.
  removeAll("ab abc"_cp, result, "ab "_cp);
  EXPECT_EQ(textOf(result), "abc     ");
  // An empty pattern matches nothing and must leave the text as it is.
  removeAll("hello"_cp, result, std::span<const std::uint8_t>());
  EXPECT_EQ(textOf(result), "hello   ");
}

TEST(EditNumber, StylesModesAndReading) {
  // The mode sets how the field starts and looks: 1 shows the value with zeros, 4 with blanks, and
  // 0 and 3 set the value to 0 and start with a blank field. Digits typed in mode 0 come out
  // filled with zeros, as 1a2 becoming 012 shows.
  struct Case {
    const char* name;
    std::int32_t value, width, mode;
    const char* script;
    std::int32_t valueAfter;
    const char* shown;
  } cases[] = {
      {"mode 4: blank-filled", -7, 4, 4, "{Return}", -7, "  -7"},
      {"mode 1: zero-filled", -7, 4, 1, "{Return}", -7, "-007"},
      {"mode 0: value set to 0, field blank", -7, 4, 0, "{Return}", 0, "    "},
      {"mode 3: value set to 0", -7, 4, 3, "{Return}", 0, "    "},
      {"typed digits are read and shown in style", 5, 4, 1, "{End}42{Return}", 42, "0042"},
      {"blank style after typing", 5, 4, 4, "{End}-3{Return}", -3, "  -3"},
      {"letters are not accepted", 5, 3, 0, "1a2{Return}", 12, "012"},
      {"unreadable field is edited again", 5, 4, 0, "1-2{Return}{End}7{Return}", 7, "0007"},
      {"overflow marks kept when untouched", 12345, 3, 1, "{Return}", 12345, "###"},
      {"width is limited to 11", 1, 15, 1, "{Return}", 1, "00000000001"},
  };
  for (const auto& c : cases) {
    HeadlessScreen h;
    // The keys are queued before the call because editNumber returns only after an end key.
    h.type(c.script);
    std::int32_t value = c.value, keys = 0, mode = c.mode;
    h.screen.editNumber(value, c.width, 6, 20, 0x1E, keys, mode);
    EXPECT_EQ(value, c.valueAfter) << c.name;
    EXPECT_EQ(keys, endkey::Return) << c.name;
    const std::string shown = c.shown;
    // The columns read follow the expected text, not c.width, since a width of 15 is cut to 11.
    EXPECT_EQ(rowText(h.video, 6, 20, 19 + static_cast<int>(shown.size())), shown) << c.name;
    // A script with two rounds must be used up; a key left over would mean that editing ended too
    // soon.
    EXPECT_EQ(h.keyboard.remaining(), 0u) << c.name;
  }
}

TEST(EditNumber, UnreadableRoundsRepeatWithTheCallersEndKeys) {
  HeadlessScreen h;
  // ++ cannot be read as a number, so the first F3 leads to another round instead of a return. The
  // second round reads 5, and its F3 must still count as an end key.
  h.type("++{F3}{End}5{F3}");
  std::int32_t value = 9, keys = endkey::F(3), mode = 1;
  h.screen.editNumber(value, 3, 6, 20, 0x1E, keys, mode);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(keys, endkey::F(3));
  EXPECT_EQ(rowText(h.video, 6, 20, 22), "005");
}

}  // namespace
