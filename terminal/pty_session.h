#pragma once
// Runs a program on a pseudo-terminal of 80 x 25: what it writes goes to a console sink, what
// the user types comes from a key source. The program is started from an argument vector
// (fork and exec, never a shell), so no text of the user's can change what is run.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "terminal/keyboard.h"

namespace platform {

// The child's output, in pieces as they arrive (UTF-8 bytes as a terminal would get them).
using ConsoleSink = std::function<void(std::span<const std::uint8_t>)>;

// Asked whenever the child has nothing more to say for the moment: the bytes of one key the
// user typed, nothing (no key yet: the session asks again after a short wait), or the end of
// input (the terminal is hung up: the child gets SIGHUP, as when a terminal window is closed).
// It must not wait long.
struct ConsoleInput {
  enum class Kind { None, Bytes, End };
  Kind kind = Kind::None;
  std::string bytes;

  static ConsoleInput none() { return {}; }
  static ConsoleInput end() { return {Kind::End, {}}; }
  static ConsoleInput of(std::string bytes) { return {Kind::Bytes, std::move(bytes)}; }
};
using KeySource = std::function<ConsoleInput()>;

// What a key of the PC keyboard sends to a terminal program: its character (Return as CR,
// Backspace as the erase character, CP437 letters as UTF-8), nothing for extended keys.
std::string terminalBytesOf(BiosKey key);

// A key source over the keyboard: each poll passes on at most one key.
KeySource keyboardSource(Keyboard& keyboard);

struct PtyResult {
  enum class Outcome {
    Exited,      // status is the exit status
    Signalled,   // status is the signal number
    NotStarted,  // the terminal or the process could not be made; status is errno
  };
  Outcome outcome = Outcome::NotStarted;
  int status = 0;
};

// Runs program (an absolute path) with argv (argv[0] included) until it ends. The child gets a
// terminal of its own, with echo and line editing, 80 columns by 25 rows; its environment is
// the caller's with the "NAME=value" settings of overrides put in.
PtyResult runOnPty(const std::string& program, const std::vector<std::string>& argv,
                   const ConsoleSink& sink, const KeySource& keys,
                   const std::vector<std::string>& overrides = {});

}  // namespace platform
