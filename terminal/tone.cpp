/*
 * Sounds a tone by writing a start event to the Linux speaker device, waiting on the clock and
 * then writing a stop event. When that device is not open, 880 Hz calls the bell function instead.
 * A second class just records what was asked for.
 */
#include "terminal/tone.h"

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include "terminal/clock.h"

namespace platform {

namespace {
constexpr std::int32_t errorToneFrequency = 880;
constexpr const char* speakerDevice = "/dev/input/by-path/platform-pcspkr-event-spkr";
}  // namespace

RealTone::RealTone(Clock& clock, bool quiet, std::function<void()> bell)
    : clock_(clock), quiet_(quiet), bell_(std::move(bell)) {
  if (!quiet_) speakerFd_ = ::open(speakerDevice, O_WRONLY | O_CLOEXEC);
}

RealTone::~RealTone() {
  if (speakerFd_ >= 0) {
    speaker(0);
    ::close(speakerFd_);
  }
}

void RealTone::speaker(std::int32_t frequency) {
  input_event event{};
  event.type = EV_SND;
  event.code = SND_TONE;
  event.value = frequency > 0 ? frequency : 0;
  if (::write(speakerFd_, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) {
    ::close(speakerFd_);
    // A failed or short write gives the device up: -1 sends later tones to the bell branch.
    speakerFd_ = -1;
  }
}

void RealTone::sound(std::int32_t frequency, std::int32_t ticks) {
  if (!quiet_ && frequency > 0) {
    if (speakerFd_ >= 0) {
      speaker(frequency);
    } else if (frequency == errorToneFrequency && bell_) {
      bell_();
    }
  }
  clock_.waitTicks(ticks);  // also draws the screen before the wait
  // The first write may have closed the device, so it is tested again.
  if (!quiet_ && frequency > 0 && speakerFd_ >= 0) speaker(0);
}

void RecordingTone::sound(std::int32_t frequency, std::int32_t ticks) {
  tones_.push_back({frequency, ticks});
  if (clock_) clock_->waitTicks(ticks);
}

}  // namespace platform
