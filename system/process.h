#pragma once
// The running program as DOS sees it: the command tail of its program segment prefix, the end
// with an exit status, and the BIOS equipment word.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::size_t commandTailCapacity = 127;

// The command tail DOS builds from the words after the program name: a blank, then the words
// separated by blanks, cut at 127 characters; empty when there are no words. Words come as
// UTF-8 from Linux and are turned into CP437.
std::string commandTailOf(std::span<const std::string> words);

// Ends the program with a status. The real one restores the terminal first and does not
// return; a test's records the status and may return.
using ExitHandler = std::function<void(int status)>;

// An exit handler for the real program: restoreTerminal (may be empty) runs first, then
// standard output is flushed and the process ends with the low byte of status.
ExitHandler realExit(std::function<void()> restoreTerminal);

class Process {
 public:
  // words: the program's own arguments, the host options already taken out.
  Process(std::span<const std::string> words, ExitHandler exit)
      : tail_(commandTailOf(words)), exit_(std::move(exit)) {}

  // The tail in CP437, with its leading blank (as at offset 81h of the prefix).
  std::span<const std::uint8_t> commandTail() const {
    return {reinterpret_cast<const std::uint8_t*>(tail_.data()), tail_.size()};
  }
  // Ends with the low byte of status (see ExitHandler for whether this returns).
  void exit(int status) const {
    if (exit_) exit_(status & 0xFF);
  }

 private:
  std::string tail_;
  ExitHandler exit_;
};

// The BIOS equipment word (interrupt 11h): bit 0 diskette drives present, bits 6-7 their number
// minus one, bits 4-5 the video mode (11b monochrome, 10b colour 80 x 25).
//
// The diskette drives are the mapped A: and B:. A mapped B: counts as a second drive even
// without an A:, so that B: is never taken for the phantom of a single drive and refused.
std::uint16_t equipmentWord(bool driveAMapped, bool driveBMapped, bool monochrome);

}  // namespace platform
