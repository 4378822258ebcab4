#include "tests/fault_matrix/trambin_machine.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <limits>

#include "platform/cp437.h"

namespace faultmatrix {

namespace {
// Every run copies its volumes afresh; a FAT32 one (33 MB) lies above glibc's largest mmap
// threshold, so each copy would be mapped, faulted in page by page and unmapped again. Kept in
// the heap, the next run reuses the same memory: several times faster.
const bool heapKept = mallopt(M_MMAP_THRESHOLD, 256 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1;
}  // namespace

std::string Heard::row(int r, int from, int to) const {
  const std::string& all = rows.at(static_cast<std::size_t>(r - 1));
  // Rows are UTF-8: count code points, not bytes.
  std::string out;
  int column = 0;
  for (std::size_t i = 0; i < all.size();) {
    std::size_t n = 1;
    const auto lead = static_cast<unsigned char>(all[i]);
    if (lead >= 0xF0) n = 4;
    else if (lead >= 0xE0) n = 3;
    else if (lead >= 0xC0) n = 2;
    ++column;
    if (column >= from && column <= to) out += all.substr(i, n);
    i += n;
  }
  return out;
}

// The recording tone that also notes the screen and ends an injection window "until the tone".
class TrambinMachine::NotingTone : public platform::RecordingTone {
 public:
  NotingTone(TrambinMachine& machine) : RecordingTone(&machine.clock_), m_(machine) {}
  void sound(std::int32_t frequency, std::int32_t ticks) override {
    if (m_.armed_ || m_.done_) {
      Heard h{{frequency, ticks}, {}};
      for (int r = 1; r <= 25; ++r) {
        std::vector<std::uint8_t> bytes;
        for (int c = 1; c <= 80; ++c) bytes.push_back(m_.video_.character(r, c));
        h.rows.push_back(platform::cp437ToUtf8(bytes));
      }
      m_.heard.push_back(std::move(h));
      if (m_.armed_ && m_.untilTone_) m_.disarm();
    }
    RecordingTone::sound(frequency, ticks);
  }

 private:
  TrambinMachine& m_;
};

TrambinMachine::TrambinMachine(std::vector<MachineDrive> drives, char currentDrive, bool journalled) {
  for (auto& d : drives) {
    if (d.volume.empty()) {
      drives_.mapHostFolder(d.letter, d.folder);
      continue;
    }
    auto& bytes = volumes_[d.letter] = std::move(d.volume);
    auto& device = devices_[d.letter] = std::make_unique<platform::MemoryDevice>(bytes, !d.readOnly);
    drives_.mapVolume(d.letter, *device);
  }
  if (journalled) drives_.useJournal(journal_);
  drives_.addListener([this](const platform::DriveEvent&) { ++activity_; });
  keyboard_.activity = [this] { return video_.generation() + activity_ * 1000003u; };
  keyboard_.beforeKey = [this] {
    const std::size_t k = keysDelivered_++;
    if (injector_ && k == fromKey_) arm();
    else if (armed_ && k == untilKey_) disarm();
  };
  tone_ = std::make_unique<NotingTone>(*this);
  screen_ = std::make_unique<textscreen::TextScreen>(video_, keyboard_, clock_,
                                                     [this](int status) { exitStatus_ = status; });
  // A fixed clock: two runs of the same keys write the same bytes, whenever they run.
  files_ = std::make_unique<platform::FileServices>(
      drives_, [] { return platform::makeDosTimestamp(1993, 5, 17, 12, 0, 0); });
  files_->setCurrentDrive(currentDrive);
  console_ = std::make_unique<platform::VideoConsole>(video_);
  // No checker on the search path: what is checked is what TRAMBIN's write-back left, not what
  // fsck.fat's repair made of it.
  platform::CommandInterpreterOptions options;
  options.searchPath = dir_.path().string();
  options.temporaryFolder = dir_.path();
  commands_ = std::make_unique<platform::CommandInterpreter>(
      drives_, [](std::span<const std::uint8_t>) {}, [] { return platform::ConsoleInput{}; },
      options);
  process_ = std::make_unique<platform::Process>(std::span<const std::string>{},
                                                 [this](int status) { exitStatus_ = status; });
  os_ = std::make_unique<textscreen::OsServices>(textscreen::OsPlatform{
      drives_, *files_, clock_, *tone_, video_, *console_, *commands_, *process_});
  disk_ = std::make_unique<disk::DiskAccess>(drives_, *files_);
  program_ = std::make_unique<trambin::Trambin>(*disk_, *screen_, *os_);
}

TrambinMachine::~TrambinMachine() = default;

void TrambinMachine::injectDuring(faultplan::Injector& injector, std::size_t fromKey,
                                  std::size_t untilKey, bool untilTone) {
  injector_ = &injector;
  done_ = false;
  fromKey_ = fromKey;
  untilKey_ = untilKey;
  untilTone_ = untilTone;
}

void TrambinMachine::arm() {
  armed_ = true;
  for (auto& [letter, device] : devices_) device->setTransferHook(injector_->hook());
  journalFiles_.setHook(faultplan::journalHook(*injector_));
}

void TrambinMachine::disarm() {
  armed_ = false;
  done_ = true;
  journalFiles_.setHook({});
  // The bytes as the injector left them, copied only when a later write would change them (a
  // FAT32 volume is 33 MB, and most runs only read after the operation).
  disarmed_ = true;
  for (auto& [letter, device] : devices_)
    device->setTransferHook([this, l = letter](platform::TransferKind kind, std::uint64_t, std::size_t) {
      if (kind == platform::TransferKind::Write && !snapshots_.contains(l)) snapshots_[l] = volumes_.at(l);
      return std::numeric_limits<std::size_t>::max();
    });
}

int TrambinMachine::run(const std::vector<platform::BiosKey>& keys) {
  for (const auto& key : keys) keyboard_.push(key);
  const int status = program_->run();
  if (armed_) disarm();
  return exitStatus_.value_or(status);
}

const std::vector<std::uint8_t>& TrambinMachine::volume(char letter) const {
  const auto snapshot = snapshots_.find(letter);
  return disarmed_ && snapshot != snapshots_.end() ? snapshot->second : volumes_.at(letter);
}

std::filesystem::path TrambinMachine::image(char letter) {
  const auto path = dir_ / (std::string(1, letter) + ".img");
  fattools::writeFile(path, volume(letter));
  return path;
}

std::optional<platform::JournalState> TrambinMachine::newestJournal(char letter) {
  platform::JournalDevice* device = drives_.journalDevice(platform::Drives::letterToNumber(letter));
  if (!device) return std::nullopt;
  const auto entries = journal_.entries(device->journalIdentity().value_or(""));
  if (entries.empty()) return std::nullopt;
  std::string error;
  auto newest = journal_.read(entries.back().path, error);
  EXPECT_TRUE(newest) << error;
  return newest ? std::optional(newest->state) : std::nullopt;
}

}  // namespace faultmatrix
