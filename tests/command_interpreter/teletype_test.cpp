/*
 * Feeds strings to a teletype that writes into 80-column, 25-row text screens, then compares the
 * cells and the cursor with what should be there. The screen owns the cells and the cursor, while
 * the teletype carries unfinished characters and escape sequences from one write to the next, so
 * several tests cut their input into pieces. The last test goes through a console on video memory,
 * whose rows and columns count from 1 instead of 0.
 */
#include "terminal/teletype.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/video_memory.h"

namespace {

using platform::Teletype;
using platform::TeletypeCells;

// A 25-row screen of blanks in one attribute, with a cursor.
struct Screen {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(25 * 160);
  int row = 0, column = 0;
  // Declared after the members it is built from, since members are initialised in declaration
  // order. The tests read row and column back after writing, so the cells must refer to this very
  // object.
  TeletypeCells cells{bytes, row, column};

  explicit Screen(std::uint8_t attribute = 0x17) {
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
      bytes[i] = ' ';
      bytes[i + 1] = attribute;
    }
  }
  std::string text(int r) const {
    std::string s;
    for (int c = 0; c < 80; ++c) s += static_cast<char>(bytes[r * 160 + c * 2]);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
    // empty string.
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  // The attribute follows its character: row 24, column 79 is byte 3840 + 158 + 1 = 3999, the last
  // of the 4000.
  std::uint8_t attribute(int r, int c) const { return bytes[r * 160 + c * 2 + 1]; }
};

TEST(Teletype, ControlCodesMoveTheCursorAsTheVideoServiceDoes) {
  struct Case {
    const char* name;
    std::string input;
    std::string row0;
    int row, column;
  };
  // Positions count from 0, though the names say column 1. In "ab\tc" the tab goes from column 2
  // to 8, c lands there and the cursor ends at 9.
  const std::vector<Case> cases = {
      {"CR returns to column 1", "abc\rX", "Xbc", 0, 1},
      {"LF keeps the column", "ab\nc", "ab", 1, 3},
      {"BS steps back without erasing", "abc\b\bX", "aXc", 0, 2},
      {"BS stops at column 1", "\b\ba", "a", 0, 1},
      {"TAB goes to the next multiple of 8", "ab\tc", "ab      c", 0, 9},
      {"TAB at a tab stop moves a full stop", "12345678\tx", "12345678        x", 0, 17},
      {"other control codes are dropped", std::string("a\x01\x0c\x7f") + "b", "ab", 0, 2},
      {"column 80 wraps to the next row", std::string(80, 'x') + "y", std::string(80, 'x'), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    Teletype tty;
    tty.writeUtf8(s.cells, c.input);
    EXPECT_EQ(s.text(0), c.row0);
    EXPECT_EQ(s.row, c.row);
    EXPECT_EQ(s.column, c.column);
  }
}

TEST(Teletype, TextKeepsTheCellAttributeAndBelRingsWithoutPrinting) {
  Screen s(0x1E);
  int bells = 0;
  Teletype tty([&] { ++bells; });
  tty.writeUtf8(s.cells, "a\ab");
  EXPECT_EQ(s.text(0), "ab");
  EXPECT_EQ(s.attribute(0, 0), 0x1E);
  EXPECT_EQ(bells, 1);
}

TEST(Teletype, ALineFeedOnTheLastRowScrollsEverythingUpOneRow) {
  Screen s;
  Teletype tty;
  // The first 24 line feeds only move the cursor down to row 24; the 25th scrolls.
  for (int i = 0; i < 25; ++i) tty.writeUtf8(s.cells, "line " + std::to_string(i) + "\r\n");
  // 25 line feeds from row 1: the first line has scrolled away, the cursor is on the last row.
  EXPECT_EQ(s.text(0), "line 1");
  EXPECT_EQ(s.text(23), "line 24");
  EXPECT_EQ(s.text(24), "");
  EXPECT_EQ(s.row, 24);
  EXPECT_EQ(s.column, 0);
  // The new row is blank in the attribute of the cell where the cursor stood.
  s.bytes[24 * 160 + 1] = 0x4F;
  tty.writeUtf8(s.cells, "\n");
  EXPECT_EQ(s.text(23), "");
  EXPECT_EQ(s.attribute(24, 0), 0x4F);
  EXPECT_EQ(s.attribute(24, 79), 0x4F);
  // A wrap on the last row scrolls too.
  tty.writeUtf8(s.cells, std::string(81, 'w'));
  EXPECT_EQ(s.text(23), std::string(80, 'w'));
  EXPECT_EQ(s.text(24), "w");
}

TEST(Teletype, Utf8BecomesCp437EvenWhenCutBetweenWrites) {
  Screen s;
  Teletype tty;
  const std::string text = "Prüfung ß ┌─┐ € \xff!";  // € has no CP437 code, FFh is no UTF-8
  // One byte per call, so every multi-byte character is split between writes.
  for (char c : text) tty.writeUtf8(s.cells, std::string(1, c));
  EXPECT_EQ(s.text(0), "Pr\x81" "fung \xE1 \xDA\xC4\xBF ? ?!");
  // A lead byte followed by something else: the cut character shows as '?', the next is kept.
  Screen t;
  Teletype tty2;
  tty2.writeUtf8(t.cells, "\xC3" "A");
  EXPECT_EQ(t.text(0), "?A");
}

TEST(Teletype, GlyphsOfControlCodesAreDrawnNotObeyed) {
  Screen s;
  Teletype tty;
  tty.writeUtf8(s.cells, "\u2022\u25D8x");  // the glyphs of 07h and 08h
  EXPECT_EQ(s.text(0), "\x07\x08x");
  EXPECT_EQ(s.column, 3);
}

TEST(Teletype, AnsiSequencesAreSwallowedWhereverTheyAreCut) {
  const std::string input =
      "\x1b[1;31mred\x1b[0m \x1b]0;window title\x07ok \x1b(Bx \x1b]2;t\x1b\\y \x1b" "7z";
  // Whole, byte by byte, and in threes; substr shortens the last piece.
  for (std::size_t piece : {input.size(), std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(piece);
    Screen s;
    Teletype tty;
    for (std::size_t i = 0; i < input.size(); i += piece) tty.writeUtf8(s.cells, input.substr(i, piece));
    EXPECT_EQ(s.text(0), "red ok x y z");
  }
}

TEST(Teletype, AnEscapeSequenceThatNeverEndsDoesNotSwallowTheRestForever) {
  Screen s;
  Teletype tty;
  tty.writeUtf8(s.cells, "\x1b]" + std::string(300, 'q') + "\r\nvisible");
  // Looked up at the cursor's row, because part of the unfinished sequence may be printed above.
  EXPECT_EQ(s.text(s.row), "visible");
}

TEST(VideoConsole, WritesAtTheCursorOfVideoMemoryAndMovesIt) {
  platform::VideoMemory video;
  video.setCursor(24, 78);
  platform::VideoConsole console(video);
  const std::uint8_t text[] = {'a', 'b', 'c', 0x84};
  console.writeCp437(text);
  EXPECT_EQ(video.character(24, 78), 'a');
  EXPECT_EQ(video.character(24, 80), 'c');
  EXPECT_EQ(video.character(25, 1), 0x84);
  EXPECT_EQ(video.cursorRow(), 25);
  EXPECT_EQ(video.cursorColumn(), 2);
  // The single 'a' lands at row 25, column 2; the line end then scrolls both characters to row 24.
  console.writeLine(std::span<const std::uint8_t>(text, 1));
  EXPECT_EQ(video.character(24, 1), 0x84);  // scrolled up
  EXPECT_EQ(video.character(24, 2), 'a');
  EXPECT_EQ(video.cursorRow(), 25);
  EXPECT_EQ(video.cursorColumn(), 1);
}

}  // namespace
