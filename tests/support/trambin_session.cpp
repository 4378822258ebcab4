/*
 * Plays a key script into a headless program and records what the screen shows at each key. The
 * keyboard decides when a key is due by watching an activity number that Session derives from
 * screen changes and drive events; if the number stays the same over several polls, the program
 * counts as idle. Session builds the drives, machine, disk access and program in that order,
 * because each one uses those before it. run() then queues the keys and returns once the program
 * ends.
 */
#include "tests/support/trambin_session.h"

#include <gtest/gtest.h>

namespace trambintest {

std::optional<platform::BiosKey> TypistKeyboard::poll() {
  const std::uint64_t now = activity ? activity() : 0;
  // The first poll at a given activity value counts 0, the second 1, the third 2, so the third
  // poll in a row without activity is the idle one.
  quietPolls_ = lastEmptyPoll_ && *lastEmptyPoll_ == now ? quietPolls_ + 1 : 0;
  // A working program polls at most twice between two steps that draw or read the disk.
  const bool idle = quietPolls_ >= 2;
  if (script_.empty() && idle) return wait();  // an idle program gets its Escape too
  if (script_.empty() || (!script_.front().ahead && !idle)) {
    lastEmptyPoll_ = now;
    return std::nullopt;
  }
  // Forgetting the last poll means the next ordinary key again needs three quiet polls.
  lastEmptyPoll_.reset();
  quietPolls_ = 0;
  if (beforeKey) beforeKey();
  const platform::BiosKey key = script_.front().key;
  script_.pop_front();
  return key;
}

platform::BiosKey TypistKeyboard::wait() {
  lastEmptyPoll_.reset();
  quietPolls_ = 0;
  if (script_.empty()) {
    // A failure alone would not stop a program that loops on waits, so the 101st wait without a
    // key ends the process.
    if (++exhausted_ > 100) {
      ADD_FAILURE() << "the program keeps waiting after the script ended";
      std::abort();
    }
    if (beforeKey) beforeKey();
    return platform::keys::Escape;
  }
  if (beforeKey) beforeKey();
  const platform::BiosKey key = script_.front().key;
  script_.pop_front();
  return key;
}

std::optional<platform::BiosKey> TypistKeyboard::waitFor(int) {
  if (atTimedWait) atTimedWait();
  // wait() hands over the key at once, without the idle test that poll() makes.
  if (keysAtTimedWait && !script_.empty()) return wait();
  return poll();
}

std::string ScreenShot::text(int row, int from, int to) const {
  std::vector<std::uint8_t> bytes;
  // A cell is a character byte and an attribute byte: row 2, column 3 is at 160 + 4 = 164.
  for (int c = from; c <= to; ++c) bytes.push_back(cells[static_cast<std::size_t>((row - 1) * 160 + (c - 1) * 2)]);
  return platform::cp437ToUtf8(bytes);
}

Session::Session(SessionOptions options)
    : video(options.mono ? platform::VideoConfig::monochrome() : platform::VideoConfig::colour()),
      tone(&clock) {
  std::string error;
  drives = platform::Drives::open(options.drives, platform::DosVersion{}, error);
  if (!drives) {
    ADD_FAILURE() << error;
    // An empty set of drives lets the rest of the constructor dereference the pointer after a
    // failed open.
    drives = std::make_unique<platform::Drives>();
  }
  drives->addListener([this](const platform::DriveEvent& event) {
    ++activity_;
    if (event.kind == platform::DriveEventKind::SectorsRead) ++reads_;
  });
  // The large factor weighs a drive event far more than a single screen change, so the two do not
  // cancel out in the sum.
  keyboard.activity = [this] { return video.generation() + activity_ * 1000003u; };
  // Runs before the key is handed over, so the shot shows the screen the key was typed at.
  keyboard.beforeKey = [this] {
    auto shown = video.shownBytes();
    shots.push_back({std::vector<std::uint8_t>(shown.begin(), shown.begin() + 25 * 160)});
  };
  machine = std::make_unique<testsupport::HeadlessMachine>(testsupport::MachineParts{
      *drives, keyboard, video, clock, tone, [this](int status) { exitStatus = status; }});
  machine->setCurrent(options.currentDrive, options.currentDirectory);
  disk = std::make_unique<disk::DiskAccess>(*drives, machine->files);
  program = std::make_unique<trambin::Trambin>(*disk, machine->screen, machine->os);
}

int Session::run(const std::vector<platform::BiosKey>& keys) {
  for (const auto& key : keys) keyboard.push(key);
  const int status = program->run();
  // One wait past the script is normal: its Escape is what ends the program.
  EXPECT_LE(keyboard.exhaustedWaits(), 1) << "the program did not end on Escape";
  // A status passed to the machine's exit callback takes precedence over the one run() returned.
  return exitStatus.value_or(status);
}

std::string Session::text(int row, int from, int to) const {
  std::vector<std::uint8_t> bytes;
  for (int c = from; c <= to; ++c) bytes.push_back(video.character(row, c));
  return platform::cp437ToUtf8(bytes);
}

int Session::rowOf(const std::string& name) const {
  std::string padded = name;
  // Padding makes the comparison exact: "A.TXT" does not match a row showing "A.TXT2". Names
  // longer than 12 characters are cut.
  padded.resize(12, ' ');
  for (int row = 4; row <= 22; ++row)
    if (text(row, 2, 13) == padded) return row;
  return 0;
}

std::uint64_t Session::takeReads() {
  const std::uint64_t n = reads_;
  reads_ = 0;
  return n;
}

platform::DriveMapping drive(char letter, const std::filesystem::path& image) {
  platform::DriveMapping mapping;
  mapping.letter = letter;
  mapping.path = image.string();
  return mapping;
}

platform::BiosKey letter(char c) { return platform::keys::character(static_cast<std::uint8_t>(c)); }

std::vector<platform::BiosKey> repeat(platform::BiosKey key, int times) {
  return std::vector<platform::BiosKey>(static_cast<std::size_t>(times), key);
}

std::string contentOf(const std::string& name, std::size_t n) {
  std::string s;
  // For the name "A" the text runs "A:0", "A:1" and so on, one per line, and is then cut to
  // exactly n bytes.
  for (std::size_t i = 0; s.size() < n; ++i) s += name + ":" + std::to_string(i) + "\n";
  s.resize(n);
  return s;
}

}  // namespace trambintest
