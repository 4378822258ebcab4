#pragma once
// A small FAT12/FAT16/FAT32 file system of this project's own over a BlockDevice. It keeps no
// sectors between calls: every operation reads the boot sector, FAT and directory sectors it needs
// from the device and writes its changes straight back, so it always sees what the disk layer
// wrote through the absolute sector services. Every FAT change goes into every FAT copy that is
// kept (on FAT32 only the active one when the boot sector says the copies are not mirrored), and
// on FAT32 into the FS information sector's free count and hint.

#include <cstdint>
#include <optional>
#include <span>

#include "storage/block_device.h"
#include "storage/fat_codec.h"
#include "storage/file_services.h"

namespace platform {

// The FAT rule: the type follows from the number of data clusters (fewer than 4,085: FAT12,
// fewer than 65,525: FAT16, else FAT32).
constexpr FatWidth fatWidthOfClusterCount(std::uint64_t clusters) {
  return clusters < 4085 ? FatWidth::Fat12 : clusters < 65525 ? FatWidth::Fat16 : FatWidth::Fat32;
}

// The same, for a boot sector whose fields say FAT32 (no fixed root, the FAT size in the 32-bit
// field only, a root cluster): mkfs.fat makes such volumes with a count just short of 65,525
// (2 GiB with 32 KB clusters: 65,518), and Linux and fsck.fat take them as FAT32. Those fields
// cannot describe a FAT16 volume, so a count in FAT16's range is taken as FAT32; a FAT12 count
// stays refused.
constexpr FatWidth fatWidthOf(std::uint64_t clusters, bool fat32Fields) {
  const FatWidth byCount = fatWidthOfClusterCount(clusters);
  return fat32Fields && byCount == FatWidth::Fat16 ? FatWidth::Fat32 : byCount;
}

// The layout of a volume, from its boot sector.
struct FatGeometry {
  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t reservedSectors = 0;
  std::uint32_t fatCount = 0;
  std::uint32_t rootEntries = 0;  // of the fixed root region; 0 on FAT32
  std::uint32_t totalSectors = 0;
  std::uint32_t sectorsPerFat = 0;
  std::uint8_t mediaDescriptor = 0;
  std::uint32_t firstRootSector = 0;  // on FAT32 the first sector of the root's first cluster
  std::uint32_t rootSectors = 0;      // of the fixed root region; 0 on FAT32
  std::uint32_t firstDataSector = 0;
  std::uint32_t clusterCount = 0;  // data clusters 2 .. clusterCount + 1, as the FAT holds them
  std::uint32_t usableClusters = 0;  // of those, the ones inside the device (a cut image)
  FatWidth kind = FatWidth::Fat12;
  // FAT32 only.
  std::uint32_t rootCluster = 0;   // the root directory's first cluster
  std::uint32_t activeFat = 0;     // the copy read (and, unless mirrored, the only one written)
  bool mirrored = true;            // every copy is kept alike
  std::uint32_t fsInfoSector = 0;  // 0: none

  bool hasFixedRoot() const { return kind != FatWidth::Fat32; }

  std::uint32_t bytesPerCluster() const { return bytesPerSector * sectorsPerCluster; }
  std::uint32_t lastCluster() const { return clusterCount + 1; }
  std::uint64_t clusterOffset(std::uint32_t cluster) const {
    return (std::uint64_t{cluster - 2} * sectorsPerCluster + firstDataSector) * bytesPerSector;
  }
};

// Checks a boot sector and derives the layout; GeneralFailure when it does not describe a
// FAT volume that fits in deviceSize bytes. The FAT type follows from the number of data
// clusters (fewer than 4,085: FAT12, fewer than 65,525: FAT16, else FAT32; FAT32's own fields
// just short of it, fatWidthOf), never from the label text; a boot sector whose fields do not
// fit that type (a fixed root on FAT32, none on FAT16) is refused.
DosResult<FatGeometry> parseFatBootSector(std::span<const std::uint8_t> sector,
                                          std::uint64_t deviceSize);

// What a FAT change did to the free clusters, for the FS information sector.
struct FsInfoChange {
  std::int64_t freeDelta = 0;             // clusters freed less clusters taken
  std::optional<std::uint32_t> lastTaken; // the highest cluster taken
  bool fatWritten = true;                 // false: the FAT writes failed
};

// Moves the FS information sector's free count by the change and points its hint at the
// highest cluster taken. A count that was unknown stays so; one that cannot be right (more than
// clusterCount, or the FAT writes failed) becomes unknown, and so does a hint outside 2 to
// lastCluster. True when info changed and is to be written; a sector without its signatures is
// left as it is (false).
bool moveFsInfo(std::span<std::uint8_t> info, const FsInfoChange& change, std::uint32_t clusterCount,
                std::uint32_t lastCluster);

// An open file: where its directory entry lives and the name it had when opened. Size, start
// cluster and chain are read afresh at each call.
struct FatFileRef {
  std::uint64_t entryOffset = 0;
  DosName name{};
};

// Reads and checks the boot sector: ReadFault when it cannot be read, GeneralFailure when it holds
// no FAT volume.
DosResult<FatGeometry> readFatGeometry(BlockDevice& device);

class FatVolume {
 public:
  FatVolume(BlockDevice& device, const FatGeometry& geometry)
      : device_(&device), geometry_(geometry) {}
  const FatGeometry& geometry() const { return geometry_; }
  BlockDevice& device() const { return *device_; }
  // The clusters that new data leaves alone while others are free; null spares none. Clusters
  // taken from them are added to spared->taken.
  void spare(SparedClusters* spared) { spared_ = spared; }

  // Directories are given as names from the root.
  DosError checkDirectory(std::span<const DosName> directory);
  DosResult<FatFileRef> create(std::span<const DosName> directory, const DosName& name,
                               CreateMode mode, std::uint8_t attributes, DosTimestamp stamp);
  DosResult<FatFileRef> open(std::span<const DosName> directory, const DosName& name,
                             bool forWriting);
  DosResult<std::uint32_t> fileSize(const FatFileRef& file);
  DosResult<std::uint32_t> read(const FatFileRef& file, std::uint32_t position,
                                std::span<std::uint8_t> out);
  // An empty write sets the length to position. progress hears the bytes of in written so far.
  DosResult<std::uint32_t> write(const FatFileRef& file, std::uint32_t position,
                                 std::span<const std::uint8_t> in, DosTimestamp stamp,
                                 const WriteProgress& progress = {});
  DosError remove(std::span<const DosName> directory, const DosName& name);
  DosResult<std::uint8_t> getAttributes(std::span<const DosName> directory, const DosName& name);
  DosError setAttributes(std::span<const DosName> directory, const DosName& name,
                         std::uint8_t attributes);
  // Goes on from area.nextSlot in area.directory with area.pattern and area.mask.
  DosError findNext(SearchArea& area);
  DosResult<FreeSpace> freeSpace();
  // What writing the file (a new one when there is none) up to size bytes would take now.
  DosResult<ClusterForecast> forecast(std::span<const DosName> directory, const DosName& name,
                                      std::uint32_t size);

 private:
  BlockDevice* device_;
  FatGeometry geometry_;
  SparedClusters* spared_ = nullptr;
};

}  // namespace platform
