#pragma once
// The PC's clock: time of day in hundredths advancing once per timer tick (18.2 a second), and
// waits counted in ticks.

#include <cstdint>
#include <vector>

namespace platform {

class VideoPresenter;

inline constexpr double ticksPerSecond = 1193180.0 / 65536.0;  // 18.2065

class Clock {
 public:
  virtual ~Clock() = default;
  // Time of day in hundredths of a second since midnight; changes once per tick.
  virtual std::int32_t hundredths() = 0;
  // Waits the given number of ticks (0 or less: returns at once).
  virtual void waitTicks(std::int32_t ticks) = 0;
};

// Local time of the host; waits sleep (after the screen has been drawn, when a presenter is
// given).
class RealClock : public Clock {
 public:
  explicit RealClock(VideoPresenter* presenter = nullptr) : presenter_(presenter) {}
  std::int32_t hundredths() override;
  void waitTicks(std::int32_t ticks) override;

 private:
  VideoPresenter* presenter_;
};

// The clock of tests: starts at a given time, advances only when waited on, instantly, and
// records every wait.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(std::int64_t startTick = 0) : tick_(startTick) {}
  std::int32_t hundredths() override;
  void waitTicks(std::int32_t ticks) override;

  std::int64_t tick() const { return tick_; }
  void advance(std::int64_t ticks) { tick_ += ticks; }
  const std::vector<std::int32_t>& waits() const { return waits_; }
  std::int64_t totalWaited() const;

 private:
  std::int64_t tick_;
  std::vector<std::int32_t> waits_;
};

}  // namespace platform
