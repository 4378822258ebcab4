/*
 * Delivers BIOS keys from a terminal and decides when the screen is redrawn and when a poll may
 * sleep. Raw input goes from the terminal through the decoder into queue_, which fill tops up and
 * next and peek read. poll, wait and waitFor each report their outcome to IdlePollRule, since its
 * answer for the next poll depends on that history.
 */
#include "terminal/keyboard_terminal.h"

#include <algorithm>

#include "terminal/clock.h"

namespace platform {

namespace {
constexpr int tickMs = static_cast<int>(1000.0 / ticksPerSecond);  // 54
constexpr int escapeFollowMs = 5;  // what follows an Escape already sits in the input
}  // namespace

TerminalKeyboard::TerminalKeyboard(Terminal& terminal, VideoMemory& video,
                                   ActivityCounter& activity)
    : terminal_(terminal), video_(video), activity_(activity),
      decoder_(terminal.modifiedKeys()) {}

void TerminalKeyboard::present() {
  terminal_.present();
  lastPresent_ = std::chrono::steady_clock::now();
}

// Reads only when the queue is empty, because one input can complete two keys and the second must
// be delivered first. The loop runs until the decoder holds nothing pending, so no caller is left
// with half an escape sequence.
void TerminalKeyboard::fill(int timeoutMs) {
  if (!queue_.empty()) return;
  if (auto input = terminal_.read(timeoutMs)) {
    for (BiosKey key : decoder_.feed(*input)) queue_.push_back(key);
    while (decoder_.pending()) {
      auto more = terminal_.read(escapeFollowMs);
      for (BiosKey key : more ? decoder_.feed(*more) : decoder_.escapeDelayPassed()) queue_.push_back(key);
    }
  }
  if (queue_.empty() && terminal_.leaveRequested() && onEnd) onEnd(*terminal_.leaveRequested());
}

std::optional<BiosKey> TerminalKeyboard::peek() {
  fill(0);
  if (queue_.empty()) return std::nullopt;
  return queue_.front();
}

std::optional<BiosKey> TerminalKeyboard::next(int timeoutMs) {
  fill(timeoutMs);
  if (queue_.empty()) return std::nullopt;
  BiosKey key = queue_.front();
  queue_.pop_front();
  return key;
}

// With nothing drawn or noted, the first empty poll sets lastEmpty_, the second raises quietPolls_
// to 1, and the third is the first to wait. A key or a changed counter starts this over.
bool IdlePollRule::shouldWait(std::uint64_t drawn, std::uint64_t activity) const {
  const bool quiet = lastEmpty_ && drawn == drawn_ && activity == activity_;
  return quiet && quietPolls_ >= 1;
}

void IdlePollRule::polled(bool foundKey, std::uint64_t drawn, std::uint64_t activity) {
  const bool quiet = lastEmpty_ && drawn == drawn_ && activity == activity_;
  quietPolls_ = !foundKey && quiet ? quietPolls_ + 1 : 0;
  lastEmpty_ = !foundKey;
  drawn_ = drawn;
  activity_ = activity;
}

std::optional<BiosKey> TerminalKeyboard::poll() {
  const bool idle = idle_.shouldWait(video_.generation(), activity_.count());
  // An idle poll draws first whatever the time, since it may then sleep for a tick with the
  // changes unseen.
  if (idle || std::chrono::steady_clock::now() - lastPresent_ >= std::chrono::milliseconds(tickMs))
    present();
  auto key = next(idle ? tickMs : 0);
  idle_.polled(key.has_value(), video_.generation(), activity_.count());
  return key;
}

BiosKey TerminalKeyboard::wait() {
  present();
  // Counts as a found key before the wait begins, so the polls that follow start as working ones.
  idle_.polled(true, video_.generation(), activity_.count());
  for (;;) {
    if (auto key = next(-1)) {
      // The work this key starts shows its progress a tick from now, not at its first poll.
      lastPresent_ = std::chrono::steady_clock::now();
      return *key;
    }
    if (terminal_.inputEnded() || terminal_.leaveRequested()) {
      if (onEnd) onEnd(terminal_.leaveRequested().value_or(1));
      return keys::Escape;
    }
  }
}

std::optional<BiosKey> TerminalKeyboard::waitFor(int timeoutMs) {
  present();
  // wait() passes -1 for a wait without a time limit; the clamp keeps a negative timeoutMs from
  // meaning the same.
  auto key = next(std::max(timeoutMs, 0));
  idle_.polled(key.has_value(), video_.generation(), activity_.count());
  if (key) lastPresent_ = std::chrono::steady_clock::now();
  return key;
}

void TerminalKeyboard::flush() {
  queue_.clear();
  decoder_.reset();
  // What is read here bypasses the decoder, so discarded input cannot start a sequence.
  while (terminal_.read(0)) {
  }
  decoder_.reset();
}

}  // namespace platform
