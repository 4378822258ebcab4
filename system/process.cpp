/*
 * Builds the program's CP437 command tail, the handler that ends the process, and the BIOS
 * equipment word.
 */
#include "system/process.h"

#include <cstdio>
#include <cstdlib>

#include "platform/cp437.h"

namespace platform {

std::string commandTailOf(std::span<const std::string> words) {
  std::string tail;
  for (const std::string& word : words) {
    tail += ' ';
    tail += utf8ToCp437(word);
    if (tail.size() >= commandTailCapacity) break;
  }
  // The last word added may overshoot: 120 bytes, a blank and a word of 10 make 131, cut to 127.
  if (tail.size() > commandTailCapacity) tail.resize(commandTailCapacity);
  return tail;
}

ExitHandler realExit(std::function<void()> restoreTerminal) {
  return [restore = std::move(restoreTerminal)](int status) {
    if (restore) restore();
    std::fflush(stdout);
    std::exit(status & 0xFF);
  };
}

std::uint16_t equipmentWord(bool driveAMapped, bool driveBMapped, bool monochrome) {
  std::uint16_t word = monochrome ? 0x30 : 0x20;
  const int diskettes = driveBMapped ? 2 : (driveAMapped ? 1 : 0);
  // With B mapped and a colour screen: 0x20, 0x01 and 0x40 give 0x61.
  if (diskettes > 0) word |= 0x01 | static_cast<std::uint16_t>((diskettes - 1) << 6);
  return word;
}

}  // namespace platform
