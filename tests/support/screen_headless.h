#pragma once
// A toolkit on in-memory backends: video memory, a scripted keyboard, a virtual clock, a
// recording tone, and an exit hook that records statuses instead of ending the test.
//
//   testsupport::HeadlessScreen h;                       // colour display
//   testsupport::HeadlessScreen mono(platform::VideoConfig::monochrome());
//   h.type("12{Return}");                                // queue keys (see screen_keys.h)
//   h.screen.editField(...);
//   EXPECT_EQ(rowText(h.video, 5), ...); EXPECT_EQ(h.exits, std::vector<int>{1});

#include <vector>

#include "terminal/clock.h"
#include "terminal/keyboard.h"
#include "terminal/tone.h"
#include "terminal/video_memory.h"
#include "tests/support/screen_keys.h"
#include "textscreen/text_screen.h"

namespace testsupport {

struct HeadlessScreen {
  explicit HeadlessScreen(platform::VideoConfig config = platform::VideoConfig::colour())
      : video(config) {
    // A test that runs out of keys fails instead of hanging.
    keyboard.exhaustedLimit = 100;
    keyboard.onExhausted = [] { ADD_FAILURE() << "key script exhausted: the program kept waiting for keys"; };
  }

  void type(std::string_view script) { keyboard.push(keyScript(script)); }

  platform::VideoMemory video;
  platform::ScriptedKeyboard keyboard;
  platform::VirtualClock clock;
  platform::RecordingTone tone{&clock};
  std::vector<int> exits;
  textscreen::TextScreen screen{video, keyboard, clock, [this](int status) { exits.push_back(status); }};
};

}  // namespace testsupport
