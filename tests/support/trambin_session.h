#pragma once
// A headless TRAMBIN: drives from image files, scripted keys, the virtual clock and the tone
// recorder; run() plays the script to its end (the keyboard then answers Escape).

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "terminal/clock.h"
#include "platform/cp437.h"
#include "storage/drives.h"
#include "terminal/keyboard.h"
#include "terminal/tone.h"
#include "terminal/video_memory.h"
#include "tests/support/headless_machine.h"
#include "trambin/trambin.h"

namespace trambintest {

// Keys as a user types them: each when the program waits for a key, or, when the program sits
// in a poll loop doing nothing (two polls with no drawing and no disk access between them), at
// that poll (three polls in a row with nothing drawn or read between them). A key marked ahead is typed while the program works: the next poll takes it.
// When the script has run out every wait gets Escape; after 100 of them the test fails.
class TypistKeyboard : public platform::Keyboard {
 public:
  struct Key {
    platform::BiosKey key;
    bool ahead = false;
  };
  std::function<std::uint64_t()> activity;
  std::function<void()> beforeKey;  // called as each key is delivered
  // Called where the program shows the screen between key waits: at each timed wait (it takes a
  // key only if one is waiting; with keysAtTimedWait the next key is typed there, as soon as the
  // screen shows) and at each show.
  std::function<void()> atTimedWait;
  bool keysAtTimedWait = false;
  void push(platform::BiosKey key, bool ahead = false) { script_.push_back({key, ahead}); }
  std::size_t remaining() const { return script_.size(); }
  int exhaustedWaits() const { return exhausted_; }

  std::optional<platform::BiosKey> poll() override;
  platform::BiosKey wait() override;
  std::optional<platform::BiosKey> waitFor(int timeoutMs) override;
  void show() override {
    if (atTimedWait) atTimedWait();
  }
  void flush() override {}

 private:
  std::deque<Key> script_;
  std::optional<std::uint64_t> lastEmptyPoll_;
  int quietPolls_ = 0;
  int exhausted_ = 0;
};

// The shown screen at one moment.
struct ScreenShot {
  std::vector<std::uint8_t> cells;  // 25 rows of 160 bytes
  std::string text(int row, int from = 1, int to = 80) const;
  std::uint8_t attribute(int row, int column) const {
    return cells[static_cast<std::size_t>((row - 1) * 160 + (column - 1) * 2 + 1)];
  }
};

struct SessionOptions {
  std::vector<platform::DriveMapping> drives;  // "A=path", ...
  char currentDrive = 'A';
  std::string currentDirectory;  // without drive and leading backslash
  bool mono = false;
};

class Session {
 public:
  explicit Session(SessionOptions options);

  // Runs the program with these keys; returns the exit status.
  int run(const std::vector<platform::BiosKey>& keys);
  // A key typed ahead, while the program works (before run()).
  void typeAhead(platform::BiosKey key) { keyboard.push(key, true); }

  // Row text of columns from..to (1-based, inclusive) as UTF-8.
  std::string text(int row, int from = 1, int to = 80) const;
  std::uint8_t attribute(int row, int column) const { return video.attribute(row, column); }
  // The row (4..22) whose columns 2-13 hold name, or 0.
  int rowOf(const std::string& name) const;

  // The screen as it was when the last key was delivered (the final Escape).
  const ScreenShot& lastScreen() const { return shots.back(); }
  std::vector<ScreenShot> shots;

  // Sectors read from the drives since the last call (tells whether a key reloaded anything).
  std::uint64_t takeReads();

  std::unique_ptr<platform::Drives> drives;
  platform::VideoMemory video;
  TypistKeyboard keyboard;
  platform::VirtualClock clock;
  platform::RecordingTone tone;
  std::optional<int> exitStatus;  // set by the toolkit's exit (Ctrl-C)
  std::unique_ptr<testsupport::HeadlessMachine> machine;
  std::unique_ptr<disk::DiskAccess> disk;
  std::unique_ptr<trambin::Trambin> program;

 private:
  std::uint64_t reads_ = 0;
  std::uint64_t activity_ = 0;
};

platform::DriveMapping drive(char letter, const std::filesystem::path& image);
platform::BiosKey letter(char c);
std::vector<platform::BiosKey> repeat(platform::BiosKey key, int times);

// A fixed test text of n bytes (distinct per name, so a wrong cluster shows).
std::string contentOf(const std::string& name, std::size_t n);

}  // namespace trambintest
