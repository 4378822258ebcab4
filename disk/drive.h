#pragma once
#ifndef FATRESCUE_DISK_LAYER
#error "a header of the disk layer's own; the programs and tests include disk/disk_access.h"
#endif
// The disk layer's own side of DiskAccess (disk/disk_access.h): the drive context, its
// geometry and the steps the operations are made of. Only disk/*.cpp include this header.

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "disk/disk_access.h"
#include "disk/entry_restore.h"
#include "disk/fat_backup.h"
#include "disk/fat_table.h"
#include "claims/guess_log.h"
#include "disk/volume_claims.h"
#include "platform/cp437.h"
#include "storage/drives.h"
#include "storage/fat_layout.h"

namespace disk {

struct DriveGeometry {
  std::uint16_t bytesPerSector = 0;
  std::uint8_t sectorsPerCluster = 0;
  std::uint16_t reservedSectors = 0;  // also the first sector of FAT copy 1
  std::uint8_t fatCount = 0;
  std::uint16_t rootEntries = 0;      // of the fixed root region; 0 on FAT32
  std::uint16_t totalSectors16 = 0;
  std::uint32_t totalSectors32 = 0;   // taken only when totalSectors16 is 0
  std::uint32_t sectorsPerFat = 0;    // the 16-bit field; on FAT32 the 32-bit one
  // FAT12/16: reservedSectors + fatCount * sectorsPerFat, kept to 16 bits. FAT32: the first
  // sector of the root's first cluster (the root's identity, as a subdirectory's).
  std::uint32_t firstRootSector = 0;
  // FAT12/16: firstRootSector + rootEntries * 32 / bytesPerSector, kept to 16 bits.
  std::uint32_t firstDataSector = 0;
  std::uint32_t fatBytes = 0;
  std::uint32_t fatPart1Sectors = 0;
  std::uint32_t fatPart2Sectors = 0;
  std::uint32_t dataClusters = 0;     // (total sectors - firstDataSector) / sectorsPerCluster
  std::uint8_t fatType = 12;
  // FAT32 only.
  std::uint32_t rootCluster = 0;
  std::uint32_t activeFat = 0;        // the copy read and, unless mirrored, the only one written
  bool mirrored = true;
  std::uint32_t fsInfoSector = 0;     // 0: none (or one said to lie outside the reserved sectors)

  bool hasFixedRoot() const { return fatType != 32; }
  std::uint32_t clusterBytes() const { return std::uint32_t{bytesPerSector} * sectorsPerCluster; }
  std::uint32_t totalSectors() const { return totalSectors16 != 0 ? totalSectors16 : totalSectors32; }
  // First sector of data cluster c, in 32 bits (wrapping as the design computes it).
  std::uint32_t firstSectorOf(std::uint32_t cluster) const {
    return (cluster - 2u) * sectorsPerCluster + firstDataSector;
  }
  // The first sector of FAT copy k.
  std::uint32_t fatCopySector(std::uint32_t k) const { return reservedSectors + k * sectorsPerFat; }
};

namespace bootsector = platform::bootsector;

// The start cluster of a directory entry: its low word, and on FAT32 the high word at 14h too
// (on FAT12/16 that word is not the cluster's and is left alone).
inline std::uint32_t startClusterOf(std::span<const std::uint8_t> e, bool fat32) {
  const std::uint32_t low = e[direntry::startCluster] | std::uint32_t{e[direntry::startCluster + 1]} << 8;
  if (!fat32) return low;
  return low | (e[direntry::startClusterHigh] | std::uint32_t{e[direntry::startClusterHigh + 1]} << 8) << 16;
}

inline constexpr std::uint32_t bootBufferBytes = 8192;
inline constexpr std::uint32_t maxClusterBytes = 32768;
// The most FAT bytes held in memory: 16.7 million FAT32 entries, a 512 GB volume with 32 KB
// clusters. A drive with a larger FAT is refused rather than held in part.
inline constexpr std::uint32_t maxHeldFatBytes = 64u << 20;
inline constexpr int sectorStackSlots = 20;     // the root and 19 levels below it
inline constexpr int directoryPathBytes = 80;   // 79 characters and a terminator

// The disk layer's record: one for the whole run, not re-created per drive.
struct DriveContext {
  std::uint8_t driveLetter = 'A';
  std::uint8_t driveNumber = 0;
  DriveState state = DriveState::Closed;
  bool failed = false;
  OpenRefusal refusal = OpenRefusal::None;  // why the last open failed, where it is known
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
  std::uint32_t listed = 0;
  std::uint32_t remaining = 0;
  std::uint32_t leftOut = 0;  // directories the scan passed over: too deep or their path too long

  // Worked out at the first need after the drive is opened, forgotten when a write changes the table;
  // from the deleted entries the scan gathered when it reached every directory.
  VolumeClaims claims;
  // The directory chunks the scan found deleted entries in, for the claims to gather from: the
  // chunk, whether it lies in a deleted directory, and the place (chunk sector << 32 | offset) of
  // that directory's entry, or -1.
  struct ScannedChunk {
    std::uint32_t sector;
    bool insideDeleted;
    std::int64_t parentPlace;
  };
  std::vector<ScannedChunk> scannedChunks;
  bool gatheredAtScan = false;
  // Deleted directories' chains found by content (Drive::foundDirectoryChain), kept with the claims.
  struct FoundChains {
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> byFirst;  // first cluster -> chain
    std::unordered_map<std::uint32_t, std::uint32_t> next;                  // cluster -> the one found after it
    std::vector<bool> unavailable;  // in a chain found, or looked at and no directory's later cluster
  };
  FoundChains foundChains;
};

// One drive's context and steps; DiskAccess's operations are this class's of the same name.
class Drive {
 public:
  explicit Drive(platform::Drives& drives) : drives_(drives) {}
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  // ---- the operations (documented in disk/disk_access.h) ----

  void openDriveAndScanTree(const std::uint8_t& letter, std::span<platform::FixedText<50>> paths,
                            std::span<std::int32_t> sectors, std::int32_t& count);
  void openDriveAndScanTree(const std::uint8_t& letter, DirectoryTree& tree, std::int32_t& count);
  void listDirectoryEntries(const std::int32_t& mode, const std::int32_t& firstSector,
                            std::int32_t& count, std::span<platform::FixedText<12>> names,
                            std::span<platform::FixedText<6>> attributes, std::span<std::int32_t> dates,
                            std::span<std::int32_t> times, std::span<std::uint32_t> sizes,
                            std::span<std::int32_t> startClusters, std::span<std::int32_t> startSectors,
                            std::span<std::int32_t> chunkSectors, std::span<std::int32_t> offsets,
                            std::span<std::int32_t> startStates);
  void listDirectoryEntries(const std::int32_t& mode, const std::int32_t& firstSector,
                            std::int32_t& count, EntryLists& lists);
  void getDriveParameters(std::int32_t& dosMajor, std::int32_t& dosMinor, std::int32_t& bytesPerSector,
                          std::int32_t& sectorsPerCluster, std::int32_t& totalSectors,
                          std::int32_t& fatCount, std::int32_t& fatType, std::int32_t& sectorsPerFat,
                          std::int32_t& fatBytes, std::int32_t& reservedSectors,
                          std::int32_t& firstRootSector, std::int32_t& rootEntries,
                          std::int32_t& firstDataSector);
  void closeDrive();
  std::optional<VolumeLabels> volumeLabels();
  void gatherDeletedEntries(DeletedEntries& out, std::int32_t& status);

  void claimedClusters(std::vector<std::uint8_t>& claimed, std::int32_t& status);

  // ---- steps, for the disk layer's own files (fat_backup, entry_restore, directory_path) ----

  DriveContext& context() { return context_; }
  const DriveContext& context() const { return context_; }
  platform::Drives& drives() { return drives_; }

  void selectDrive(std::uint8_t letter);
  void readBootSector();
  void decideFatType();
  // count sectors from first; the packet form when totalSectors16 is 0, else the classic form.
  bool readSectors(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> buffer);
  // Data cluster `cluster` whole into out (the cluster's size).
  bool readCluster(std::uint32_t cluster, std::span<std::uint8_t> out);
  bool writeSectors(std::uint32_t first, std::uint32_t count, std::span<const std::uint8_t> buffer);
  void resetDisk();
  void loadFat();
  void reloadFat();
  FatEntry getFatEntry(std::uint32_t cluster) const { return context_.fat.get(cluster); }
  bool setFatEntry(std::uint32_t cluster, std::uint32_t value) { return context_.fat.set(cluster, value); }
  void releaseFat() { context_.fat.release(); }
  // The claims of the open drive, worked out on first use (empty when the gathering fails).
  const VolumeClaims& volumeClaims();
  // Whether a deleted listing leaves the claims to rateListed (DiskAccess::rateLater).
  void rateLater(bool later) { rateLater_ = later; }
  bool ratesLater() const { return rateLater_ && !context_.claims.worked; }
  void rateListed(EntryLists& lists, std::int32_t count);
  // Where guessed restores are kept: the given log, or (nullptr) one for the session per letter.
  void useGuessLog(GuessLog* log) {
    guessLog_ = log;
    forgetClaims();
  }
  GuessLog& guessLog() { return guessLog_ ? *guessLog_ : sessionGuesses_[context_.driveLetter]; }
  // What restores found when they checked promised chains against their files' own formats, for
  // the rest of the session: the refuted ones (a file whose entry is gone lay between their
  // clusters) are no promise; the sound ones are not read again.
  struct CheckedChains {
    std::vector<std::vector<std::uint32_t>> refuted;
    std::set<std::vector<std::uint32_t>> sound;
  };
  CheckedChains& checkedChains() { return checkedChains_[context_.driveLetter]; }
  // The guessed chains that the held FAT still links as they were restored.
  std::vector<std::vector<std::uint32_t>> standingGuesses();
  void forgetClaims() {
    context_.claims.forget();
    context_.scannedChunks.clear();
    context_.gatheredAtScan = false;
    context_.foundChains = {};
  }
  // The deleted entries of one directory chunk (every one with a start cluster inside a deleted
  // directory), and the free clusters of the held FAT, for the claims.
  void gatherChunk(std::span<const std::uint8_t> chunk, std::uint32_t sector, bool insideDeleted, std::int32_t parent,
                   DeletedEntries& out) const;
  void fillFreeMap(DeletedEntries& out) const;
  void fillFreeMapAround(DeletedEntries& out) const;
  void gatherScannedChunks(DeletedEntries& out);
  // The starts of deleted entries whose high word the deletion cleared, worked out from the FAT,
  // the other entries and the candidates' first sectors (FAT32 volumes of more than 65,536
  // clusters only; the rules at its definition).
  void resolveLostHighWords(DeletedEntries& out);
  // Deleted directories whose first cluster lost its "." entry: rated overwritten.
  void passOverWrittenDirectories(DeletedEntries& out);
  // Whether the start stored in a deleted entry may have lost its high word: FAT32, more than
  // 65,536 clusters, E5h, high word 0.
  bool mayHaveLostHighWord(std::span<const std::uint8_t> entry) const;
  // The free clusters low, low + 65,536 ... of the volume; for a directory only those that begin
  // with its own "." entry (that entry names the whole cluster).
  std::vector<std::uint32_t> lostHighWordCandidates(std::uint32_t low, bool directory);
  // Whether the first sectors of clusters are all 00h (never written) or all FFh (erased flash),
  // into blankClusters_ for the run of resolveLostHighWords that asks: read in cluster order,
  // those close together in one request.
  void readFirstSectors(std::vector<std::uint32_t> clusters);
  // Whether every one of the clusters has a blank first sector (never written, as far as it shows).
  bool firstSectorsBlank(std::vector<std::uint32_t> clusters);
  // A deleted directory's first cluster: its stored start, or the one candidate that a lost high
  // word leaves.
  std::uint32_t deletedDirectoryStart(std::span<const std::uint8_t> entry);
  // The chunk of a directory before the one at chunkSector (its first sector): the sectors before
  // in a fixed root, else the cluster whose link, or for a free one the content found, leads to
  // it, followed from directorySector (0: unknown, every cluster looked at). 0 for a directory's
  // first chunk or a chunk the chain does not reach.
  std::uint32_t directoryChunkBefore(std::uint32_t directorySector, std::uint32_t chunkSector);

  // A work buffer of bytes, as DOS's memory service gives one: false when the request exceeds
  // 65,535 paragraphs of 16 bytes (or memory is short).
  static bool obtainBuffer(std::vector<std::uint8_t>& buffer, std::uint32_t bytes);
  // The same for a buffer whose bytes are all read before they are looked at: not cleared first.
  static bool obtainBuffer(std::unique_ptr<std::uint8_t[]>& buffer, std::uint32_t bytes);
  // A buffer for FAT bytes, up to maxHeldFatBytes; false beyond it or when memory is short.
  static bool obtainFatBuffer(std::vector<std::uint8_t>& buffer, std::uint32_t bytes);

 private:
  struct TreeOutput;
  struct EntryOutput;

  bool readFatCopy(std::uint32_t firstSector);
  bool readChunk(std::uint32_t sector, std::span<std::uint8_t> buffer);
  bool nextDirectoryChunk(int level, std::span<std::uint8_t> buffer);
  bool beginsWithItsDotEntry(std::uint32_t cluster);
  // The chain of a directory whose first cluster is free and begins with its "." entry, found
  // among the free clusters by content (directory_walk.cpp); empty for any other cluster.
  const std::vector<std::uint32_t>& foundDirectoryChain(std::uint32_t first);
  // The cluster after cluster in a directory's chain: its FAT link, or for a free cluster the
  // one found after it by content; 0 when the chain ends.
  std::uint32_t nextChainCluster(std::uint32_t cluster) const;
  // Every gathered directory whose chain was found by content gets it as its known chain.
  void attachFoundChains(DeletedEntries& out);
  // One listed deleted entry as the claims rate it: its place, and the rating and start they may change.
  struct ListedRating {
    std::int32_t chunkSector, offset;
    std::int32_t startState, startCluster, startSector;
  };
  void rateByClaims(std::span<ListedRating> rows);
  // The first n entries of lists (EntryLists or EntryOutput) rated by rateByClaims.
  template <class Lists>
  void rateByClaims(Lists& lists, std::size_t n) {
    std::vector<ListedRating> rows(n);
    for (std::size_t k = 0; k < n; ++k)
      rows[k] = {lists.chunkSectors[k], lists.offsets[k], lists.startStates[k], lists.startClusters[k],
                 lists.startSectors[k]};
    rateByClaims(rows);
    for (std::size_t k = 0; k < n; ++k) {
      lists.startStates[k] = rows[k].startState;
      lists.startClusters[k] = rows[k].startCluster;
      lists.startSectors[k] = rows[k].startSector;
    }
  }
  std::uint32_t chunkLimit(std::uint32_t sector) const;
  std::uint32_t chainChunks(std::uint32_t sector) const;
  // How many directories were listed; nullopt (the drive closed) on failure.
  std::optional<std::uint32_t> scanTree(std::uint8_t letter, TreeOutput& out);
  void walkDirectoryTree(int level, TreeOutput& out, bool insideDeleted, std::int64_t parentPlace);
  bool holdsDeletedEntries(std::span<const std::uint8_t> chunk, bool insideDeleted) const;
  bool deletedDirectoryReadable(std::uint32_t cluster, TreeOutput& out);
  void emitTreeEntry(int level, TreeOutput& out);
  // How many entries were listed; nullopt (the drive closed) on failure.
  std::optional<std::uint32_t> listEntries(std::int32_t mode, std::int32_t firstSector, EntryOutput& out,
                                           std::size_t room, std::size_t limit, EntryLists* grow);
  template <bool deleted>
  bool listChunk(std::span<const std::uint8_t> chunk, std::size_t capacity, EntryOutput& out);
  template <bool deleted>
  void emitDirectoryEntry(std::span<const std::uint8_t> entry, std::uint32_t chunkSector,
                          std::uint32_t offset, EntryOutput& out);

  platform::Drives& drives_;
  DriveContext context_;
  std::unordered_map<std::uint32_t, bool> blankClusters_;  // cluster -> its first sector blank
  GuessLog* guessLog_ = nullptr;
  bool rateLater_ = false;
  std::map<std::uint8_t, MemoryGuessLog> sessionGuesses_;
  std::map<std::uint8_t, CheckedChains> checkedChains_;
};

}  // namespace disk
