/*
 * Turns terminal input, one item per feed(), into BIOS key pairs with a machine of three states.
 * In Ground an item stands for itself. An escape character is held back in Escape, as it may be
 * the Esc key, the prefix of an Alt key or the start of a bracket sequence, which Sequence then
 * swallows without yielding a key. A lone Esc gives nothing until more input comes, so the caller
 * has to report the pause through escapeDelayPassed().
 */
#include "platform/key_decoder.h"

#include <curses.h>

#include "platform/cp437.h"

namespace platform {

namespace {
constexpr std::int32_t escapeCharacter = 0x1B;
constexpr int longestSequence = 32;  // an unknown sequence longer than this is given up
}  // namespace

// Appends one key at most and changes state_ only for the escape character, so feed() must have
// put state_ back to Ground before the call.
void KeyDecoder::ground(TerminalInput input, std::vector<BiosKey>& out) {
  const std::int32_t v = input.value;
  if (input.type == TerminalInput::Type::KeyCode) {
    // Shifted function keys follow in blocks of twelve: KEY_F(15) gives ShiftF(3), KEY_F(27)
    // CtrlF(3) and KEY_F(51) AltF(3).
    if (v >= KEY_F(1) && v <= KEY_F(10)) out.push_back(keys::F(v - KEY_F0));
    else if (v == KEY_F(11)) out.push_back(keys::F11);
    else if (v == KEY_F(12)) out.push_back(keys::F12);
    else if (v >= KEY_F(13) && v <= KEY_F(22)) out.push_back(keys::ShiftF(v - KEY_F(12)));
    else if (v >= KEY_F(25) && v <= KEY_F(34)) out.push_back(keys::CtrlF(v - KEY_F(24)));
    else if (v >= KEY_F(49) && v <= KEY_F(58)) out.push_back(keys::AltF(v - KEY_F(48)));
    else if (v == KEY_BTAB) out.push_back(keys::ShiftTab);
    else if (v == KEY_HOME) out.push_back(keys::Home);
    else if (v == KEY_END) out.push_back(keys::End);
    else if (v == KEY_UP) out.push_back(keys::Up);
    else if (v == KEY_DOWN) out.push_back(keys::Down);
    else if (v == KEY_LEFT) out.push_back(keys::Left);
    else if (v == KEY_RIGHT) out.push_back(keys::Right);
    else if (v == KEY_PPAGE) out.push_back(keys::PgUp);
    else if (v == KEY_NPAGE) out.push_back(keys::PgDn);
    else if (v == KEY_IC) out.push_back(keys::Ins);
    else if (v == KEY_DC) out.push_back(keys::Del);
    else if (v == KEY_BACKSPACE) out.push_back(keys::Backspace);
    else if (v == KEY_ENTER) out.push_back(keys::Return);
    else if (v == modified_.ctrlLeft) out.push_back(keys::CtrlLeft);
    else if (v == modified_.ctrlRight) out.push_back(keys::CtrlRight);
    else if (v == modified_.ctrlHome) out.push_back(keys::CtrlHome);
    else if (v == modified_.ctrlEnd) out.push_back(keys::CtrlEnd);
    else if (v == modified_.ctrlPgUp) out.push_back(keys::CtrlPgUp);
    else if (v == modified_.ctrlPgDn) out.push_back(keys::CtrlPgDn);
    return;  // other KEY_ codes mean nothing to the programs
  }
  switch (v) {
    case escapeCharacter: state_ = State::Escape; return;
    case 0x0D: out.push_back(keys::Return); return;
    case 0x08: case 0x7F: out.push_back(keys::Backspace); return;
    case 0x09: out.push_back(keys::Tab); return;
    case 0x03: out.push_back(keys::CtrlC); return;
    case 0x00: out.push_back(keys::Ctrl2); return;
    default: break;
  }
  if (v > 0 && v < 0x20) {
    out.push_back(keys::character(static_cast<std::uint8_t>(v)));
    return;
  }
  const int code = v > 0 ? unicodeToCp437(static_cast<char32_t>(v)) : -1;
  if (code > 0 && code != 0xFF) out.push_back(keys::character(static_cast<std::uint8_t>(code)));
  // Characters the code page does not have cannot be typed.
}

std::vector<BiosKey> KeyDecoder::feed(TerminalInput input) {
  std::vector<BiosKey> out;
  switch (state_) {
    case State::Ground:
      ground(input, out);
      break;
    case State::Escape:
      state_ = State::Ground;
      if (input.type == TerminalInput::Type::Character) {
        if (input.value == '[') {
          state_ = State::Sequence;
          sequenceLength_ = 0;
          break;
        }
        // The first Esc is now known to be a key of its own, while the second may still start a
        // sequence and is held back in turn.
        if (input.value == escapeCharacter) {
          out.push_back(keys::Escape);
          state_ = State::Escape;
          break;
        }
        if (input.value > 0 && input.value < 0x80)
          if (auto alt = keys::alt(static_cast<char>(input.value))) {
            out.push_back(*alt);
            break;
          }
      }
      // No Alt key fits, so both inputs count: Esc followed by KEY_UP yields Escape and Up from
      // one call.
      out.push_back(keys::Escape);
      ground(input, out);
      break;
    case State::Sequence:
      if (input.type == TerminalInput::Type::KeyCode) {
        state_ = State::Ground;
        ground(input, out);
      } else if ((input.value >= 0x40 && input.value <= 0x7E) || ++sequenceLength_ > longestSequence) {
        // A byte from 0x40 to 0x7E ends the sequence: in ESC [ 1 ; 5 H three bytes are counted and
        // H ends it. The 33rd byte that ends nothing also leads back to Ground and is dropped
        // itself.
        state_ = State::Ground;
      }
      break;
  }
  return out;
}

// A held Esc becomes the Escape key here; a half-read sequence is dropped without a key.
std::vector<BiosKey> KeyDecoder::escapeDelayPassed() {
  std::vector<BiosKey> out;
  if (state_ == State::Escape) out.push_back(keys::Escape);
  state_ = State::Ground;
  return out;
}

}  // namespace platform
