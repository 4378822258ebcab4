#pragma once
// TRAMBIN's F7 to F10 screens headless: drives on image files and host folders, scripted keys,
// the virtual clock, the tone recorder, and the whole platform beneath the screens (file
// services, console teletype, the CHKDSK interpreter on the real fsck.fat).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "terminal/clock.h"
#include "system/command_interpreter.h"
#include "storage/drives.h"
#include "storage/file_services.h"
#include "terminal/keyboard.h"
#include "system/process.h"
#include "terminal/teletype.h"
#include "terminal/tone.h"
#include "terminal/video_memory.h"
#include "tests/support/fat_tools.h"
#include "tests/support/headless_machine.h"
#include "programhost/os_services.h"
#include "textscreen/text_screen.h"
#include "trambin/trambin.h"

namespace screenrig {

struct Entry {
  trambin::PathText path;
  trambin::NameText name;
  std::int32_t startCluster = 0;
  std::uint32_t size = 0;
  std::int32_t directoryFlag = 0;
  std::int32_t directorySector = 0;
};

// Hands the scripted keys on and keeps the screen as it was at every wait for a key, so a test
// can see what stood on the screen when the user answered (the checker's output, a prompt).
class SnapshotKeyboard : public platform::Keyboard {
 public:
  SnapshotKeyboard(platform::Keyboard& keys, std::function<std::string()> screen)
      : keys_(keys), screen_(std::move(screen)) {}
  std::optional<platform::BiosKey> poll() override { return keys_.poll(); }
  platform::BiosKey wait() override {
    snapshots.push_back(screen_());
    return keys_.wait();
  }
  void flush() override { keys_.flush(); }
  std::vector<std::string> snapshots;

 private:
  platform::Keyboard& keys_;
  std::function<std::string()> screen_;
};

class Rig {
 public:
  // mappings: "A=path" style drive mappings; currentDrive: the file services' current drive.
  explicit Rig(std::vector<platform::DriveMapping> mappings, char currentDrive = 'C',
               platform::DosVersion version = {});

  // Opens the drive, finds directory dirPath ("C:", "C:\SUB") and lists it in mode (0 deleted,
  // 1 live); returns the entry whose listed name is name ("?ILE.TXT"), or nullopt.
  std::optional<Entry> list(char letter, const std::string& dirPath, std::int32_t mode,
                            const std::string& name);
  // Queues keys (tests/support/screen_keys.h notation).
  void type(const std::string& script);

  std::string row(int r, int from = 1, int to = 80) const;
  std::string screenText() const;
  std::vector<platform::ToneRecord> tones() const { return tone.tones(); }

  fattools::TempDir dir;
  std::unique_ptr<platform::Drives> drives;
  platform::VideoMemory video;
  platform::ScriptedKeyboard keyboard;
  SnapshotKeyboard waits{keyboard, [this] { return screenText(); }};
  platform::VirtualClock clock;
  platform::RecordingTone tone{&clock};
  std::vector<int> exits;
  std::unique_ptr<testsupport::HeadlessMachine> machine;
  std::unique_ptr<disk::DiskAccess> disk;
  std::unique_ptr<trambin::Trambin> program;
};

// Row r (1-based) of a screen text as Rig::screenText gives it.
std::string rowOf(const std::string& screenText, int r);

platform::DriveMapping drive(char letter, const std::filesystem::path& path);
platform::DriveMapping noMedium(char letter);
// n bytes of text that differ from block to block, so a wrong cluster shows.
std::string contentOf(const std::string& tag, std::size_t n);
// A FAT16 image of sizeKb with clusters of clusterSectors sectors of 512 bytes.
std::filesystem::path makeImage(const fattools::TempDir& dir, const std::string& name,
                                std::uint32_t sizeKb, const std::vector<std::string>& options);

}  // namespace screenrig
