/*
 * Builds BIOS pairs for typed characters and for Alt and Ctrl keys, and plays back a prepared list
 * of keys without a terminal. The builders take scan codes from scanCodeOf, except for Alt with
 * digits and signs, which have codes of their own. ScriptedKeyboard hands out keys from the front
 * of a queue. Once that is empty, poll and peek report no key, while wait answers Escape and
 * counts how often it had to.
 */
#include "terminal/keyboard.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace keys {

namespace {
// Scan codes of the US layout for the ASCII characters 20h-7Eh (shifted and unshifted alike).
constexpr std::uint8_t asciiScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // 20h
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 30h
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // 40h
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // 50h
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // 60h
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // 70h
};
}  // namespace

std::uint8_t scanCodeOf(std::uint8_t c) {
  if (c >= 0x20 && c <= 0x7E) return asciiScan[c - 0x20];
  switch (c) {
    // These cases must precede the Ctrl-letter rule, whose range includes 08h, 09h and 0Dh: 08h
    // gets Backspace's 0Eh here, not the 23h of the H key.
    case 0x0D: return 0x1C;
    case 0x1B: return 0x01;
    case 0x08: return 0x0E;
    case 0x09: return 0x0F;
    case 0x84: case 0x8E: return 0x28;  // ä Ä on the German layout
    case 0x94: case 0x99: return 0x27;  // ö Ö
    case 0x81: case 0x9A: return 0x1A;  // ü Ü
    case 0xE1: return 0x0C;             // ß
    default: break;
  }
  // 03h becomes 'c' (63h), table entry 43h, scan code 2Eh.
  if (c >= 0x01 && c <= 0x1A) return asciiScan['a' + c - 1 - 0x20];  // Ctrl-letter
  return 0;
}

BiosKey character(std::uint8_t cp437) { return {cp437, scanCodeOf(cp437)}; }

std::optional<BiosKey> alt(char c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (c >= 'a' && c <= 'z') return BiosKey{0, scanCodeOf(static_cast<std::uint8_t>(c))};
  // '3' gives 78h + 2 = 7Ah and '9' gives 80h; '0' comes after '9' on the key row, so it needs its
  // own case.
  if (c >= '1' && c <= '9') return BiosKey{0, static_cast<std::uint8_t>(0x78 + (c - '1'))};
  if (c == '0') return BiosKey{0, 0x81};
  if (c == '-') return BiosKey{0, 0x82};
  if (c == '=') return BiosKey{0, 0x83};
  return std::nullopt;
}

BiosKey ctrl(char letter) {
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  auto code = static_cast<std::uint8_t>(letter - 'a' + 1);
  return {code, scanCodeOf(code)};
}

}  // namespace keys

ScriptedKeyboard::ScriptedKeyboard(std::vector<BiosKey> script)
    : pending_(script.begin(), script.end()) {}

std::optional<BiosKey> ScriptedKeyboard::poll() {
  if (pending_.empty()) return std::nullopt;
  BiosKey key = pending_.front();
  pending_.pop_front();
  return key;
}

std::optional<BiosKey> ScriptedKeyboard::peek() {
  if (pending_.empty()) return std::nullopt;
  return pending_.front();
}

BiosKey ScriptedKeyboard::wait() {
  if (auto key = poll()) return *key;
  ++exhaustedWaits_;
  // The count never goes back, so with a limit of 1000 this runs once, on the 1001st wait.
  if (exhaustedWaits_ == exhaustedLimit + 1 && onExhausted) onExhausted();
  // A program that keeps waiting after that would hang the test run: stop it.
  if (exhaustedWaits_ > (onExhausted ? 10 : 1) * exhaustedLimit) {
    std::fprintf(stderr, "ScriptedKeyboard: script exhausted %d times, stopping\n",
                 exhaustedWaits_);
    std::abort();
  }
  return keys::Escape;
}

void ScriptedKeyboard::flush() {
  ++flushes_;
  if (!keepScriptOnFlush) pending_.clear();
}

}  // namespace platform
