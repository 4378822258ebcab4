/*
 * Drives the field editor, the key reader and the timed pause with scripted keys against an
 * in-memory screen, then compares buffer, end key, mode and screen cells with expected values. A
 * test queues its keys before calling the editor, because the call returns when an end key
 * arrives. The key mask and the mode go in as requests and come back as results, so a second call
 * needs them set again. Rows and columns count from 1. A probing keyboard records what is visible
 * during editing, which is gone once the call returns.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/cp437.h"
#include "tests/support/screen_dump.h"
#include "tests/support/screen_headless.h"

namespace {

using namespace textscreen;
using testsupport::HeadlessScreen;
using testsupport::rowAttributes;
using testsupport::rowText;

// Fields hold CP437 bytes; converting them lets expected values be written as readable glyphs,
// such as ← for byte 1Bh.
std::string textOf(std::span<const std::uint8_t> bytes) { return platform::cp437ToUtf8(bytes); }

// One editing session. The script names special keys in braces and types the rest as characters.
// Return ends a session even when keys is 0, and is then reported as 1.
struct EditCase {
  const char* name;
  const char* start;      // buffer before, 5 characters
  // Mode 0 blanks the buffer first, 1 edits what is there, and 2 also keeps it but clears it if
  // the first key is a character.
  std::int32_t mode;
  std::int32_t keys;      // allowed end keys
  const char* script;
  // A string_view because one expected text starts with NULs and needs an explicit length; a plain
  // C string would end at the first NUL.
  std::string_view text;  // buffer after, as UTF-8
  std::int32_t endKey;
  // Comes back as 0 when the field ends up holding nothing but blanks or NULs, otherwise as 1,
  // whatever mode went in.
  std::int32_t modeAfter;
};

TEST(EditField, EndKeysModesInsertAndOverflow) {
  // The overflow cases rely on last-in, first-out order. Inserting X, Y, Z into ABCDE gives XABCD,
  // XYABC, XYZAB and pushes out E, then D, then C. After Home, the three Del presses pull C, D and
  // E back in at the right: YZABC, ZABCD, ABCDE. With the stack empty, Del fills in a blank
  // instead. A second Ins switches back to overwriting, so X, Ins, Y gives XYBCD.
  const EditCase cases[] = {
      {"mode 2: typing replaces the proposal", "123  ", 2, 0, "4{Return}", "4    ", 1, 1},
      {"mode 2: Right first keeps the column", "123  ", 2, 0, "{Right}4{Return}", " 4   ", 1, 1},
      {"mode 0 starts blank", "ABCDE", 0, 0, "x{Return}", "x    ", 1, 1},
      {"mode 5 acts as 1", "ABCDE", 5, 0, "x{Return}", "xBCDE", 1, 1},
      {"fifth character ends with value 2", "     ", 0, endkey::RightAtEnd, "abcde", "abcde", 2, 1},
      {"without value 2 the last column is overwritten", "     ", 0, 0, "abcdef{Return}", "abcdf", 1, 1},
      {"Right on the last column ends with 2", "ABCDE", 1, endkey::RightAtEnd,
       "{Right}{Right}{Right}{Right}{Right}", "ABCDE", 2, 1},
      {"Right on the last column without 2 does nothing", "ABCDE", 1, 0,
       "{Right}{Right}{Right}{Right}{Right}{Right}x{Return}", "ABCDx", 1, 1},
      {"Backspace on the first column without 4 does nothing", "ABCDE", 1, 0, "{BS}x{Return}",
       "xBCDE", 1, 1},
      {"Backspace moves, it does not delete", "ABCDE", 1, 0, "{Right}{Right}{BS}x{Return}",
       "AxCDE", 1, 1},
      {"Left on the first column ends with 4", "ABCDE", 1, endkey::LeftAtStart, "{Left}", "ABCDE", 4, 1},
      {"insert pushes the last character out, Left Del undo it", "ABCDE", 1, 0,
       "{Ins}X{Left}{Del}{Return}", "ABCDE", 1, 1},
      {"insert keeps the cursor on the pushed character", "ABCDE", 1, 0, "{Ins}X{Ins}Y{Return}",
       "XYBCD", 1, 1},
      {"overflow stack gives back in order", "ABCDE", 1, 0,
       "{Ins}XYZ{Home}{Del}{Del}{Del}{Return}", "ABCDE", 1, 1},
      {"Del on an empty stack fills a blank", "ABCDE", 1, 0, "{Del}{Return}", "BCDE ", 1, 1},
      {"End erases from the cursor", "ABCDE", 1, 0, "{Right}{Right}{End}{Return}", "AB   ", 1, 1},
      {"End empties the overflow stack", "ABCDE", 1, 0, "{Ins}X{Ins}{End}{Home}{Del}{Return}",
       "     ", 1, 0},
      {"End as an end key erases nothing", "ABCDE", 1, endkey::End, "{Right}{End}", "ABCDE",
       endkey::End, 1},
      {"Home as an end key", "ABCDE", 1, endkey::Home, "{Right}{Home}", "ABCDE", endkey::Home, 1},
      {"Home moves to the first column", "ABCDE", 1, 0, "{Right}{Right}{Home}x{Return}", "xBCDE", 1, 1},
      {"Esc not allowed is typed", "     ", 0, 0, "{Esc}{Return}", "←    ", 1, 1},
      {"Esc allowed ends", "ABCDE", 1, endkey::Escape, "x{Esc}", "xBCDE", endkey::Escape, 1},
      {"Tab not allowed is typed", "     ", 0, 0, "{Tab}{Return}", "○    ", 1, 1},
      {"Tab allowed ends", "ABCDE", 1, endkey::Tab, "{Tab}", "ABCDE", endkey::Tab, 1},
      {"keys not allowed are ignored", "ABCDE", 1, endkey::F(1),
       "{Up}{Down}{PgUp}{PgDn}{ShiftTab}{F2}{F10}{F11}{Alt-x}{CtrlLeft}{F1}", "ABCDE", endkey::F(1), 1},
      {"each allowed key gives its value", "ABCDE", 1, 0x3FFFF8, "{ShiftTab}", "ABCDE",
       endkey::ShiftTab, 1},
      {"F10 gives 80000h", "ABCDE", 1, 0x3FFFF8, "{F10}", "ABCDE", 0x80000, 1},
      {"PgDn gives 40h", "ABCDE", 1, 0x3FFFF8, "{PgDn}", "ABCDE", 0x40, 1},
      {"only blanks end with mode 0", "ABCDE", 0, 0, "{Return}", "     ", 1, 0},
      {"NULs count as blank", "\x00\x00   ", 1, 0, "{Return}", std::string_view("\0\0   ", 5), 1, 0},
      {"umlauts are typed as CP437", "     ", 0, 0, "äß{Return}", "äß   ", 1, 1},
  };
  for (const auto& c : cases) {
    HeadlessScreen h;
    std::array<std::uint8_t, 5> buffer;
    // Copies five bytes by count, since the text that starts with NULs would look empty to string
    // functions.
    std::copy_n(c.start, 5, buffer.begin());
    h.type(c.script);
    // The editor writes its results into these two, so it gets copies and the table stays
    // constant.
    std::int32_t keys = c.keys, mode = c.mode;
    // Length 5 at row 3, column 10 covers columns 10 to 14, the range whose attributes are checked
    // below.
    h.screen.editField(buffer, 5, 3, 10, 0x1E, keys, mode);
    EXPECT_EQ(textOf(buffer), c.text)
        << c.name;
    EXPECT_EQ(keys, c.endKey) << c.name;
    EXPECT_EQ(mode, c.modeAfter) << c.name;
    EXPECT_EQ(h.keyboard.remaining(), 0u) << c.name << ": editing ended early";
    // After editing: the buffer's text in the normal attribute, cursor parked and hidden.
    EXPECT_EQ(rowAttributes(h.video, 3, 10, 14), "1E1E1E1E1E") << c.name;
    EXPECT_EQ(h.video.cursorRow(), 1) << c.name;
    EXPECT_FALSE(h.video.cursorVisible()) << c.name;
  }
}

// A keyboard that looks at the screen whenever the editor waits.
class ProbingKeyboard : public platform::ScriptedKeyboard {
 public:
  // Keeps a reference to the video memory, which must therefore outlive the keyboard.
  ProbingKeyboard(platform::VideoMemory& video, std::vector<platform::BiosKey> keys)
      : ScriptedKeyboard(std::move(keys)), video_(video) {}
  // Takes the sample before handing over the key, so seen[i] shows the screen after i keys have
  // been handled and seen[0] shows the field before any key.
  platform::BiosKey wait() override {
    // The attribute comes from the fixed cell at row 3, column 10, so the field under test has to
    // start there.
    seen.push_back({video_.attribute(3, 10), video_.cursorColumn(), video_.cursorShape(),
                    video_.cursorVisible()});
    return ScriptedKeyboard::wait();
  }
  struct Seen {
    std::uint8_t attribute, column;
    platform::CursorShape shape;
    bool visible;
  };
  std::vector<Seen> seen;

 private:
  platform::VideoMemory& video_;
};

TEST(EditField, ShowsReverseFieldVisibleCursorAndTallerInsertCursor) {
  platform::VideoMemory video;
  // Sets a known shape, so both the change during insert mode and the restoring afterwards can be
  // checked.
  video.setCursorShape({6, 7});
  ProbingKeyboard keyboard(video, testsupport::keyScript("{Right}{Ins}x{Return}"));
  platform::VirtualClock clock;
  // Built from its parts instead of through HeadlessScreen, because the probing keyboard has to be
  // the one the editor reads.
  TextScreen screen(video, keyboard, clock, {});
  std::array<std::uint8_t, 5> buffer;
  buffer.fill(' ');
  std::int32_t keys = 0, mode = 1;
  screen.editField(buffer, 5, 3, 10, 0x1E, keys, mode);
  // Right, Ins, x and Return make four waits. The assertion stops the test here if there are
  // fewer, as the indexing below would run past the vector.
  ASSERT_EQ(keyboard.seen.size(), 4u);
  // Reversing swaps the two three-bit colours and leaves the intensity bit with the foreground:
  // 1Eh has background 1 and foreground 6 plus intensity, which gives 69h.
  EXPECT_EQ(keyboard.seen[0].attribute, 0x69);
  EXPECT_TRUE(keyboard.seen[0].visible);
  EXPECT_EQ(keyboard.seen[0].column, 10);
  EXPECT_EQ(keyboard.seen[1].column, 11);
  EXPECT_EQ(keyboard.seen[1].shape, (platform::CursorShape{6, 7}));
  EXPECT_EQ(keyboard.seen[2].shape, (platform::CursorShape{4, 7}));
  EXPECT_EQ(keyboard.seen[3].column, 12);
  // Leaving the editor restores the cursor shape, although insert mode was still on when Return
  // was pressed.
  EXPECT_EQ(video.cursorShape(), (platform::CursorShape{6, 7}));
  EXPECT_EQ(video.attribute(3, 10), 0x1E);
}

TEST(EditField, BlankRightOfFieldWhenBitOneIsSet) {
  HeadlessScreen h;
  std::array<std::uint8_t, 80> line;
  line.fill('#');
  h.screen.writeTextAt(line, 80, 3, 1, 0x70);
  std::array<std::uint8_t, 5> buffer;
  buffer.fill('a');
  h.type("{Return}");
  // Return ends editing even without its bit in the mask; setting the bit asks for the area right
  // of the field to be blanked.
  std::int32_t keys = endkey::Return, mode = 1;
  h.screen.editField(buffer, 5, 3, 10, 0x1E, keys, mode);
  // Nine untouched columns, five of field, 32 blanked (15 to 46) and 34 untouched add up to 80.
  EXPECT_EQ(rowText(h.video, 3), std::string(9, '#') + "aaaaa" + std::string(32, ' ') + std::string(34, '#'));
  EXPECT_EQ(rowAttributes(h.video, 3, 15, 15), "1E");
  EXPECT_EQ(rowAttributes(h.video, 3, 47, 47), "70");

  // Near the right edge it stops at column 80.
  HeadlessScreen edge;
  edge.screen.writeTextAt(line, 80, 3, 1, 0x70);
  edge.type("{Return}");
  // The first call overwrote keys, so the bit is set again. The mode came back as 1 because the
  // buffer is not blank, and can be reused.
  keys = endkey::Return;
  edge.screen.editField(buffer, 5, 3, 70, 0x1E, keys, mode);
  // The field takes columns 70 to 74, which leaves six of the 32 blanks for columns 75 to 80.
  EXPECT_EQ(rowText(edge.video, 3), std::string(69, '#') + "aaaaa      ");
  EXPECT_EQ(rowText(edge.video, 4, 1, 1), " ");
}

TEST(EditField, GeometryCentredShortenedAndBoundedByTheBuffer) {
  HeadlessScreen centred;
  std::array<std::uint8_t, 10> ten;
  ten.fill('c');
  centred.type("{Return}");
  std::int32_t keys = 0, mode = 1;
  // Column 0 asks for centring: ten characters leave 70 free columns, 35 on each side, so the
  // field runs from 36 to 45.
  centred.screen.editField(ten, 10, 5, 0, 0x1E, keys, mode);
  EXPECT_EQ(rowText(centred.video, 5, 35, 46), " cccccccccc ");

  // A field passing column 80 ends there: the sixth character ends editing with value 2.
  HeadlessScreen shortened;
  ten.fill(' ');
  shortened.type("abcdef");
  keys = endkey::RightAtEnd;
  mode = 0;
  shortened.screen.editField(ten, 10, 5, 75, 0x1E, keys, mode);
  EXPECT_EQ(keys, endkey::RightAtEnd);
  EXPECT_EQ(rowText(shortened.video, 5, 75, 80), "abcdef");

  // A length beyond the buffer edits only the buffer.
  HeadlessScreen bounded;
  std::array<std::uint8_t, 3> three = {'x', 'y', 'z'};
  // The field holds three characters, so d overwrites c in the last column and abd remains.
  bounded.type("abcd{Return}");
  keys = 0;
  mode = 1;
  bounded.screen.editField(three, 20, 5, 1, 0x1E, keys, mode);
  EXPECT_EQ(textOf(three), "abd");
  EXPECT_EQ(rowText(bounded.video, 5, 1, 5), "abd  ");
}

// Characters outside the list are dropped without moving the cursor, so a1b2 3 leaves 123; even
// the blank is refused. The count selects how much of the list applies: 2 allows just 0 and 1,
// while 0 turns the filter off.
TEST(EditFieldFiltered, AcceptsOnlyListedCharacters) {
  struct Case {
    const char* allowed;
    std::int32_t count;
    const char* script;
    const char* text;
  } cases[] = {
      {"0123456789", 10, "a1b2 3{Return}", "123  "},
      {"0123456789", 2, "0123{Return}", "01   "},
      {"0123456789", 0, "a1{Return}", "a1   "},
      {"AB", 200, "xAyB{Return}", "AB   "},  // count beyond the text: the text bounds it
  };
  for (const auto& c : cases) {
    HeadlessScreen h;
    // May stay uninitialised because mode 0 blanks the buffer before editing.
    std::array<std::uint8_t, 5> buffer;
    h.type(c.script);
    std::int32_t keys = 0, mode = 0;
    // The named string keeps the bytes alive for the span and gives a size without the terminating
    // NUL.
    const std::string allowed = c.allowed;
    h.screen.editFieldFiltered(buffer, 5,
                               std::span(reinterpret_cast<const std::uint8_t*>(allowed.data()), allowed.size()),
                               c.count, 2, 2, 0x17, keys, mode);
    EXPECT_EQ(textOf(buffer), c.text) << c.allowed << " " << c.count;
  }
}

// The cursor goes in as a 1-based start column and comes back as the final one. Values outside the
// field are pulled to its nearest end: -7 becomes 1 and 9 becomes 5, where typing X leaves the
// cursor on column 5.
TEST(EditFieldAt, StartsAndReportsTheCursorPosition) {
  struct Case {
    std::int32_t start;
    const char* script;
    const char* text;
    std::int32_t end;
  } cases[] = {
      {3, "X{Return}", "ABXDE", 4},
      {0, "X{Return}", "XBCDE", 2},
      {-7, "{Return}", "ABCDE", 1},
      {9, "X{Return}", "ABCDX", 5},
      {5, "{Left}{Left}{Return}", "ABCDE", 3},
  };
  for (const auto& c : cases) {
    HeadlessScreen h;
    std::array<std::uint8_t, 5> buffer = {'A', 'B', 'C', 'D', 'E'};
    h.type(c.script);
    std::int32_t keys = 0, mode = 1, cursor = c.start;
    h.screen.editFieldAt(buffer, 5, 2, 2, cursor, 0x17, keys, mode);
    EXPECT_EQ(textOf(buffer), c.text) << c.start;
    EXPECT_EQ(cursor, c.end) << c.start;
  }
}

TEST(EditField, CtrlCEndsTheProgramWithStatusOne) {
  HeadlessScreen h;
  std::array<std::uint8_t, 5> buffer;
  h.type("ab{Ctrl-C}cd{Return}");
  // A mask other than 0 goes in, so the 0 expected afterwards must have been written by the
  // editor.
  std::int32_t keys = 0x3FFFFF, mode = 0;
  h.screen.editField(buffer, 5, 2, 2, 0x17, keys, mode);
  // The headless screen records the exit status instead of ending the process, so editField
  // returns and its state can be examined.
  EXPECT_EQ(h.exits, std::vector<int>{1});
  EXPECT_EQ(keys, 0);
  EXPECT_EQ(textOf(buffer), "ab   ");
  EXPECT_EQ(rowAttributes(h.video, 2, 2, 2), "71");  // the screen is left as it is
  EXPECT_FALSE(h.video.cursorVisible());
  // c, d and Return are still queued: nothing is read after Ctrl-C.
  EXPECT_EQ(h.keyboard.remaining(), 3u);
}

TEST(EditField, FlushesTypeAheadAtStart) {
  HeadlessScreen h;
  // Lets the flush at the start of editing discard the script. The other editing tests queue their
  // keys before the call and depend on the script surviving it.
  h.keyboard.keepScriptOnFlush = false;
  h.type("zzz");
  std::array<std::uint8_t, 5> buffer;
  buffer.fill(' ');
  // Escape has to be allowed here: otherwise the Escape from the exhausted script would be typed
  // into the field and not end it.
  std::int32_t keys = endkey::Escape, mode = 1;
  h.screen.editField(buffer, 5, 2, 2, 0x17, keys, mode);  // the exhausted script answers Escape
  EXPECT_EQ(h.keyboard.flushes(), 1);
  EXPECT_EQ(keys, endkey::Escape);
  EXPECT_EQ(buffer[0], ' ');
}

TEST(ReadKey, CodesAndClasses) {
  namespace k = platform::keys;
  // The code is the character, or the scan code for keys without one, so codes overlap and the
  // kind is needed to tell them apart. Ctrl-C and Ctrl-2 both give 03h but have kinds 6 and 7;
  // Home gives 47h, which is also the letter G.
  struct Case {
    platform::BiosKey key;
    std::int32_t code, kind;
  } cases[] = {
      {k::F(10), 0x44, 11},        {k::character(0xE1), 0xE1, 2},  // ß
      {k::character(','), ',', 4}, {k::character('.'), '.', 3},
      {k::character('A'), 'A', 1}, {k::character(0x8E), 0x8E, 1},  // Ä
      {k::character(0x81), 0x81, 2}, {k::character(0x82), 0x82, 4},  // ü, é
      {k::character('+'), '+', 3}, {k::character('*'), '*', 4},
      {k::character('/'), '/', 4}, {k::character('@'), '@', 4},
      {k::character(0x7F), 0x7F, 4}, {k::Return, 0x0D, 5},
      {k::CtrlC, 0x03, 6},         {k::Escape, 0x1B, 7},
      {k::Backspace, 0x08, 7},     {k::Ctrl2, 0x03, 7},
      {k::ShiftTab, 0x0F, 10},     {*k::alt('a'), 0x1E, 12},
      {*k::alt('m'), 0x32, 12},    {k::F(1), 0x3B, 11},
      {k::Home, 0x47, 10},         {k::Del, 0x53, 10},
      {k::ShiftF(1), 0x54, 11},    {k::AltF(10), 0x71, 11},
      {k::CtrlLeft, 0x73, 13},     {k::CtrlHome, 0x77, 13},
      {*k::alt('1'), 0x78, 12},    {*k::alt('='), 0x83, 12},
      {k::CtrlPgUp, 0x84, 13},     {k::F12, 0x86, 13},
  };
  HeadlessScreen h;
  for (const auto& c : cases) {
    h.keyboard.push(c.key);
    // A kind other than 0 going in makes readKey wait for a key; -1 shows whether the code was
    // written.
    std::int32_t code = -1, kind = 1;
    h.screen.readKey(code, kind);
    // The casts make the bytes print as hexadecimal numbers instead of characters.
    EXPECT_EQ(code, c.code) << std::hex << int(c.key.character) << "/" << int(c.key.scan);
    EXPECT_EQ(kind, c.kind) << std::hex << int(c.key.character) << "/" << int(c.key.scan);
  }
}

TEST(ReadKey, LookWithoutWaiting) {
  HeadlessScreen h;
  std::int32_t code = 1234, kind = 0;
  // Kind 0 going in means look without waiting. With no key queued, code keeps its old value and
  // kind stays 0.
  h.screen.readKey(code, kind);
  EXPECT_EQ(code, 1234);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(h.keyboard.exhaustedWaits(), 0);
  h.type("x");
  // Kind is still 0 from the call above, so this is again a look, this time with a key ready.
  h.screen.readKey(code, kind);
  EXPECT_EQ(code, 'x');
  EXPECT_EQ(kind, 2);
}

TEST(Pause, WaitsTicksOrOneKey) {
  HeadlessScreen h;
  for (std::int32_t seconds : {2, 0, 3, 11}) h.screen.pause(seconds);
  // Matches 18.2 ticks a second, rounded down: 2 gives 36.4 and so 36, 3 gives 54, and 11 gives
  // 200, where a plain 18 would give 198. Zero seconds still reaches the clock, as a wait of 0.
  EXPECT_EQ(h.clock.waits(), (std::vector<std::int32_t>{36, 0, 54, 200}));
  h.type("ab");
  // A negative time waits for one key instead: a is taken, b stays queued, and the clock gets no
  // further wait.
  h.screen.pause(-1);
  EXPECT_EQ(h.keyboard.remaining(), 1u);
  EXPECT_EQ(h.clock.waits().size(), 4u);
}

}  // namespace
