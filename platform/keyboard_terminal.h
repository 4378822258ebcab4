#pragma once
// The keyboard of the real programs: terminal input decoded into BIOS pairs.
//
// The poll rule: a poll that finds no key returns at once while the program is working, but
// when two empty polls follow each other with nothing drawn (video memory unchanged) and no
// other activity noted on the ActivityCounter (disk access, file services) in between, the
// second waits up to one clock tick for input. So a program idling in a poll loop uses no CPU,
// and a listing that polls before every line is not slowed. A poll also draws the screen when
// the last drawing is a tick old, so that progress shows during long work.

#include <chrono>
#include <deque>
#include <functional>

#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"

namespace platform {

class TerminalKeyboard : public Keyboard {
 public:
  TerminalKeyboard(Terminal& terminal, VideoMemory& video, ActivityCounter& activity);

  std::optional<BiosKey> poll() override;
  BiosKey wait() override;
  void flush() override;

  // Called when the terminal's input has ended while the program waits for a key; the program
  // ends there (restoring the terminal). If it returns, wait() answers Escape.
  std::function<void()> onInputEnded;

 private:
  std::optional<BiosKey> next(int timeoutMs);
  void present();

  Terminal& terminal_;
  VideoMemory& video_;
  ActivityCounter& activity_;
  KeyDecoder decoder_;
  std::deque<BiosKey> queue_;
  bool lastPollEmpty_ = false;
  std::uint64_t lastPollGeneration_ = 0, lastPollActivity_ = 0;
  std::chrono::steady_clock::time_point lastPresent_{};
};

}  // namespace platform
