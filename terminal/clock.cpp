/*
 * Both clocks count in timer ticks and share one conversion to hundredths, so their times move in
 * the same steps. RealClock derives its tick from the host's local time, while VirtualClock holds
 * a counter.
 */
#include "terminal/clock.h"

#include <ctime>
#include <numeric>
#include <thread>
#include <chrono>

#include "terminal/video_memory.h"

namespace platform {

namespace {
constexpr std::int64_t hundredthsPerDay = 8'640'000;

// The time of day the BIOS would report after `tick` ticks since midnight.
std::int32_t hundredthsOfTick(std::int64_t tick) {
  auto h = static_cast<std::int64_t>(static_cast<double>(tick) * 100.0 / ticksPerSecond);
  // Adding a day before the second modulo lifts negative remainders: -5 becomes 8639995.
  return static_cast<std::int32_t>(((h % hundredthsPerDay) + hundredthsPerDay) % hundredthsPerDay);
}
}  // namespace

std::int32_t RealClock::hundredths() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec / 1e9;
  // Cutting to a whole tick makes the steps: one second past midnight is tick 18, reported as 98
  // hundredths.
  return hundredthsOfTick(static_cast<std::int64_t>(seconds * ticksPerSecond));
}

void RealClock::waitTicks(std::int32_t ticks) {
  // Comes before the early return, so a wait of 0 still presents the screen.
  if (presenter_) presenter_->present();
  if (ticks <= 0) return;
  std::this_thread::sleep_for(std::chrono::microseconds(
      static_cast<std::int64_t>(ticks * 1e6 / ticksPerSecond)));
}

std::int32_t VirtualClock::hundredths() { return hundredthsOfTick(tick_); }

void VirtualClock::waitTicks(std::int32_t ticks) {
  waits_.push_back(ticks);
  if (ticks > 0) tick_ += ticks;
}

std::int64_t VirtualClock::totalWaited() const {
  std::int64_t total = 0;
  for (auto w : waits_) total += w > 0 ? w : 0;
  return total;
}

}  // namespace platform
