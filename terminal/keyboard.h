#pragma once
// The keyboard as the BIOS delivers it: pairs of character code and scan code. An ordinary key
// carries its CP437 character (and its scan code where the PC has one); an extended key carries
// character 0 and its scan code.

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

namespace platform {

struct BiosKey {
  std::uint8_t character = 0;
  std::uint8_t scan = 0;
  constexpr bool extended() const { return character == 0; }
  constexpr bool operator==(const BiosKey&) const = default;
};

// Counts work that is not drawing (disk access, file services). The key poll sleeps only when
// nothing happened since the previous empty poll; layers that do such work call note().
class ActivityCounter {
 public:
  void note() { ++count_; }
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // The next key if one is waiting; never waits long (see the terminal backend's poll rule).
  virtual std::optional<BiosKey> poll() = 0;
  // The next key if one is waiting, left waiting (the key-waiting test). A keyboard that cannot
  // look ahead says none is.
  virtual std::optional<BiosKey> peek() { return std::nullopt; }
  // Waits for the next key.
  virtual BiosKey wait() = 0;
  // Shows what is drawn and waits up to timeoutMs for the next key (0: takes one only if it is
  // waiting), for work done between key waits. Without a screen of its own: a poll.
  virtual std::optional<BiosKey> waitFor(int timeoutMs) {
    (void)timeoutMs;
    return poll();
  }
  // Shows what is drawn, taking no key.
  virtual void show() {}
  // Drops every key typed ahead.
  virtual void flush() = 0;
};

// Names for BIOS pairs, for scripts and the key decoder. Letters use the positions of the
// US layout, as the scan codes of the PC do.
namespace keys {
inline constexpr BiosKey Return{0x0D, 0x1C};
inline constexpr BiosKey Escape{0x1B, 0x01};
inline constexpr BiosKey Backspace{0x08, 0x0E};
inline constexpr BiosKey Tab{0x09, 0x0F};
inline constexpr BiosKey ShiftTab{0x00, 0x0F};
inline constexpr BiosKey CtrlC{0x03, 0x2E};
inline constexpr BiosKey Ctrl2{0x00, 0x03};
inline constexpr BiosKey Space{0x20, 0x39};
inline constexpr BiosKey Home{0x00, 0x47};
inline constexpr BiosKey Up{0x00, 0x48};
inline constexpr BiosKey PgUp{0x00, 0x49};
inline constexpr BiosKey Left{0x00, 0x4B};
inline constexpr BiosKey Right{0x00, 0x4D};
inline constexpr BiosKey End{0x00, 0x4F};
inline constexpr BiosKey Down{0x00, 0x50};
inline constexpr BiosKey PgDn{0x00, 0x51};
inline constexpr BiosKey Ins{0x00, 0x52};
inline constexpr BiosKey Del{0x00, 0x53};
inline constexpr BiosKey CtrlLeft{0x00, 0x73};
inline constexpr BiosKey CtrlRight{0x00, 0x74};
inline constexpr BiosKey CtrlEnd{0x00, 0x75};
inline constexpr BiosKey CtrlPgDn{0x00, 0x76};
inline constexpr BiosKey CtrlHome{0x00, 0x77};
inline constexpr BiosKey CtrlPgUp{0x00, 0x84};
inline constexpr BiosKey F11{0x00, 0x85};
inline constexpr BiosKey F12{0x00, 0x86};

// F1 to F10 and their Shift, Ctrl and Alt forms (n = 1 to 10).
constexpr BiosKey F(int n) { return {0, static_cast<std::uint8_t>(0x3A + n)}; }
constexpr BiosKey ShiftF(int n) { return {0, static_cast<std::uint8_t>(0x53 + n)}; }
constexpr BiosKey CtrlF(int n) { return {0, static_cast<std::uint8_t>(0x5D + n)}; }
constexpr BiosKey AltF(int n) { return {0, static_cast<std::uint8_t>(0x67 + n)}; }

// Scan code of the key that carries an ASCII letter, digit or sign on the PC; 0 if none.
std::uint8_t scanCodeOf(std::uint8_t character);
// A typed CP437 character with its scan code ('a', 'Z', '4', 0x84 for ä ...).
BiosKey character(std::uint8_t cp437);
// Alt with a letter (a-z, either case) or with 1-9, 0, -, =; nullopt for other characters.
std::optional<BiosKey> alt(char c);
// Ctrl with a letter: the control character 01h-1Ah.
BiosKey ctrl(char letter);
}  // namespace keys

// The keyboard of headless tests: delivers a list of pairs, then Escape. After `exhaustedLimit`
// waits on an empty script it calls onExhausted once (a test records a failure there); after ten
// times as many (or at once without onExhausted) it aborts, so a program that ignores Escape
// cannot hang a test run.
class ScriptedKeyboard : public Keyboard {
 public:
  explicit ScriptedKeyboard(std::vector<BiosKey> script = {});

  void push(BiosKey key) { pending_.push_back(key); }
  void push(const std::vector<BiosKey>& keys) { pending_.insert(pending_.end(), keys.begin(), keys.end()); }
  std::size_t remaining() const { return pending_.size(); }
  // Waits answered with Escape because the script had run out.
  int exhaustedWaits() const { return exhaustedWaits_; }
  int flushes() const { return flushes_; }

  // When true (default), flush() drops nothing: a script is the user's keys in order, and the
  // line editor flushes at every start. Set false to observe type-ahead being dropped.
  bool keepScriptOnFlush = true;
  int exhaustedLimit = 1000;
  std::function<void()> onExhausted;

  std::optional<BiosKey> poll() override;
  std::optional<BiosKey> peek() override;
  BiosKey wait() override;
  void flush() override;

 private:
  std::deque<BiosKey> pending_;
  int exhaustedWaits_ = 0;
  int flushes_ = 0;
};

}  // namespace platform
