#pragma once
// A FAT volume in memory with the whole stack on it: drive table, DOS file services and disk
// layer, plus a file of the same bytes for the FAT tools (mkfs.fat, mtools, fsck.fat).
//
//   DiskRig rig('A');
//   rig.format(1440, {"-F", "12"});        // mkfs.fat on the rig's image file
//   fattools::putFile(rig.image, "/A.TXT", "text");
//   rig.load();                            // the file's bytes become the in-memory drive A:
//   ... rig.disk->openDriveAndScanTree(...) ...
//   rig.save();                            // back to the file for mtype / fsck.fat -n
//
// The device's fault hook (rig.device->setTransferHook) makes chosen transfers fail.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "storage/block_device.h"
#include "storage/drives.h"
#include "storage/file_services.h"
#include "journal/journal_files.h"
#include "tests/support/fat_tools.h"

namespace diskrig {

// Boot-sector facts of a volume, read straight from its bytes.
struct VolumeFacts {
  std::uint32_t bytesPerSector = 0, sectorsPerCluster = 0, reservedSectors = 0, fatCount = 0,
                sectorsPerFat = 0, rootEntries = 0;
  std::uint32_t fatBytes() const { return bytesPerSector * sectorsPerFat; }
};
VolumeFacts factsOf(const std::vector<std::uint8_t>& volume);
// FAT copy k (0-based) of a volume.
std::vector<std::uint8_t> fatCopy(const std::vector<std::uint8_t>& volume, std::uint32_t k);

class DiskRig {
 public:
  explicit DiskRig(char letter = 'A');

  // mkfs.fat -C on the image file (removed first).
  fattools::ToolResult format(std::uint32_t sizeKb, const std::vector<std::string>& options = {});
  // The image file's bytes (or the given volume) become the drive, with a fresh drive table,
  // file services (clock fixed at 1993-05-17 12:00) and disk layer on it.
  void load();
  void load(std::vector<std::uint8_t> volume);
  // The drive's bytes back into the image file, for the FAT tools.
  void save();
  // save(), then fsck.fat -n on the file.
  fattools::ToolResult fsck();

  std::uint8_t letterByte() const { return static_cast<std::uint8_t>(letter); }
  // The claims read, then saveFatBackup sparing them: as BRIXEL saves a drive. True when saved.
  bool saveFat();
  // From now on (and across load) the drive is journalled into journalFiles, which a load keeps
  // as a restart keeps the journal folder.
  void useJournal();

  static constexpr const char* journalRoot = "/state/fatrescue/journals";

  char letter;
  fattools::TempDir dir;
  std::filesystem::path image;
  std::vector<std::uint8_t> bytes;
  platform::MemoryJournalFiles journalFiles;
  std::unique_ptr<platform::JournalStore> journal;
  std::unique_ptr<platform::MemoryDevice> device;
  std::unique_ptr<platform::Drives> drives;
  std::unique_ptr<platform::FileServices> files;
  std::unique_ptr<disk::DiskAccess> disk;
};

// A rig's drive scanned: its tree by path, and one directory's entries by name (the names as the
// listing shows them, "?" for a lost first character).
struct ScannedDrive {
  explicit ScannedDrive(DiskRig& r) : rig(r) { scan(); }
  // Opened again and scanned, as after a restore.
  void scan();
  std::map<std::string, int> list(const std::string& path, std::int32_t mode = 0);
  // The entry `shown` of path's deleted listing restored by `letter`: the status, 99 when the
  // listing does not hold it.
  std::int32_t restore(const std::string& path, const std::string& shown, char letter);

  DiskRig& rig;
  std::map<std::string, std::int32_t> tree;
  disk::EntryLists lists{64};
};

}  // namespace diskrig
