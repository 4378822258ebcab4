// Checks how characters and ncurses key codes from a terminal become PC key pairs, a character and
// a scan code. Each test feeds inputs one at a time to a fresh decoder and gathers the keys that
// come back, often none while a sequence is unfinished. An ESC may stand alone, mean Alt or open a
// sequence, so some tests also report that the escape delay has passed. Most sequences are
// followed by a plain letter, which shows whether the decoder stopped at the right byte.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <gtest/gtest.h>

#include <vector>

#include "terminal/key_decoder.h"

namespace {

using platform::BiosKey;
using platform::TerminalInput;
namespace k = platform::keys;

// Takes 32 bits so that raw sequence bytes, letters such as ä and code points beyond 16 bits
// (1F600h) all enter the same way.
TerminalInput ch(std::int32_t c) { return TerminalInput::character(c); }
// Key codes travel apart from characters because their numbers overlap: the same number can be a
// KEY_ constant and a Unicode letter.
TerminalInput key(std::int32_t code) { return TerminalInput::keyCode(code); }

// One row: all inputs go to one decoder, and expected lists the keys of all feeds joined together,
// so a row fixes their order but not which input released them.
struct DecodeCase {
  const char* name;
  std::vector<TerminalInput> inputs;
  bool escapeDelayPasses;  // the reader times out after the inputs
  std::vector<BiosKey> expected;
};

TEST(KeyDecoder, TerminalInputToBiosPairs) {
  // Codes for Ctrl with Left, Right, Home, End, PgUp and PgDn, in that order. They are arbitrary
  // but distinct and lie above the KEY_ constants of ncurses, so no other row can hit them by
  // chance.
  const platform::ModifiedKeyCodes modified{600, 601, 602, 603, 604, 605};
  // Function keys are numbered in groups of twelve: KEY_F(13) is Shift-F1, KEY_F(25) would be
  // Ctrl-F1, so KEY_F(34) is Ctrl-F10, and KEY_F(49) is Alt-F1. KEY_F(40) falls in the group
  // between Ctrl and Alt, which has no PC key here, and must give nothing.
  const DecodeCase cases[] = {
      {"F1", {key(KEY_F(1))}, false, {k::F(1)}},
      {"F10", {key(KEY_F(10))}, false, {{0, 0x44}}},
      {"Shift-F1", {key(KEY_F(13))}, false, {{0, 0x54}}},
      {"Ctrl-F10", {key(KEY_F(34))}, false, {{0, 0x67}}},
      {"Alt-F1", {key(KEY_F(49))}, false, {{0, 0x68}}},
      {"F11 F12", {key(KEY_F(11)), key(KEY_F(12))}, false, {k::F11, k::F12}},
      {"Shift-Tab", {key(KEY_BTAB)}, false, {{0, 0x0F}}},
      {"cursor keys",
       {key(KEY_HOME), key(KEY_UP), key(KEY_PPAGE), key(KEY_LEFT), key(KEY_RIGHT), key(KEY_END),
        key(KEY_DOWN), key(KEY_NPAGE), key(KEY_IC), key(KEY_DC)},
       false,
       {{0, 0x47}, {0, 0x48}, {0, 0x49}, {0, 0x4B}, {0, 0x4D}, {0, 0x4F}, {0, 0x50}, {0, 0x51},
        {0, 0x52}, {0, 0x53}}},
      {"modified keys looked up by name",
       {key(600), key(601), key(602), key(603), key(604), key(605)}, false,
       {k::CtrlLeft, k::CtrlRight, k::CtrlHome, k::CtrlEnd, k::CtrlPgUp, k::CtrlPgDn}},
      {"unknown KEY_ codes are dropped", {key(KEY_MOUSE), key(KEY_F(40))}, false, {}},
      {"Return, Tab, Ctrl-C, Ctrl-2",
       {ch(13), ch(9), ch(3), ch(0)}, false, {k::Return, k::Tab, {0x03, 0x2E}, {0x00, 0x03}}},
      {"Backspace in three forms", {ch(8), ch(0x7F), key(KEY_BACKSPACE)}, false,
       {k::Backspace, k::Backspace, k::Backspace}},
      {"keypad Enter", {key(KEY_ENTER)}, false, {k::Return}},
      {"letters and signs with scan codes", {ch('a'), ch('Z'), ch('5'), ch(',')}, false,
       {{'a', 0x1E}, {'Z', 0x2C}, {'5', 0x06}, {',', 0x33}}},
      {"UTF-8 letters as CP437", {ch(U'ä'), ch(U'ö'), ch(U'ü'), ch(U'ß'), ch(U'Ä'), ch(U'é')}, false,
       {{0x84, 0x28}, {0x94, 0x27}, {0x81, 0x1A}, {0xE1, 0x0C}, {0x8E, 0x28}, {0x82, 0x00}}},
      {"characters outside the code page are dropped", {ch(U'€'), ch(0x1F600)}, false, {}},
      {"Escape alone after the delay", {ch(27)}, true, {k::Escape}},
      {"Alt with a letter", {ch(27), ch('a')}, false, {{0, 0x1E}}},
      {"Alt with a capital", {ch(27), ch('M')}, false, {{0, 0x32}}},
      {"Alt with digits and signs", {ch(27), ch('1'), ch(27), ch('0'), ch(27), ch('=')}, false,
       {{0, 0x78}, {0, 0x81}, {0, 0x83}}},
      {"Escape Escape", {ch(27), ch(27)}, true, {k::Escape, k::Escape}},
      {"Escape then a sign: both", {ch(27), ch('!')}, false, {k::Escape, {'!', 0x02}}},
      {"Escape then a key code: both", {ch(27), key(KEY_F(2))}, false, {k::Escape, k::F(2)}},
      {"unknown CSI sequence is drained", {ch(27), ch('['), ch('9'), ch('9'), ch(';'), ch('5'), ch('~'), ch('x')},
       false, {{'x', 0x2D}}},
      {"an unfinished sequence is given up at the delay", {ch(27), ch('['), ch('1')}, true, {}},
  };
  for (const auto& c : cases) {
    platform::KeyDecoder decoder(modified);
    std::vector<BiosKey> got;
    for (const auto& input : c.inputs)
      for (BiosKey b : decoder.feed(input)) got.push_back(b);
    // Without this call a lone ESC or an unfinished sequence would stay held; it runs after the
    // inputs so that its keys come last.
    if (c.escapeDelayPasses)
      for (BiosKey b : decoder.escapeDelayPassed()) got.push_back(b);
    EXPECT_EQ(got, c.expected) << c.name;
    // Holds for the rows without a delay too: their last input must have settled everything.
    EXPECT_FALSE(decoder.pending()) << c.name;
  }
}

// A sequence too long to be a real key must still be followed to its final byte; giving up midway
// would type the remaining digits as text.
TEST(KeyDecoder, OverlongSequenceIsDroppedWhole) {
  platform::KeyDecoder decoder;
  decoder.feed(ch(27));
  decoder.feed(ch('['));
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(decoder.feed(ch('1')).empty());
  EXPECT_TRUE(decoder.feed(ch('~')).empty());
  // The ~ ended the dropped sequence, so q is an ordinary letter again.
  EXPECT_EQ(decoder.feed(ch('q')), (std::vector<BiosKey>{{'q', 0x10}}));
}

// The bytes a terminal sends when the terminfo entry of TERM does not list them (so ncurses
// hands them over raw): each becomes its key, and the letter typed next stays a letter.
TEST(KeyDecoder, SequencesOfCommonTerminalsWhateverTheEntryLists) {
  struct Case {
    const char* terminal;
    const char* bytes;  // after the ESC
    BiosKey expected;
  };
  // The number after the semicolon is 1 plus the modifier bits Shift 1, Alt 2 and Ctrl 4: "[15;5~"
  // is F5 with 5 = 1 + 4, hence Ctrl-F5. Shift-Right gives plain Right. rxvt marks Ctrl by ending
  // in ^ instead of ~.
  const Case cases[] = {
      {"xterm F1-F4", "OP", k::F(1)},           {"xterm F4", "OS", k::F(4)},
      {"xterm F5", "[15~", k::F(5)},            {"xterm F6", "[17~", k::F(6)},
      {"xterm F10", "[21~", k::F(10)},          {"xterm F11", "[23~", k::F11},
      {"xterm F12", "[24~", k::F12},            {"xterm Shift-F1", "[1;2P", k::ShiftF(1)},
      {"xterm Shift-F2", "[1;2Q", k::ShiftF(2)}, {"xterm Ctrl-F5", "[15;5~", k::CtrlF(5)},
      {"xterm Alt-F10", "[21;3~", k::AltF(10)}, {"old xterm Shift-F1", "O2P", k::ShiftF(1)},
      {"xterm Home", "[H", k::Home},            {"xterm End", "OF", k::End},
      {"xterm Up", "[A", k::Up},                {"application Down", "OB", k::Down},
      {"xterm Ctrl-Left", "[1;5D", k::CtrlLeft}, {"xterm Shift-Right", "[1;2C", k::Right},
      {"xterm Shift-Tab", "[Z", k::ShiftTab},   {"Linux console F1", "[[A", k::F(1)},
      {"Linux console F5", "[[E", k::F(5)},     {"vt220 Home", "[1~", k::Home},
      {"vt220 End", "[4~", k::End},             {"vt220 Ins", "[2~", k::Ins},
      {"vt220 Del", "[3~", k::Del},             {"vt220 PgUp", "[5~", k::PgUp},
      {"vt220 PgDn", "[6~", k::PgDn},           {"vt220 Ctrl-PgDn", "[6;5~", k::CtrlPgDn},
      {"rxvt F1", "[11~", k::F(1)},             {"rxvt F3", "[13~", k::F(3)},
      {"rxvt Home", "[7~", k::Home},            {"rxvt End", "[8~", k::End},
      {"rxvt Ctrl-F2", "[12^", k::CtrlF(2)},    {"rxvt Ctrl-Right", "Oc", k::CtrlRight},
      {"keypad Enter", "OM", k::Return},        {"keypad 7", "Ow", {'7', 0x08}},
  };
  for (const auto& c : cases) {
    platform::KeyDecoder decoder;
    std::vector<BiosKey> got = decoder.feed(ch(27));
    for (const char* b = c.bytes; *b; ++b)
      for (BiosKey key : decoder.feed(ch(*b))) got.push_back(key);
    // A decoder that stopped too early would type the tail of the sequence before this b, and one
    // that stopped too late would swallow it.
    for (BiosKey key : decoder.feed(ch('b'))) got.push_back(key);
    EXPECT_EQ(got, (std::vector<BiosKey>{c.expected, {'b', 0x30}})) << c.terminal << " ESC " << c.bytes;
  }
}

// Sequences that mean no key of the PC are dropped to their last byte: nothing of them is typed.
TEST(KeyDecoder, UnknownSequencesAreDroppedWhole) {
  // Some come close to known keys: "[1;3A" is Up with Alt and "[15;4~" is F5 with Shift and Alt,
  // and neither falls back to the plain key.
  const char* sequences[] = {"[15;4~", "[25~", "[99~", "[?1;2c", "[I", "[<0;3;4M", "OZ", "O5;P",
                             "[[Z", "[1;3A", "[200~", "[3;2^"};
  for (const char* bytes : sequences) {
    platform::KeyDecoder decoder;
    std::vector<BiosKey> got = decoder.feed(ch(27));
    for (const char* b = bytes; *b; ++b)
      for (BiosKey key : decoder.feed(ch(*b))) got.push_back(key);
    for (BiosKey key : decoder.feed(ch('x'))) got.push_back(key);
    EXPECT_EQ(got, (std::vector<BiosKey>{{'x', 0x2D}})) << "ESC " << bytes;
    EXPECT_FALSE(decoder.pending()) << bytes;
  }
}

// ESC O also begins sequences such as ESC O P for F1, so the decoder can take it as Alt-O only
// once the delay has passed with no further byte.
TEST(KeyDecoder, EscapeOAloneIsAltO) {
  platform::KeyDecoder decoder;
  decoder.feed(ch(27));
  decoder.feed(ch('O'));
  EXPECT_EQ(decoder.escapeDelayPassed(), (std::vector<BiosKey>{{0, 0x18}}));
}

}  // namespace
