/*
 * Builds the headless program for the screen tests and gives them helpers to make images, find a
 * directory entry and read the screen. A test queues its keys first and then calls a screen, which
 * runs to its end on those keys; afterwards the test reads the video memory, or the snapshots
 * taken at each wait for a key.
 */
#include "tests/trambin_screens/screen_rig.h"

#include <gtest/gtest.h>

#include "platform/cp437.h"
#include "terminal/pty_session.h"
#include "tests/support/screen_keys.h"

namespace screenrig {

Rig::Rig(std::vector<platform::DriveMapping> mappings, char currentDrive, platform::DosVersion version) {
  std::string error;
  drives = platform::Drives::open(mappings, version, error);
  if (!drives) {
    ADD_FAILURE() << error;
    // ADD_FAILURE does not stop the constructor, so an empty set of drives keeps the dereferences
    // below valid.
    drives = std::make_unique<platform::Drives>();
  }
  keyboard.exhaustedLimit = 50;
  keyboard.onExhausted = [] { ADD_FAILURE() << "the screen kept waiting after the key script"; };
  // The machine gets its keys through waits, not straight from keyboard; otherwise no snapshots
  // would be recorded.
  machine = std::make_unique<testsupport::HeadlessMachine>(testsupport::MachineParts{
      *drives, waits, video, clock, tone, [this](int status) { exits.push_back(status); },
      platform::keyboardSource(waits)});
  machine->setCurrent(currentDrive);
  disk = std::make_unique<disk::DiskAccess>(*drives, machine->files);
  program = std::make_unique<trambin::Trambin>(*disk, machine->screen, machine->os);
}

// Leaves the drive open on return, so callers that go on to a dialog close it first. A name that
// matches nothing still runs the whole scan, which tests use as the rescan after a save.
std::optional<Entry> Rig::list(char letter, const std::string& dirPath, std::int32_t mode,
                               const std::string& name) {
  disk->closeDrive();
  disk::DirectoryTree tree;
  std::int32_t count = tree.capacity();
  const auto l = static_cast<std::uint8_t>(letter);
  disk->openDriveAndScanTree(l, tree, count);
  if (count < 1) return std::nullopt;
  trambin::PathText wanted;
  wanted.assign(std::span(reinterpret_cast<const std::uint8_t*>(dirPath.data()), dirPath.size()));
  for (std::int32_t d = 0; d < count; ++d) {
    if (!(tree.paths[static_cast<std::size_t>(d)] == wanted)) continue;
    disk::EntryLists lists;
    std::int32_t n = lists.capacity();
    const std::int32_t sector = tree.sectors[static_cast<std::size_t>(d)];
    disk->listDirectoryEntries(mode, sector, n, lists);
    for (std::int32_t k = 0; k < n; ++k) {
      const auto& listed = lists.names[static_cast<std::size_t>(k)];
      std::string shown = platform::cp437ToUtf8(listed.span());
      // Listed names are padded with blanks. For an all-blank name find_last_not_of gives npos,
      // and npos + 1 is 0, so everything is erased.
      shown.erase(shown.find_last_not_of(' ') + 1);
      if (shown != name) continue;
      Entry e;
      e.path = wanted;
      e.name = listed;
      e.startCluster = lists.startClusters[static_cast<std::size_t>(k)];
      e.size = lists.sizes[static_cast<std::size_t>(k)];
      e.directoryFlag = lists.attributes[static_cast<std::size_t>(k)][1] == 'D' ? 2 : 0;
      e.directorySector = sector;
      return e;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

void Rig::type(const std::string& script) { keyboard.push(testsupport::keyScript(script)); }

// Columns count from 1 and to is included. The result is UTF-8, where a frame character takes
// several bytes, so byte offsets equal columns only in plain ASCII rows.
std::string Rig::row(int r, int from, int to) const {
  std::vector<std::uint8_t> bytes;
  for (int c = from; c <= to; ++c) bytes.push_back(video.character(r, c));
  return platform::cp437ToUtf8(bytes);
}

std::string Rig::screenText() const {
  std::string all;
  for (int r = 1; r <= 25; ++r) all += row(r) + "\n";
  return all;
}

std::string rowOf(const std::string& screenText, int r) {
  std::size_t at = 0;
  for (int row = 1; row < r && at != std::string::npos; ++row) {
    at = screenText.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  // A row past the end gives an empty string.
  if (at == std::string::npos) return {};
  return screenText.substr(at, screenText.find('\n', at) - at);
}

platform::DriveMapping drive(char letter, const std::filesystem::path& path) {
  platform::DriveMapping mapping;
  mapping.letter = letter;
  mapping.path = path.string();
  return mapping;
}

platform::DriveMapping noMedium(char letter) {
  platform::DriveMapping mapping;
  mapping.letter = letter;
  return mapping;
}

std::string contentOf(const std::string& tag, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += tag + "-" + std::to_string(i) + " ";
  // Cuts the last piece to reach exactly n bytes: tag "in" with n = 7 gives "in-0 in".
  s.resize(n);
  return s;
}

std::filesystem::path makeImage(const fattools::TempDir& dir, const std::string& name,
                                std::uint32_t sizeKb, const std::vector<std::string>& options) {
  const auto image = dir / name;
  const auto made = fattools::mkfs(image, sizeKb, options);
  // ASSERT_TRUE needs a void function, so a failed mkfs is recorded and the path is still
  // returned.
  EXPECT_TRUE(made.ok()) << made.output;
  return image;
}

}  // namespace screenrig
