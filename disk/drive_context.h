#pragma once
// DiskAccess: one open FAT12/FAT16 drive at a time, read straight from its sectors.
//
// The programs create one DiskAccess for their whole run on the drive table (platform::Drives)
// and use its public operations, which keep the argument conventions of the DOS design: every
// argument by reference, 32-bit signed integers, the status argument -1 on failure. Nothing is
// thrown and nothing is shown; the callers turn -1 into their messages.
//
//   openDriveAndScanTree   Closed -> TreeScanned       open a drive, load its FAT, list its tree
//   listDirectoryEntries   TreeScanned.. -> EntriesListed   deleted or live entries of one directory
//   getDriveParameters     TreeScanned..               the geometry of the open drive
//   closeDrive             any -> Closed               release the FAT
//   armFatBackup, restoreFatFromBackup   Closed      arm a FAT save; write a saved FAT back
//   restoreDeletedEntry     EntriesListed -> EntryRestored   undelete an entry in place
//   readEntryBlock          EntriesListed               one block of an entry's data
//   (the last four are described in disk/fat_backup.h and disk/entry_restore.h)
//
// The backup file is reached through the DOS file services: construct with them, or attach
// them (attachFileServices); without them every save and restore fails.
//
// A failed open or listing closes the drive. The callers own every list (DirectoryTree,
// EntryLists in disk/directory_walk.h, or spans of their own with the capacity as the count).
//
// Broken volumes: a boot sector whose bytes per sector is 0, above 8,192 or not a power of two,
// whose sectors per cluster or sectors per FAT is 0, or whose cluster exceeds 32,768 bytes fails
// the boot-sector read. FAT and directory reads that fail fail the operation or end the directory
// (see directory_walk.h); no walk can loop or run past a buffer.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "disk/deleted_entries.h"
#include "disk/directory_walk.h"
#include "disk/entry_restore.h"
#include "disk/fat_backup.h"
#include "disk/fat_table.h"
#include "disk/volume_claims.h"
#include "platform/cp437.h"
#include "platform/drives.h"
#include "platform/fat_layout.h"

namespace disk {

enum class DriveState : std::uint8_t { Closed = 0, TreeScanned = 1, EntriesListed = 2, EntryRestored = 3 };

struct DriveGeometry {
  std::uint16_t bytesPerSector = 0;
  std::uint8_t sectorsPerCluster = 0;
  std::uint16_t reservedSectors = 0;  // also the first sector of FAT copy 1
  std::uint8_t fatCount = 0;
  std::uint16_t rootEntries = 0;
  std::uint16_t totalSectors16 = 0;
  std::uint32_t totalSectors32 = 0;   // taken only when totalSectors16 is 0
  std::uint16_t sectorsPerFat = 0;
  std::uint16_t firstRootSector = 0;  // reservedSectors + fatCount * sectorsPerFat, kept to 16 bits
  std::uint16_t firstDataSector = 0;  // firstRootSector + rootEntries * 32 / bytesPerSector
  std::uint32_t fatBytes = 0;
  std::uint16_t fatPart1Sectors = 0;
  std::uint16_t fatPart2Sectors = 0;
  std::uint8_t fatType = 12;

  std::uint32_t clusterBytes() const { return std::uint32_t{bytesPerSector} * sectorsPerCluster; }
  // First sector of data cluster c, in 32 bits (wrapping as the design computes it).
  std::uint32_t firstSectorOf(std::uint32_t cluster) const {
    return (cluster - 2u) * sectorsPerCluster + firstDataSector;
  }
};

namespace bootsector = platform::bootsector;

inline constexpr std::uint32_t bootBufferBytes = 8192;
inline constexpr std::uint32_t maxClusterBytes = 32768;
inline constexpr int sectorStackSlots = 20;     // the root and 19 levels below it
inline constexpr int directoryPathBytes = 80;   // 79 characters and a terminator

// The disk layer's record: one for the whole run, not re-created per drive.
struct DriveContext {
  std::uint8_t driveLetter = 'A';
  std::uint8_t driveNumber = 0;
  DriveState state = DriveState::Closed;
  bool failed = false;
  std::uint8_t dosMajor = 0;
  std::uint8_t dosMinor = 0;
  DriveGeometry geometry;

  FatTable fat;

  FatBackupFields backup;

  // Directory walk: the path being walked ("C:\DOS\", NUL-terminated, at most 79 characters),
  // per level the sector of the chunk being examined and the directory's first sector (slot 0
  // is the root or the listed directory), the listing mode and the list counters.
  std::array<std::uint8_t, directoryPathBytes> directoryPath{};
  std::size_t pathLength = 0;
  std::array<std::uint32_t, sectorStackSlots> sectorStack{};
  std::array<std::uint32_t, sectorStackSlots> levelFirstSector{};
  std::uint8_t mode = 0;
  std::uint16_t listed = 0;
  std::uint16_t remaining = 0;

  // Worked out at the first need after the drive is opened, forgotten when a write changes the table.
  VolumeClaims claims;
};

class DiskAccess {
 public:
  explicit DiskAccess(platform::Drives& drives) : drives_(drives) {}
  // With the file services that reach the backup file TRAMBIN<d>.FAT (see attachFileServices).
  DiskAccess(platform::Drives& drives, platform::FileServices& files) : drives_(drives) {
    context_.backup.fileServices = &files;
  }
  DiskAccess(const DiskAccess&) = delete;
  DiskAccess& operator=(const DiskAccess&) = delete;

  // ---- public operations ----

  // Opens the drive of letter (first character, either case), loads FAT copy 1 (writing the
  // backup file when a save is armed) and lists every live directory: paths[k] ("C:",
  // "C:\DOS\UTIL", blank-filled, cut to 50) and sectors[k] (first sector) in depth-first
  // pre-order. count: in the capacity (low 16 bits, further cut to the lists' sizes); out the
  // number listed, or -1 (the drive is then closed; elements written stay). Full lists are no
  // failure. Requires Closed.
  void openDriveAndScanTree(const std::uint8_t& letter, std::span<platform::FixedText<50>> paths,
                            std::span<std::int32_t> sectors, std::int32_t& count);
  void openDriveAndScanTree(const std::uint8_t& letter, DirectoryTree& tree, std::int32_t& count);

  // Lists the entries of the directory starting at firstSector: deleted ones (mode, low 8 bits,
  // 0) or live ones (any other mode); entries with start cluster 0 never. count: in the capacity,
  // out the number listed or -1 (the drive is then closed). Requires TreeScanned, EntriesListed
  // or EntryRestored; afterwards EntriesListed.
  void listDirectoryEntries(const std::int32_t& mode, const std::int32_t& firstSector,
                            std::int32_t& count, std::span<platform::FixedText<12>> names,
                            std::span<platform::FixedText<6>> attributes, std::span<std::int32_t> dates,
                            std::span<std::int32_t> times, std::span<std::uint32_t> sizes,
                            std::span<std::int32_t> startClusters, std::span<std::int32_t> startSectors,
                            std::span<std::int32_t> chunkSectors, std::span<std::int32_t> offsets,
                            std::span<std::int32_t> startStates);
  void listDirectoryEntries(const std::int32_t& mode, const std::int32_t& firstSector,
                            std::int32_t& count, EntryLists& lists);

  // The open drive's facts. On a closed drive firstDataSector receives -1 and nothing else is
  // written.
  void getDriveParameters(std::int32_t& dosMajor, std::int32_t& dosMinor, std::int32_t& bytesPerSector,
                          std::int32_t& sectorsPerCluster, std::int32_t& totalSectors,
                          std::int32_t& fatCount, std::int32_t& fatType, std::int32_t& sectorsPerFat,
                          std::int32_t& fatBytes, std::int32_t& reservedSectors,
                          std::int32_t& firstRootSector, std::int32_t& rootEntries,
                          std::int32_t& firstDataSector);

  // Releases the FAT and sets Closed; does not disarm a pending backup save.
  void closeDrive();

  // Every deleted entry of the open drive with the free clusters of the held FAT, for the claims
  // (disk/deleted_entries.h). status: the number gathered, or -1 on a closed drive or when memory
  // is short. Leaves the state as it is.
  void gatherDeletedEntries(DeletedEntries& out, std::int32_t& status);

  // claimed[c] != 0 when cluster c lies in the chain that a deleted entry of the open drive
  // claims (the clusters a write should spare). status: the number of such clusters, or -1 on a
  // closed drive.
  void claimedClusters(std::vector<std::uint8_t>& claimed, std::int32_t& status);

  // ---- the backup file (disk/fat_backup.h) and the entry restore (disk/entry_restore.h) ----

  void armFatBackup(const std::uint8_t& letter, std::int32_t& status) { disk::armFatBackup(*this, letter, status); }
  void restoreFatFromBackup(const std::uint8_t& letter, std::int32_t& status) {
    disk::restoreFatFromBackup(*this, letter, status);
  }
  void restoreDeletedEntry(const std::uint8_t& letter, const std::int32_t& chunkSector, const std::int32_t& offset,
                           std::int32_t& status) {
    disk::restoreDeletedEntry(*this, letter, chunkSector, offset, status);
  }
  void readEntryBlock(std::int32_t& cluster, std::span<std::uint8_t> buffer, std::int32_t& blockNumber,
                      const std::int32_t& blockLength) {
    disk::readEntryBlock(*this, cluster, buffer, blockNumber, blockLength);
  }

  // ---- steps, for the disk layer's own files (fat_backup, entry_restore) ----

  DriveContext& context() { return context_; }
  const DriveContext& context() const { return context_; }
  platform::Drives& drives() { return drives_; }

  void selectDrive(const std::uint8_t& letter);
  void readBootSector();
  void decideFatType();
  // count sectors from first; the packet form when totalSectors16 is 0, else the classic form.
  bool readSectors(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> buffer);
  bool writeSectors(std::uint32_t first, std::uint32_t count, std::span<const std::uint8_t> buffer);
  void resetDisk();
  void loadFat();
  void reloadFat();
  FatEntry getFatEntry(std::uint32_t cluster) const { return context_.fat.get(cluster); }
  bool setFatEntry(std::uint32_t cluster, std::uint16_t value) { return context_.fat.set(cluster, value); }
  void releaseFat() { context_.fat.release(); }
  // The claims of the open drive, worked out on first use (empty when the gathering fails).
  const VolumeClaims& volumeClaims();
  void forgetClaims() { context_.claims.forget(); }

  // A work buffer of bytes, as DOS's memory service gives one: false when the request exceeds
  // 65,535 paragraphs of 16 bytes (or memory is short).
  static bool obtainBuffer(std::vector<std::uint8_t>& buffer, std::uint32_t bytes);
  // The same for a buffer whose bytes are all read before they are looked at: not cleared first.
  static bool obtainBuffer(std::unique_ptr<std::uint8_t[]>& buffer, std::uint32_t bytes);

 private:
  struct TreeOutput;
  struct EntryOutput;

  bool readFatCopy(std::uint32_t firstSector);
  bool readChunk(std::uint32_t sector, std::span<std::uint8_t> buffer);
  bool nextDirectoryChunk(int level, std::span<std::uint8_t> buffer);
  bool beginsWithItsDotEntry(std::uint32_t cluster);
  void rateByClaims(std::size_t count, std::span<const std::int32_t> chunkSectors,
                    std::span<const std::int32_t> offsets, std::span<std::int32_t> startStates);
  std::uint32_t chunkLimit(std::uint32_t sector) const;
  void walkDirectoryTree(int level, TreeOutput& out);
  void emitTreeEntry(int level, TreeOutput& out);
  template <bool deleted>
  bool listChunk(std::span<const std::uint8_t> chunk, std::size_t capacity, EntryOutput& out);
  template <bool deleted>
  void emitDirectoryEntry(std::span<const std::uint8_t> entry, std::uint32_t chunkSector,
                          std::uint32_t offset, EntryOutput& out);

  platform::Drives& drives_;
  DriveContext context_;
};

// The values of getDriveParameters in one record; on a closed drive all 0 but
// firstDataSector, -1.
struct DriveParameters {
  std::int32_t dosMajor = 0, dosMinor = 0, bytesPerSector = 0, sectorsPerCluster = 0,
               totalSectors = 0, fatCount = 0, fatType = 0, sectorsPerFat = 0, fatBytes = 0,
               reservedSectors = 0, firstRootSector = 0, rootEntries = 0, firstDataSector = 0;
};
DriveParameters driveParameters(DiskAccess& disk);

}  // namespace disk
