#include "terminal/key_decoder.h"

#include <curses.h>

#include <optional>

#include "platform/cp437.h"

namespace platform {

namespace {
constexpr std::int32_t escapeCharacter = 0x1B;
constexpr std::size_t longestSequence = 32;  // longer parameters belong to no key

// The number of a "CSI n ~" sequence: vt220, the Linux console, rxvt and xterm agree on these.
std::optional<BiosKey> tildeKey(int n) {
  switch (n) {
    case 1: case 7: return keys::Home;  // 1: vt220 and the console; 7: rxvt
    case 2: return keys::Ins;
    case 3: return keys::Del;
    case 4: case 8: return keys::End;
    case 5: return keys::PgUp;
    case 6: return keys::PgDn;
    case 11: case 12: case 13: case 14: case 15: return keys::F(n - 10);  // rxvt, old xterm
    case 17: case 18: case 19: case 20: case 21: return keys::F(n - 11);
    case 23: return keys::F11;
    case 24: return keys::F12;
    default: return std::nullopt;
  }
}

// The final byte of "CSI 1 ; m X" or "SS3 X": cursor keys and F1 to F4.
std::optional<BiosKey> letterKey(char final) {
  switch (final) {
    case 'A': return keys::Up;
    case 'B': return keys::Down;
    case 'C': return keys::Right;
    case 'D': return keys::Left;
    case 'H': return keys::Home;
    case 'F': return keys::End;
    case 'P': case 'Q': case 'R': case 'S': return keys::F(final - 'P' + 1);
    default: return std::nullopt;
  }
}

// The key with an xterm modifier (2 Shift, 3 Alt, 5 Ctrl); nullopt where the PC has no such key.
std::optional<BiosKey> modified(BiosKey key, int modifier) {
  if (modifier == 1) return key;
  const int scan = key.scan;
  if (scan >= 0x3B && scan <= 0x44) {  // F1 to F10
    const int n = scan - 0x3A;
    if (modifier == 2) return keys::ShiftF(n);
    if (modifier == 5) return keys::CtrlF(n);
    if (modifier == 3) return keys::AltF(n);
    return std::nullopt;
  }
  if (modifier == 2 && scan >= 0x47 && scan <= 0x53) return key;  // Shift leaves cursor keys alone
  if (modifier == 5) {
    if (key == keys::Left) return keys::CtrlLeft;
    if (key == keys::Right) return keys::CtrlRight;
    if (key == keys::Home) return keys::CtrlHome;
    if (key == keys::End) return keys::CtrlEnd;
    if (key == keys::PgUp) return keys::CtrlPgUp;
    if (key == keys::PgDn) return keys::CtrlPgDn;
  }
  return std::nullopt;
}

// The numbers of a parameter string "n;m"; false when it holds anything else.
bool numbers(const std::string& text, int& first, int& second) {
  first = 0;
  second = 1;
  int* target = &first;
  bool any = false;
  for (char c : text) {
    if (c == ';') {
      if (target == &second) return false;
      target = &second;
      *target = 0;
    } else if (c >= '0' && c <= '9') {
      if (*target > 1000) return false;
      *target = *target * 10 + (c - '0');
      any = true;
    } else {
      return false;
    }
  }
  if (!any && !text.empty()) return false;
  return true;
}

// The application keypad's SS3 keys (vt100, vt220, xterm with the keypad in that mode).
std::optional<BiosKey> keypadKey(char final) {
  if (final >= 'p' && final <= 'y') return keys::character(static_cast<std::uint8_t>('0' + final - 'p'));
  switch (final) {
    case 'M': return keys::Return;
    case 'j': return keys::character('*');
    case 'k': return keys::character('+');
    case 'l': return keys::character(',');
    case 'm': return keys::character('-');
    case 'n': return keys::character('.');
    case 'o': return keys::character('/');
    case 'X': return keys::character('=');
    default: return std::nullopt;
  }
}
}  // namespace

void KeyDecoder::ground(TerminalInput input, std::vector<BiosKey>& out) {
  const std::int32_t v = input.value;
  if (input.type == TerminalInput::Type::KeyCode) {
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

void KeyDecoder::finishSequence(char final, std::vector<BiosKey>& out) {
  const State introducer = state_;
  state_ = State::Ground;
  if (introducer == State::ConsoleF) {
    if (parameters_.empty() && final >= 'A' && final <= 'E') out.push_back(keys::F(final - 'A' + 1));
    return;
  }
  int n = 0, modifier = 1;
  if (!numbers(parameters_, n, modifier)) return;
  std::optional<BiosKey> key;
  if (introducer == State::Ss3) {
    // Old xterms put the modifier straight after the O: ESC O 2 P is Shift-F1.
    if (parameters_.find(';') != std::string::npos) return;
    if (!parameters_.empty()) modifier = n;
    if (auto k = letterKey(final)) key = modified(*k, modifier);
    else if (modifier == 1) key = keypadKey(final);
    if (final == 'c' && modifier == 1) key = keys::CtrlRight;  // rxvt's Ctrl with the arrows
    if (final == 'd' && modifier == 1) key = keys::CtrlLeft;
  } else if (final == '~' || final == '^' || final == '$') {
    // rxvt marks Ctrl with ^ and Shift with $ instead of a modifier parameter.
    if (final == '^') modifier = modifier == 1 ? 5 : 0;  // 0: no such key
    if (final == '$') modifier = modifier == 1 ? 2 : 0;
    if (auto k = tildeKey(n)) key = modified(*k, modifier);
  } else if (final == 'Z') {
    if (parameters_.empty()) key = keys::ShiftTab;
  } else if (auto k = letterKey(final)) {
    if (n <= 1) key = modified(*k, modifier);
  }
  if (key) out.push_back(*key);
}

std::vector<BiosKey> KeyDecoder::feed(TerminalInput input) {
  std::vector<BiosKey> out;
  const bool character = input.type == TerminalInput::Type::Character;
  switch (state_) {
    case State::Ground:
      ground(input, out);
      break;
    case State::Escape:
      state_ = State::Ground;
      if (character) {
        if (input.value == '[') {
          state_ = State::Csi;
          parameters_.clear();
          break;
        }
        if (input.value == 'O') {
          state_ = State::Ss3;
          parameters_.clear();
          break;
        }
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
      out.push_back(keys::Escape);
      ground(input, out);
      break;
    case State::Csi:
    case State::Ss3:
    case State::ConsoleF: {
      const std::int32_t v = input.value;
      if (!character || v < 0x20 || v > 0x7E) {
        // Not part of a sequence (a decoded key, a control character): the sequence is dropped
        // and the input taken as it is.
        state_ = State::Ground;
        ground(input, out);
      } else if (state_ == State::Csi && v == '[' && parameters_.empty()) {
        state_ = State::ConsoleF;
      } else if (v >= 0x40 && v <= 0x7E) {
        finishSequence(static_cast<char>(v), out);
      } else if (state_ == State::Csi && v == '$' && !parameters_.empty()) {
        finishSequence('$', out);  // rxvt's Shift form ends in $, an intermediate byte elsewhere
      } else if (parameters_.size() < longestSequence) {
        parameters_ += static_cast<char>(v);
      } else {
        parameters_ = "?";  // too long for any key: dropped at its final byte
      }
      break;
    }
  }
  return out;
}

std::vector<BiosKey> KeyDecoder::escapeDelayPassed() {
  std::vector<BiosKey> out;
  if (state_ == State::Escape) out.push_back(keys::Escape);
  if (state_ == State::Ss3 && parameters_.empty()) out.push_back(*keys::alt('O'));
  state_ = State::Ground;
  return out;
}

}  // namespace platform
