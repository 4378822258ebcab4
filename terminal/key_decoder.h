#pragma once
// Terminal input to BIOS key pairs: a pure state machine fed what ncurses' get_wch delivers
// (a character or a KEY_ code). Keys ncurses knows from the terminfo entry arrive decoded; what
// it leaves raw is an Escape followed by a character (Alt with that key) or an escape sequence.
// The sequences that xterm, the Linux console, vt220 and rxvt send for the function, cursor and
// paging keys are decoded here whatever TERM says (a terminal emulator or tmux sends its own
// whatever the entry lists); any other sequence is dropped whole, so its bytes never turn into
// typed letters. Time enters only through escapeDelayPassed(): the reader calls it when the
// short Escape delay passed without further input, and a pending Escape becomes the Escape key.

#include <cstdint>
#include <string>
#include <vector>

#include "terminal/keyboard.h"

namespace platform {

struct TerminalInput {
  enum class Type { Character, KeyCode };
  Type type = Type::Character;
  std::int32_t value = 0;  // a Unicode code point, or an ncurses KEY_ code

  static constexpr TerminalInput character(std::int32_t c) { return {Type::Character, c}; }
  static constexpr TerminalInput keyCode(std::int32_t k) { return {Type::KeyCode, k}; }
};

// KEY_ codes the terminal assigns to modified cursor keys, looked up by terminfo name at start
// (they differ between terminal types); -1 where the terminal has none.
struct ModifiedKeyCodes {
  std::int32_t ctrlLeft = -1, ctrlRight = -1, ctrlHome = -1, ctrlEnd = -1, ctrlPgUp = -1,
               ctrlPgDn = -1;
};

class KeyDecoder {
 public:
  explicit KeyDecoder(ModifiedKeyCodes modified = {}) : modified_(modified) {}

  // The keys this input completes (none, one, or two when a pending Escape is given up).
  std::vector<BiosKey> feed(TerminalInput input);
  // The Escape delay passed without input.
  std::vector<BiosKey> escapeDelayPassed();
  // True while an Escape or an escape sequence waits for more input.
  bool pending() const { return state_ != State::Ground; }
  void reset() { state_ = State::Ground; }

 private:
  // Csi: after ESC [; Ss3: after ESC O; ConsoleF: after ESC [ [ (the Linux console's F1-F5).
  enum class State { Ground, Escape, Csi, Ss3, ConsoleF };
  void ground(TerminalInput input, std::vector<BiosKey>& out);
  void finishSequence(char final, std::vector<BiosKey>& out);

  ModifiedKeyCodes modified_;
  State state_ = State::Ground;
  std::string parameters_;  // the bytes between the introducer and the final byte
};

}  // namespace platform
