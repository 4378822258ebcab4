/*
 * Carries FAT volumes from image files into memory, runs the program on them with scripted keys
 * and lets tests look at the outcome. format and putFile change the image files, load reads those
 * into volumes and builds a new machine and program, and run then takes its keys from the queue
 * that type and check filled. save writes volumes back over the image files, so a change made to
 * an image after load is lost at the next save.
 */
#include "tests/support/meldon_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/support/screen_dump.h"
#include "tests/support/screen_keys.h"

namespace meldontest {

void CheckedKeyboard::push(std::vector<platform::BiosKey> keys) {
  for (const auto& key : keys) items_.emplace_back(key);
}

// Runs the checks queued ahead of the next key, then returns that key. Each item leaves the queue
// before it is used, so a check may itself queue more keys or checks.
std::optional<platform::BiosKey> CheckedKeyboard::poll() {
  while (!items_.empty()) {
    auto item = std::move(items_.front());
    items_.pop_front();
    if (auto* key = std::get_if<platform::BiosKey>(&item)) return *key;
    std::get<std::function<void()>>(item)();
  }
  return std::nullopt;
}

// A check at the front hides the key behind it: peek never runs checks, so they happen only when a
// key is read.
std::optional<platform::BiosKey> CheckedKeyboard::peek() {
  if (!lookAhead || items_.empty()) return std::nullopt;
  if (auto* key = std::get_if<platform::BiosKey>(&items_.front())) return *key;
  return std::nullopt;
}

platform::BiosKey CheckedKeyboard::wait() {
  if (auto key = poll()) return *key;
  // The count is never reset and the equality reports the failure just once. Escape is still
  // answered up to wait 2000, which gives the program a chance to end by itself before the abort.
  if (++exhausted_ == 200) ADD_FAILURE() << "key script exhausted: MELDON kept waiting for keys";
  if (exhausted_ > 2000) std::abort();
  return platform::keys::Escape;
}

void MessageClock::waitTicks(std::int32_t ticks) {
  std::string line = testsupport::rowText(video_, 2, 2, 79);
  if (messages.empty()) {
    firstScreen = testsupport::screenText(video_);
    firstAttributes = testsupport::screenAttributes(video_);
  }
  // Only a repeat of the line just before is dropped: A, A, B, A is kept as A, B, A.
  if (messages.empty() || messages.back() != line) messages.push_back(line);
  VirtualClock::waitTicks(ticks);
}

MeldonRig::MeldonRig() = default;
MeldonRig::~MeldonRig() = default;

void MeldonRig::format(char letter, std::uint32_t sizeKb, const std::vector<std::string>& options) {
  auto path = dir / (std::string(1, letter) + ".img");
  // mkfs.fat -C creates the image itself and refuses an existing file, so a letter can be
  // formatted again only after this.
  std::filesystem::remove(path);
  images_[letter] = path;
  auto result = fattools::mkfs(path, sizeKb, options);
  ASSERT_TRUE(result.ok()) << result.output;
}

void MeldonRig::putFile(char letter, const std::string& dosPath,
                        const std::vector<std::uint8_t>& bytes,
                        const std::vector<std::string>& attributes) {
  auto host = dir / "content";
  fattools::writeFile(host, bytes);
  auto copied = fattools::mcopyIn(images_.at(letter), host, dosPath);
  ASSERT_TRUE(copied.ok()) << copied.output;
  if (!attributes.empty()) {
    auto set = fattools::mattrib(images_.at(letter), dosPath, attributes);
    ASSERT_TRUE(set.ok()) << set.output;
  }
}

std::vector<std::uint8_t> MeldonRig::fatCopy(char letter, std::uint32_t copy) const {
  auto image = fattools::readFile(images_.at(letter));
  // Boot sector fields are little-endian: bytes 00 02 at offset 11 give 0 | 2 << 8 = 512.
  const std::uint32_t bytesPerSector = image[11] | (image[12] << 8);
  const std::uint32_t reserved = image[14] | (image[15] << 8);
  std::uint32_t sectorsPerFat = image[22] | (image[23] << 8);
  if (sectorsPerFat == 0)  // FAT32: the 32-bit field
    sectorsPerFat = image[36] | (image[37] << 8) | (image[38] << 16) |
                    (std::uint32_t{image[39]} << 24);
  // With 1 reserved sector, 9 sectors per FAT and 512-byte sectors, copy 1 starts at (1 + 9) * 512
  // = 5120 and ends before 9728.
  const std::size_t start = (reserved + copy * sectorsPerFat) * bytesPerSector;
  return {image.begin() + static_cast<std::ptrdiff_t>(start),
          image.begin() + static_cast<std::ptrdiff_t>(start + sectorsPerFat * bytesPerSector)};
}

void MeldonRig::load(char current) {
  // The program goes before the machine whose screen and os it was built on, and the machine
  // before the drives are unmapped.
  program.reset();
  files = nullptr;
  machine.reset();
  for (char letter : drives.letters()) drives.unmap(letter);
  for (const auto& [letter, path] : images_) {
    volumes[letter] = fattools::readFile(path);
    const bool writable = std::find(readOnly_.begin(), readOnly_.end(), letter) == readOnly_.end();
    drives.mapVolume(letter, std::make_unique<platform::MemoryDevice>(volumes[letter], writable));
  }
  for (char letter : noMedium_) drives.mapNoMedium(letter);
  for (char letter : hostFolders_) drives.mapHostFolder(letter, hostFolder(letter));
  testsupport::MachineParts parts{drives, keyboard, video, clock, tone,
                                  [this](int status) { exits.push_back(status); }};
  // A fixed time keeps the stamps of written files the same on every run.
  parts.timestamps = [] { return platform::makeDosTimestamp(1993, 2, 1, 12, 0, 0); };
  machine = std::make_unique<testsupport::HeadlessMachine>(std::move(parts));
  machine->setCurrent(current);
  files = &machine->files;
  program = std::make_unique<meldon::Meldon>(machine->screen, machine->os);
}

void MeldonRig::putHostFile(char letter, const std::string& name,
                            const std::vector<std::uint8_t>& bytes) {
  // The first file for a letter registers its folder, which load then maps as a drive.
  if (std::find(hostFolders_.begin(), hostFolders_.end(), letter) == hostFolders_.end()) {
    hostFolders_.push_back(letter);
    std::filesystem::create_directories(hostFolder(letter));
  }
  fattools::writeFile(hostFolder(letter) / name, bytes);
}

void MeldonRig::save() {
  // Before the first load volumes is empty and nothing is written.
  for (const auto& [letter, bytes] : volumes) fattools::writeFile(images_.at(letter), bytes);
}

std::vector<std::uint8_t> MeldonRig::fileOnImage(char letter, const std::string& dosPath) {
  save();
  auto result = fattools::mtype(images_.at(letter), dosPath);
  EXPECT_TRUE(result.ok()) << result.output;
  return {result.output.begin(), result.output.end()};
}

void MeldonRig::type(std::string_view script) { keyboard.push(testsupport::keyScript(script)); }

std::int32_t MeldonRig::run() { return program->run(); }

Tones MeldonRig::tones() const {
  Tones t;
  for (const auto& record : tone.tones()) {
    ++t.total;
    if (record.frequency == 880) ++t.errors;
  }
  return t;
}

std::string MeldonRig::row(int r, int first, int last) const {
  return testsupport::rowText(video, r, first, last);
}
std::string MeldonRig::attributes(int r, int first, int last) const {
  return testsupport::rowAttributes(video, r, first, last);
}

// Two entries share three bytes. With 03 40 00 at offset 3, entry 2 reads word 4003h and keeps the
// low 12 bits, 003h; entry 3 reads 0040h at offset 4 and shifts to 004h.
std::uint32_t fat12Entry(const std::vector<std::uint8_t>& table, std::uint32_t k) {
  const std::size_t at = k * 3 / 2;
  const std::uint32_t word = table[at] | (table[at + 1] << 8);
  return k % 2 == 0 ? word & 0xFFF : word >> 4;
}

std::uint32_t fat16Entry(const std::vector<std::uint8_t>& table, std::uint32_t k) {
  return table[2 * k] | (table[2 * k + 1] << 8);
}

}  // namespace meldontest
