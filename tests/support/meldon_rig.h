#pragma once
// MELDON headless: FAT volumes made by mkfs.fat and mtools, loaded into memory as drives, the
// whole toolkit on in-memory backends, and a key script that can run checks between keys.
//
//   MeldonRig rig;
//   rig.format('A', 1440, {"-F", "12"});
//   rig.putBackup('A', "/TRAMBINA.FAT", bytes);     // mtools, on the image file
//   rig.load('A');                                    // every image becomes its drive in memory
//   rig.type("{Down}");  rig.check([&] { ... });  rig.type("{Esc}");
//   EXPECT_EQ(rig.run(), 0);
//   rig.save();                                       // back to the files for mtype / fsck.fat

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "meldon/meldon.h"
#include "storage/block_device.h"
#include "terminal/clock.h"
#include "storage/drives.h"
#include "storage/file_services.h"
#include "terminal/keyboard.h"
#include "terminal/tone.h"
#include "terminal/video_memory.h"
#include "tests/support/fat_tools.h"
#include "tests/support/headless_machine.h"

namespace meldontest {

// Keys with checks between them; an exhausted script answers Escape (and fails the test after
// a few hundred waits, so a program that ignores Escape cannot hang the run).
class CheckedKeyboard : public platform::Keyboard {
 public:
  void push(std::vector<platform::BiosKey> keys);
  void push(std::function<void()> check) { items_.emplace_back(std::move(check)); }
  std::size_t remaining() const { return items_.size(); }

  std::optional<platform::BiosKey> poll() override;
  // Only with lookAhead: otherwise each key counts as typed when the program reads it, so a
  // script's first key is never seen by the title's look for Escape.
  std::optional<platform::BiosKey> peek() override;
  platform::BiosKey wait() override;
  void flush() override {}
  bool lookAhead = false;

 private:
  std::deque<std::variant<platform::BiosKey, std::function<void()>>> items_;
  int exhausted_ = 0;
};

// The virtual clock, noting the message line each time the program waits (a pause or a tone):
// the messages a user would have seen, in order, each once.
class MessageClock : public platform::VirtualClock {
 public:
  explicit MessageClock(const platform::VideoMemory& video) : video_(video) {}
  void waitTicks(std::int32_t ticks) override;
  std::vector<std::string> messages;
  // The whole screen (text, attributes) when the program first waited: the title screen.
  std::string firstScreen, firstAttributes;

 private:
  const platform::VideoMemory& video_;
};

struct Tones {
  int errors = 0;  // 880 Hz
  int total = 0;
};

class MeldonRig {
 public:
  MeldonRig();
  ~MeldonRig();

  // mkfs.fat -C on the image file of letter.
  void format(char letter, std::uint32_t sizeKb, const std::vector<std::string>& options);
  // A file put into the image with mtools (attributes as mattrib flags, e.g. {"+r"}).
  void putFile(char letter, const std::string& dosPath, const std::vector<std::uint8_t>& bytes,
               const std::vector<std::string>& attributes = {});
  // The image's FAT copy 1, byte for byte (what BRIXEL saves).
  std::vector<std::uint8_t> fatCopy(char letter, std::uint32_t copy = 0) const;
  // A drive that exists without a medium.
  void noMedium(char letter) { noMedium_.push_back(letter); }
  // An image mapped as a drive that refuses every write.
  void readOnly(char letter) { readOnly_.push_back(letter); }
  // A file in a host folder mapped as drive letter (a drive without sectors).
  void putHostFile(char letter, const std::string& name, const std::vector<std::uint8_t>& bytes);
  std::filesystem::path hostFolder(char letter) const {
    return dir / ("host" + std::string(1, letter));
  }

  // Every image becomes its drive in memory, on a fresh headless machine with the current
  // drive set.
  void load(char current);
  // The drives' bytes back into the image files.
  void save();
  const std::filesystem::path& image(char letter) const { return images_.at(letter); }
  // mtype of a file, after the drives' bytes went back into the image files (so it can be
  // called from inside a check too).
  std::vector<std::uint8_t> fileOnImage(char letter, const std::string& dosPath);

  void type(std::string_view script);
  void check(std::function<void()> check) { keyboard.push(std::move(check)); }

  // Runs MELDON (load() first); returns its exit status.
  std::int32_t run();

  Tones tones() const;
  // Row text (UTF-8) and attributes of the screen, columns inclusive.
  std::string row(int r, int first = 1, int last = 80) const;
  std::string attributes(int r, int first = 1, int last = 80) const;
  std::uint8_t attributeAt(int r, int c) const { return video.attribute(r, c); }

  fattools::TempDir dir;
  std::map<char, std::filesystem::path> images_;
  std::map<char, std::vector<std::uint8_t>> volumes;
  std::vector<char> noMedium_;
  std::vector<char> readOnly_;
  std::vector<char> hostFolders_;

  platform::VideoMemory video;
  CheckedKeyboard keyboard;
  MessageClock clock{video};
  platform::RecordingTone tone{&clock};
  std::vector<int> exits;
  platform::Drives drives;
  std::unique_ptr<testsupport::HeadlessMachine> machine;
  platform::FileServices* files = nullptr;  // the machine's, once loaded
  std::unique_ptr<meldon::Meldon> program;
};

// 12-bit and 16-bit entry k of a table, read by hand.
std::uint32_t fat12Entry(const std::vector<std::uint8_t>& table, std::uint32_t k);
std::uint32_t fat16Entry(const std::vector<std::uint8_t>& table, std::uint32_t k);

}  // namespace meldontest
