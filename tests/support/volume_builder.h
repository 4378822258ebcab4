#pragma once
// Builds FAT12/FAT16/FAT32 volumes byte by byte for exact layouts: a boot sector with the given BPB,
// FAT copies written together, root and subdirectory entries at chosen slots, chains (looping or
// broken ones too). Nothing is checked: a test may lay out any broken volume it needs.
//
//   VolumeBuilder v(Layout::floppy1440());
//   v.rootEntry(0, file("README.TXT", 2, 100));
//   v.chain({2});
//   std::uint16_t sub = v.makeDirectory(0, 1, "DOS", 3);   // entry, . and .., end mark
//   v.entry(sub, 2, deleted(file("OLD.TXT", 4, 10)));
//
// And as desktop systems write them: files written two or three at a time (clusters handed out
// first-fit in turns), long names, deletions that mark the long-name entries too, and trees
// removed as Windows removes them:
//
//   auto w = v.writeTogether(0, {{"A.TXT", "a long name.txt", content1}, {"B.TXT", "", content2}});
//   v.deleteEntry(0, w[0].slot);            // E5h on the entry and its long-name entries, chain freed
//   v.removeTree(0, dirSlot);               // only the top entry marked, every chain below freed

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace volumebuilder {

struct Layout {
  std::uint16_t bytesPerSector = 512;
  std::uint8_t sectorsPerCluster = 1;
  std::uint16_t reservedSectors = 1;
  std::uint8_t fatCount = 2;
  std::uint16_t rootEntries = 224;
  std::uint32_t totalSectors = 2880;  // stored in the 16-bit field when it fits, else in the 32-bit one
  std::uint16_t sectorsPerFat = 9;
  std::uint8_t media = 0xF0;
  int fatType = 12;                   // the codec used for FAT entries (12, 16 or 32)
  std::uint64_t imageBytes = 0;       // 0: totalSectors * bytesPerSector
  // FAT32: sectorsPerFat goes into the 32-bit field, the root is a chain from rootCluster (slot
  // numbers of directory cluster 0 still name the root's slots), sector 1 is the FS information
  // sector (free count unknown) and sector 6 the backup boot sector.
  std::uint32_t rootCluster = 2;

  static Layout floppy1440() { return {}; }
  // A FAT16 volume of totalSectors with spc sectors a cluster and a FAT large enough.
  static Layout fat16(std::uint32_t totalSectors, std::uint8_t spc, std::uint16_t rootEntries = 512);
  // A FAT32 volume of totalSectors with spc sectors a cluster and a FAT large enough; it must
  // give 65,525 clusters or more to be FAT32 (68,000 sectors with one a cluster).
  static Layout fat32(std::uint32_t totalSectors, std::uint8_t spc = 1);
};

struct Entry {
  std::string name = "FILE.TXT";  // 8.3, stored blank-padded in upper case as given
  std::uint8_t attribute = 0x20;
  std::uint16_t startCluster = 0;
  std::uint16_t startClusterHigh = 0;  // FAT32 only: the start cluster's high word at 14h
  std::uint32_t size = 0;
  std::uint16_t date = 0x1AB1;    // 1993-05-17
  std::uint16_t time = 0x7A4F;    // 15:18:30
  int firstByte = -1;             // overrides byte 0 (0xE5 deleted) when not -1
};

Entry file(const std::string& name, std::uint32_t cluster, std::uint32_t size, std::uint8_t attribute = 0x20);
Entry directory(const std::string& name, std::uint32_t cluster);
Entry deleted(Entry e);
// Deleted as Windows deletes on FAT32: E5h, and the start cluster's high word cleared.
Entry deletedByWindows(Entry e);
// The 11 stored bytes of an 8.3 name ("README.TXT" -> "README  TXT").
std::string storedName(const std::string& name);

// A file written by a desktop system: its 8.3 name, an optional long name (ASCII, stored as
// UCS-2), its bytes and its write time.
struct NewFile {
  std::string name;
  std::string longName;
  std::string content;
  std::uint16_t date = 0x5A21;  // 2025-01-01
  std::uint16_t time = 0x6000;  // 12:00:00
  std::uint8_t attribute = 0x20;
};

// Where writeTogether put a file: the slot of its 8.3 entry and its chain.
struct Written {
  std::uint32_t slot = 0;
  std::vector<std::uint16_t> chain;
};

class VolumeBuilder {
 public:
  explicit VolumeBuilder(const Layout& layout);

  std::vector<std::uint8_t>& bytes() { return bytes_; }
  const Layout& layout() const { return layout_; }
  std::uint32_t firstRootSector() const;
  std::uint32_t firstDataSector() const;
  std::uint32_t clusterBytes() const { return std::uint32_t{layout_.bytesPerSector} * layout_.sectorsPerCluster; }
  std::uint64_t clusterOffset(std::uint32_t cluster) const;
  std::uint64_t sectorOffset(std::uint32_t sector) const { return std::uint64_t{sector} * layout_.bytesPerSector; }

  // FAT entry c in every copy (or only copy `copy` when given).
  void setFat(std::uint32_t cluster, std::uint16_t value, int copy = -1);
  std::uint16_t fat(std::uint32_t cluster, int copy = 0) const;
  // The same for entries of any width: a FAT32 entry's 28 bits, its top four bits kept.
  void setFatEntry(std::uint32_t cluster, std::uint32_t value, int copy = -1);
  std::uint32_t fatEntry(std::uint32_t cluster, int copy = 0) const;
  // The end-of-chain mark of the layout's FAT type.
  std::uint32_t endMark() const;
  // Links the clusters in order and ends the last with an end mark.
  void chain(std::initializer_list<std::uint16_t> clusters);

  // Entry slot `index` of the root (directoryCluster 0) or of the directory whose first cluster is
  // directoryCluster; the slot may lie in a later cluster of that directory's chain.
  void entry(std::uint32_t directoryCluster, std::uint32_t index, const Entry& e);
  void rootEntry(std::uint32_t index, const Entry& e) { entry(0, index, e); }
  // A subdirectory: its entry in the parent, its cluster with . and .., its end mark. Returns
  // cluster.
  std::uint16_t makeDirectory(std::uint16_t parentCluster, std::uint32_t index, const std::string& name,
                              std::uint16_t cluster);

  // One more than the highest data cluster.
  std::uint32_t clusterLimit() const;
  bool isFree(std::uint32_t cluster) const { return fat(cluster) == 0; }
  // The first free cluster from `from` on, wrapping round to 2; throws when there is none.
  std::uint16_t firstFree(std::uint32_t from = 2) const;
  // The first never-used slot (first byte 0) of a directory, with room for `count` slots in a row.
  std::uint32_t freeSlots(std::uint16_t directoryCluster, std::uint32_t count) const;

  // How new clusters are found: the lowest free one (DOS), or the first free one after the last
  // cluster handed out, wrapping round at the end (as Windows, Linux and cameras allocate, so that
  // freed clusters are reused only when the volume has been gone round).
  enum class Allocation { LowestFree, NextFree };
  void allocateBy(Allocation a) { allocation_ = a; }

  // Writes the files at the same time: their entries (long-name entries first) into the
  // directory's never-used slots, and their clusters handed out by the allocation rule in turns, one cluster
  // to each unfinished file per turn, the data written and the chains linked. An empty file gets
  // start cluster 0.
  // runLength clusters go to a file in each turn (a system writing in larger pieces).
  std::vector<Written> writeTogether(std::uint16_t directoryCluster, const std::vector<NewFile>& files,
                                     std::uint32_t runLength = 1);
  // A subdirectory in the lowest free cluster, its entry in the parent's next never-used slot
  // (with long-name entries when longName is given). Returns its cluster.
  std::uint16_t newDirectory(std::uint16_t parentCluster, const std::string& name, const std::string& longName = "",
                             std::uint16_t date = 0x5A21, std::uint16_t time = 0x6000);
  // Deletes as DOS, Windows and Linux do: E5h over the entry's first byte and over the first
  // byte of each long-name entry before it, its chain freed.
  void deleteEntry(std::uint16_t directoryCluster, std::uint32_t slot);
  // Removes a directory's whole tree as Windows does: the top entry (and its long-name entries)
  // marked E5h, every chain below freed, the entries inside left as they were.
  void removeTree(std::uint16_t directoryCluster, std::uint32_t slot);
  // The chain of the file or directory whose first cluster is start, as the FAT has it.
  std::vector<std::uint16_t> chainOf(std::uint16_t start) const;
  // The bytes of the entry at slot.
  std::vector<std::uint8_t> entryBytes(std::uint32_t directoryCluster, std::uint32_t slot) const;

  void put8(std::uint64_t offset, std::uint8_t v) { bytes_.at(offset) = v; }
  void put16(std::uint64_t offset, std::uint16_t v);
  void put32(std::uint64_t offset, std::uint32_t v);

 private:
  std::uint64_t entryOffset(std::uint32_t directoryCluster, std::uint32_t index) const;
  std::uint32_t directorySlots(std::uint16_t directoryCluster) const;
  // Long-name entries for longName into slots from `slot` on, then the 8.3 entry; returns its slot.
  std::uint32_t namedEntry(std::uint16_t directoryCluster, std::uint32_t slot, const std::string& longName,
                           const Entry& e);
  void freeChain(std::uint16_t start);
  std::uint16_t allocate();
  Allocation allocation_ = Allocation::LowestFree;
  std::uint32_t nextHint_ = 2;
  void freeTreeBelow(std::uint16_t directoryCluster, int depth);
  Layout layout_;
  std::vector<std::uint8_t> bytes_;
};

// A whole-disk image: an MBR with the given primary partitions (type, first sector, sector
// count; 512-byte sectors) and each partition's bytes copied in.
struct PartitionSpec {
  std::uint8_t type = 0x06;
  std::uint32_t firstSector = 0;
  std::uint32_t sectorCount = 0;
  std::vector<std::uint8_t> content;  // copied to the partition's start (may be shorter)
};
std::vector<std::uint8_t> diskImage(std::uint32_t totalSectors, const std::vector<PartitionSpec>& partitions);

}  // namespace volumebuilder
