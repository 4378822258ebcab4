#pragma once
// The keyboard of the real programs: terminal input decoded into BIOS pairs.
//
// The poll rule (IdlePollRule): a poll that finds no key returns at once while the program is
// working; it waits up to one clock tick for input only when the program has come round its
// poll loop twice without doing anything: the two polls before it found no key, and nothing
// was drawn (video memory unchanged) and no disk access noted on the ActivityCounter since
// the first of them. Work that shows neither (sorting a list between two polls) thus never
// costs a wait, and a program idling in a poll loop still uses no CPU. A poll also draws the
// screen when the last drawing is a tick old, so that progress shows during long work.

#include <chrono>
#include <deque>
#include <functional>

#include "terminal/key_decoder.h"
#include "terminal/keyboard.h"
#include "terminal/terminal.h"

namespace platform {

class IdlePollRule {
 public:
  // Before a poll: true when it should wait. drawn and activity are the counters of now.
  bool shouldWait(std::uint64_t drawn, std::uint64_t activity) const;
  // After a poll (or a wait for a key, which counts as one that found a key).
  void polled(bool foundKey, std::uint64_t drawn, std::uint64_t activity);

 private:
  int quietPolls_ = 0;  // empty polls in a row with nothing done since the one before
  bool lastEmpty_ = false;
  std::uint64_t drawn_ = 0, activity_ = 0;
};

class TerminalKeyboard : public Keyboard {
 public:
  TerminalKeyboard(Terminal& terminal, VideoMemory& video, ActivityCounter& activity);

  std::optional<BiosKey> poll() override;
  std::optional<BiosKey> peek() override;
  BiosKey wait() override;
  std::optional<BiosKey> waitFor(int timeoutMs) override;
  void show() override { present(); }
  void flush() override;

  // Called when the program must end while it reads keys, with the exit status: 1 when the
  // terminal's input has ended, or what the user asked for at the request for a larger window.
  // The program ends there (restoring the terminal); if it returns, wait() answers Escape.
  std::function<void(int status)> onEnd;

 private:
  std::optional<BiosKey> next(int timeoutMs);
  void fill(int timeoutMs);
  void present();

  Terminal& terminal_;
  VideoMemory& video_;
  ActivityCounter& activity_;
  KeyDecoder decoder_;
  std::deque<BiosKey> queue_;
  IdlePollRule idle_;
  std::chrono::steady_clock::time_point lastPresent_{};
};

}  // namespace platform
