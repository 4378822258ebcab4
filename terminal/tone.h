#pragma once
// The loudspeaker: a tone of a frequency for a number of clock ticks. The wait always lasts its
// ticks, whether or not anything sounds.

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

class Clock;

class Tone {
 public:
  virtual ~Tone() = default;
  // frequency in Hz (0 or less: silence), duration in clock ticks.
  virtual void sound(std::int32_t frequency, std::int32_t ticks) = 0;
};

// The real loudspeaker: the Linux PC speaker input device where there is one, else the
// terminal bell for the error tone (880 Hz), else nothing; nothing at all when quiet.
class RealTone : public Tone {
 public:
  RealTone(Clock& clock, bool quiet, std::function<void()> bell = {});
  ~RealTone() override;
  RealTone(const RealTone&) = delete;
  RealTone& operator=(const RealTone&) = delete;
  void sound(std::int32_t frequency, std::int32_t ticks) override;

 private:
  void speaker(std::int32_t frequency);
  Clock& clock_;
  bool quiet_;
  std::function<void()> bell_;
  int speakerFd_ = -1;
};

struct ToneRecord {
  std::int32_t frequency;
  std::int32_t ticks;
  constexpr bool operator==(const ToneRecord&) const = default;
};

// The tone of tests: records each (frequency, ticks) and, when given a clock, waits on it.
class RecordingTone : public Tone {
 public:
  explicit RecordingTone(Clock* clock = nullptr) : clock_(clock) {}
  void sound(std::int32_t frequency, std::int32_t ticks) override;
  const std::vector<ToneRecord>& tones() const { return tones_; }
  void clear() { tones_.clear(); }

 private:
  Clock* clock_;
  std::vector<ToneRecord> tones_;
};

}  // namespace platform
