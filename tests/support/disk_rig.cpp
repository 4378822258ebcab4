/*
 * The vector `bytes` is the drive's content: load builds the device, drive table, file services
 * and disk layer over it, and save writes it to the image file where the FAT tools can see it.
 * Changes made by those tools reach the drive only through another load. ScannedDrive works on a
 * loaded rig and keeps the last tree and listing, whose indices its restore uses.
 */
#include "tests/support/disk_rig.h"

#include <gtest/gtest.h>

#include "disk/claimed_clusters.h"


namespace diskrig {

namespace {
// Reads low byte first, so 00 02 gives 512; at() throws if the volume is too short.
std::uint32_t load16(const std::vector<std::uint8_t>& b, std::size_t at) { return b.at(at) | (b.at(at + 1) << 8); }
}  // namespace

VolumeFacts factsOf(const std::vector<std::uint8_t>& v) {
  VolumeFacts f;
  f.bytesPerSector = load16(v, 11);
  f.sectorsPerCluster = v.at(13);
  f.reservedSectors = load16(v, 14);
  f.fatCount = v.at(16);
  f.rootEntries = load16(v, 17);
  f.sectorsPerFat = load16(v, 22);
  if (f.sectorsPerFat == 0) f.sectorsPerFat = load16(v, 36) | load16(v, 38) << 16;  // FAT32
  return f;
}

// On a 1.44 MB floppy with one reserved sector and nine sectors per FAT, copy 1 starts at (1 + 9)
// * 512 = 5,120 and is 4,608 bytes long. k must be below fatCount.
std::vector<std::uint8_t> fatCopy(const std::vector<std::uint8_t>& volume, std::uint32_t k) {
  VolumeFacts f = factsOf(volume);
  std::size_t first = std::size_t{f.reservedSectors + k * f.sectorsPerFat} * f.bytesPerSector;
  return {volume.begin() + first, volume.begin() + first + f.fatBytes()};
}

DiskRig::DiskRig(char l) : letter(l), image(dir / "volume.img") {}

fattools::ToolResult DiskRig::format(std::uint32_t sizeKb, const std::vector<std::string>& options) {
  std::filesystem::remove(image);
  return fattools::mkfs(image, sizeKb, options);
}

void DiskRig::load() { load(fattools::readFile(image)); }

void DiskRig::load(std::vector<std::uint8_t> volume) {
  // Torn down from the top layer to the bottom, as each is built on the ones below it, and before
  // `bytes` is replaced.
  disk.reset();
  files.reset();
  drives.reset();
  device.reset();
  bytes = std::move(volume);
  device = std::make_unique<platform::MemoryDevice>(bytes);
  drives = std::make_unique<platform::Drives>();
  drives->mapVolume(letter, *device);
  if (journal) drives->useJournal(*journal);
  files = std::make_unique<platform::FileServices>(
      *drives, [] { return platform::makeDosTimestamp(1993, 5, 17, 12, 0, 0); });
  disk = std::make_unique<disk::DiskAccess>(*drives, *files);
}

void DiskRig::save() { fattools::writeFile(image, bytes); }

fattools::ToolResult DiskRig::fsck() {
  save();
  return fattools::fsckCheck(image);
}

// The drive is closed before its claims are read. Without claims nothing is saved, since there
// would be no map of the clusters to spare.
bool DiskRig::saveFat() {
  std::uint8_t l = letterByte();
  std::int32_t status = 0;
  disk->closeDrive();
  const std::optional<disk::ClaimedClusters> claimed = disk::readClaimedClusters(*disk, l);
  if (!claimed) return false;
  std::vector<std::uint32_t> taken;
  disk->saveFatBackup(l, claimed->map, status, taken);
  return status == 0;
}

// Needs a load first, because drives is null until then. The store is made once; a later call
// attaches the same one again.
void DiskRig::useJournal() {
  if (!journal) journal = std::make_unique<platform::JournalStore>(journalFiles, journalRoot);
  drives->useJournal(*journal);
}

namespace {

std::string trimmed(std::span<const std::uint8_t> bytes) {
  std::string s(bytes.begin(), bytes.end());
  // For a string of spaces alone, npos + 1 wraps to 0 and the result is empty.
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

}  // namespace

void ScannedDrive::scan() {
  rig.disk->closeDrive();
  disk::DirectoryTree t(32);
  std::uint8_t l = rig.letterByte();
  std::int32_t count = t.capacity();
  rig.disk->openDriveAndScanTree(l, t, count);
  if (count < 1) ADD_FAILURE() << "drive " << rig.letter << ": not scanned";
  tree.clear();
  for (int k = 0; k < count; ++k) tree[trimmed(t.paths[k].bytes)] = t.sectors[k];
}

// The values are indices into `lists` and hold only until the next call. Of two entries shown
// under the same name the later one wins; an unknown path throws.
std::map<std::string, int> ScannedDrive::list(const std::string& path, std::int32_t mode) {
  lists = disk::EntryLists(64);
  std::int32_t count = lists.capacity();
  rig.disk->listDirectoryEntries(mode, tree.at(path), count, lists);
  std::map<std::string, int> at;
  for (int k = 0; k < count; ++k) at[trimmed(lists.names[k].bytes)] = k;
  return at;
}

std::int32_t ScannedDrive::restore(const std::string& path, const std::string& shown, char letter) {
  auto at = list(path);
  if (!at.contains(shown)) return 99;
  const int k = at.at(shown);
  std::uint8_t l = static_cast<std::uint8_t>(letter);
  // Starts at 99 so that a call that sets no status is not taken for success.
  std::int32_t status = 99;
  rig.disk->restoreDeletedEntry(l, lists.chunkSectors[k], lists.offsets[k], status);
  return status;
}

}  // namespace diskrig
