// Boot-sector geometry, FAT type, request forms and the drive states.

#include <gtest/gtest.h>

#include "disk/disk_access.h"
#include "storage/block_device.h"
#include "storage/drives.h"
#include "tests/support/volume_builder.h"

namespace {

using namespace volumebuilder;
using disk::DiskAccess;

// Volumes are built in memory, mapped to a drive letter and opened through DiskAccess, and the
// geometry it derives is compared with figures worked out by hand. scan() opens the drive with a
// tree of its own and hands back the directory count or -1; parametersOf() then reads the
// geometry, which needs a successful scan first. The device works on the builder's own bytes, so a
// test can damage the boot sector before the open and see a restore in the FAT copies afterwards.
// An open DiskAccess refuses another open, so the table-driven tests make a new one for each case.
struct Parameters {
  // 99 marks a value the call did not write: on a closed drive bytesPerSector comes back as 99,
  // while firstDataSector is set to -1.
  std::int32_t dosMajor = 99, dosMinor = 99, bytesPerSector = 99, sectorsPerCluster = 99, totalSectors = 99,
               fatCount = 99, fatType = 99, sectorsPerFat = 99, fatBytes = 99, reservedSectors = 99,
               firstRootSector = 99, rootEntries = 99, firstDataSector = 99;
};

Parameters parametersOf(DiskAccess& d) {
  Parameters p;
  d.getDriveParameters(p.dosMajor, p.dosMinor, p.bytesPerSector, p.sectorsPerCluster, p.totalSectors, p.fatCount,
                       p.fatType, p.sectorsPerFat, p.fatBytes, p.reservedSectors, p.firstRootSector,
                       p.rootEntries, p.firstDataSector);
  return p;
}

// The count goes in as the tree's capacity and comes back as the number of directories found, 1
// for a lone root, or -1 when the open fails. The tree is dropped, but after a success the drive
// stays open for the caller.
std::int32_t scan(DiskAccess& d, char letter = 'A') {
  disk::DirectoryTree tree;
  std::int32_t count = tree.capacity();
  std::uint8_t l = static_cast<std::uint8_t>(letter);
  d.openDriveAndScanTree(l, tree, count);
  return count;
}

TEST(Geometry, FloppyParametersAndLetterCase) {
  VolumeBuilder v(Layout::floppy1440());
  platform::Drives drives;
  platform::MemoryDevice device(v.bytes());
  drives.mapVolume('C', device);
  DiskAccess d(drives);
  EXPECT_EQ(scan(d, 'c'), 1) << "the lower-case letter names drive C";
  Parameters p = parametersOf(d);
  EXPECT_EQ(p.dosMajor, 5);
  EXPECT_EQ(p.dosMinor, 0);
  EXPECT_EQ(p.bytesPerSector, 512);
  EXPECT_EQ(p.sectorsPerCluster, 1);
  EXPECT_EQ(p.totalSectors, 2880);
  EXPECT_EQ(p.fatCount, 2);
  EXPECT_EQ(p.fatType, 12);
  EXPECT_EQ(p.sectorsPerFat, 9);
  EXPECT_EQ(p.fatBytes, 4608);
  EXPECT_EQ(p.reservedSectors, 1);
  // One reserved sector and two FATs of nine put the root at 1 + 2 * 9 = 19. Its 224 entries of 32
  // bytes fill 14 sectors, so the data starts at 33.
  EXPECT_EQ(p.firstRootSector, 19);
  EXPECT_EQ(p.rootEntries, 224);
  EXPECT_EQ(p.firstDataSector, 33);
}

struct DerivedCase {
  const char* what;
  std::uint32_t totalSectors;
  std::uint8_t spc;
  std::uint16_t rootEntries;
  std::uint16_t sectorsPerFat;
  int fatType;
  int rootSectors;  // firstDataSector - firstRootSector
};

TEST(Geometry, DerivedValuesAndFatTypeThreshold) {
  // The root's size is rounded down: 100 entries are 3,200 bytes, 6.25 sectors, counted as 6. In
  // the second case the data starts at 1 + 2 * 16 + 32 = 65, and (65535 - 65) / 16 gives 4,091
  // full clusters, enough for FAT16. A FAT of 128 sectors is exactly 65,536 bytes, one of 200 goes
  // beyond that.
  const DerivedCase cases[] = {
      {"q 2880", 2880, 1, 224, 9, 12, 14},
      {"q 4095", 65535, 16, 512, 16, 16, 32},
      // The type by the data clusters: 4,084 (data from sector 39) is FAT12, 4,085 FAT16.
      {"4084 clusters", 4123, 1, 224, 12, 12, 14},
      {"4085 clusters", 4124, 1, 224, 12, 16, 14},
      {"root 100 entries truncates", 2880, 1, 100, 9, 12, 6},
      {"FAT 128 sectors", 60000, 4, 512, 128, 16, 32},
      {"FAT 200 sectors", 60000, 4, 512, 200, 16, 32},
      {"32-bit total", 70000, 4, 512, 70, 16, 32},
  };
  for (const DerivedCase& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l;
    l.totalSectors = c.totalSectors;
    l.sectorsPerCluster = c.spc;
    l.rootEntries = c.rootEntries;
    l.sectorsPerFat = c.sectorsPerFat;
    l.fatType = c.fatType;
    VolumeBuilder v(l);
    platform::Drives drives;
    platform::MemoryDevice device(v.bytes());
    drives.mapVolume('A', device);
    DiskAccess d(drives);
    ASSERT_EQ(scan(d), 1);
    Parameters p = parametersOf(d);
    EXPECT_EQ(p.fatType, c.fatType);
    EXPECT_EQ(p.totalSectors, static_cast<std::int32_t>(c.totalSectors));
    EXPECT_EQ(p.firstDataSector - p.firstRootSector, c.rootSectors);
    EXPECT_EQ(p.fatBytes, 512 * c.sectorsPerFat);
  }
}

// The FAT is held in two parts split at byte 65,536: entries on either side of the split are
// read from, and written to, their own place on the disk.
TEST(Geometry, FatEntriesBeyondByte65536AreThoseOnTheDisk) {
  Layout l = Layout::fat16(200000, 4);
  // Entry 40002 ends at byte 80,005. It has to fit as well, because the restore below takes that
  // cluster.
  ASSERT_GT(std::uint32_t{l.sectorsPerFat} * 512, 2u * 40002 + 1) << "a FAT that holds every start cluster";
  VolumeBuilder v(l);
  // At two bytes an entry these sit at bytes 65,534, 65,536, 65,538, 80,000 and 80,002: the last
  // entry before the split, the first two after it, and a pair well beyond.
  const std::uint16_t starts[] = {32767, 32768, 32769, 40000, 40001};
  // Every other start cluster in use, so a part read at the wrong place shows.
  for (std::size_t k = 0; k < std::size(starts); ++k) {
    if (k % 2 == 0) v.setFat(starts[k], 0xFFFF);
    v.rootEntry(static_cast<std::uint32_t>(k), deleted(file("F" + std::to_string(k) + ".TXT", starts[k], 3000)));
  }
  platform::Drives drives;
  platform::MemoryDevice device(v.bytes());
  drives.mapVolume('A', device);
  DiskAccess d(drives);
  ASSERT_EQ(scan(d), 1);
  disk::EntryLists lists(8);
  std::int32_t count = lists.capacity();
  // The first argument 0 asks for deleted entries, which is what the loop above wrote; 1 would ask
  // for the live ones.
  d.listDirectoryEntries(0, parametersOf(d).firstRootSector, count, lists);
  ASSERT_EQ(count, 5);
  for (std::int32_t k = 0; k < count; ++k)
    EXPECT_EQ(lists.startStates[k], k % 2 == 0 ? -1 : 0) << "start cluster " << starts[k];

  // 3,000 bytes are two clusters of 2,048: 40000 and the next free one, 40002.
  std::int32_t status = -1;
  // Entry 3 starts at 40000, which is free. 40001 is in use and must be stepped over without being
  // changed, so the chain becomes 40000, 40002, end, and 40003 stays free. Both FAT copies have to
  // show this.
  d.restoreDeletedEntry('F', lists.chunkSectors[3], lists.offsets[3], status);
  ASSERT_EQ(status, 0);
  for (int copy = 0; copy < 2; ++copy) {
    EXPECT_EQ(v.fat(40000, copy), 40002) << "copy " << copy;
    EXPECT_EQ(v.fat(40001, copy), 0xFFFF) << "copy " << copy;
    EXPECT_EQ(v.fat(40002, copy), 0xFFFF) << "copy " << copy;
    EXPECT_EQ(v.fat(40003, copy), 0) << "copy " << copy;
  }
}

TEST(Geometry, Fat32ParametersComeFromItsOwnFields) {
  Layout l = Layout::fat32(70000);
  // Cluster 2 begins at the first data sector, so a root at cluster 5 keeps firstRootSector and
  // firstDataSector apart and shows that the root cluster field is really read.
  l.rootCluster = 5;
  VolumeBuilder v(l);
  v.setFatEntry(2, 0x0FFFFFFF);
  platform::Drives drives;
  platform::MemoryDevice device(v.bytes());
  drives.mapVolume('A', device);
  DiskAccess d(drives);
  ASSERT_EQ(scan(d), 1);
  Parameters p = parametersOf(d);
  EXPECT_EQ(p.fatType, 32);
  EXPECT_EQ(p.totalSectors, 70000);
  EXPECT_EQ(p.sectorsPerFat, static_cast<std::int32_t>(l.sectorsPerFat)) << "the 32-bit field";
  EXPECT_EQ(p.fatBytes, 512 * static_cast<std::int32_t>(l.sectorsPerFat));
  EXPECT_EQ(p.rootEntries, 0);
  EXPECT_EQ(p.firstDataSector, static_cast<std::int32_t>(v.firstDataSector()));
  EXPECT_EQ(p.firstRootSector, static_cast<std::int32_t>(v.clusterOffset(5) / 512)) << "the root cluster's first sector";
}

// What a FAT32 boot sector may not say: each refused at the open, nothing walked.
TEST(Geometry, Fat32BootSectorsThatLieAreRefused) {
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::uint32_t value;
    int bytes;
    disk::OpenRefusal refusal;
    std::uint32_t sectorsPerFat = 0;  // the FAT the total's clusters need; 0: the layout's
  };
  const Layout l = Layout::fat32(70000);
  // With one sector to a cluster, the sectors left after 32 reserved ones and two FATs are the
  // cluster count. Numbering starts at 2, so the last cluster is that count plus 1.
  const std::uint32_t lastCluster = (70000 - (32 + 2 * l.sectorsPerFat)) + 1;
  // The last three totals are the cluster count plus both FATs plus 32 reserved sectors, so the
  // data area comes out at the intended number of clusters. 2^28 clusters come with a FAT of 1 GB,
  // yet the expected refusal is None: the cluster count has to be judged before the size of the
  // FAT.
  const Case cases[] = {
      {"root cluster 0", 44, 0, 4, disk::OpenRefusal::None},
      {"root cluster beyond the last", 44, lastCluster + 1, 4, disk::OpenRefusal::None},
      {"sectors per FAT 0", 36, 0, 4, disk::OpenRefusal::None},
      {"a fixed root on FAT32", 17, 512, 2, disk::OpenRefusal::None},
      {"active copy 3 of 2", 40, 0x0083, 2, disk::OpenRefusal::None},
      // Cluster numbers that reach the reserved values; then a FAT just above the 64 MB held, and
      // one whose size in bytes passes 32 bits, refused before any of it is read.
      {"2^28 clusters", 32, 0x10000000u + 2 * 0x200000u + 32, 4, disk::OpenRefusal::None, 0x200000},
      {"a FAT of 64 MB and a sector", 32, 0x1000000u + 2 * 0x20001u + 32, 4, disk::OpenRefusal::FatTooLarge, 0x20001},
      {"a FAT of 8 GB", 32, 0x100000u + 2 * 0x1000000u + 32, 4, disk::OpenRefusal::FatTooLarge, 0x1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VolumeBuilder v(l);
    if (c.sectorsPerFat != 0) v.put32(36, c.sectorsPerFat);
    // The width matters: a 32-bit write at offset 17 or 40 would also overwrite the field that
    // follows it.
    if (c.bytes == 4) v.put32(c.offset, c.value); else v.put16(c.offset, static_cast<std::uint16_t>(c.value));
    platform::Drives drives;
    platform::MemoryDevice device(v.bytes());
    drives.mapVolume('A', device);
    DiskAccess d(drives);
    EXPECT_EQ(scan(d), -1);
    // None does not mean success here. A boot sector that contradicts itself fails with -1 and no
    // named reason; FatTooLarge is kept for a FAT above the size that can be held.
    EXPECT_EQ(d.openRefusal(), c.refusal);
    EXPECT_EQ(d.state(), disk::DriveState::Closed);
  }
}

TEST(Geometry, RequestFormsFollowTheDosVersionAndTheTotalField) {
  struct Case {
    const char* what;
    std::uint32_t totalSectors;
    bool zeroTotal16;  // small volume whose total sits in the 32-bit field
    platform::DosVersion version;
    bool opens;
  };
  // The packet form exists from DOS 4 on. A volume is therefore out of reach for 3.30 if it is too
  // large for the classic form, and also if it is small but has its total in the 32-bit field.
  const Case cases[] = {
      // Above 65,535 sectors the classic form is refused: only the packet form reaches it.
      {"large volume, DOS 5.00", 70000, false, {5, 0}, true},
      {"large volume, DOS 3.30", 70000, false, {3, 30}, false},
      // Boot sector read with the classic form, but every later transfer uses the packet form.
      {"32-bit total, DOS 3.30", 2880, true, {3, 30}, false},
      {"32-bit total, DOS 4.00", 2880, true, {4, 0}, true},
      {"small volume, DOS 3.30", 2880, false, {3, 30}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VolumeBuilder v(c.totalSectors > 0xFFFF ? Layout::fat16(c.totalSectors, 4) : Layout::floppy1440());
    if (c.zeroTotal16) {
      // A zero in the 16-bit total at offset 19 sends the reader to the 32-bit total at offset 32.
      v.put16(19, 0);
      v.put32(32, c.totalSectors);
    }
    platform::Drives drives;
    platform::MemoryDevice device(v.bytes());
    drives.mapVolume('A', device);
    drives.setDosVersion(c.version);
    DiskAccess d(drives);
    EXPECT_EQ(scan(d), c.opens ? 1 : -1);
    if (!c.opens) continue;
    Parameters p = parametersOf(d);
    EXPECT_EQ(p.dosMajor, c.version.major);
    EXPECT_EQ(p.dosMinor, c.version.minor);
    EXPECT_EQ(p.totalSectors, static_cast<std::int32_t>(c.totalSectors));
    EXPECT_EQ(p.fatType, c.totalSectors > 0xFFFF ? 16 : 12) << "the field the total sits in decides nothing";
  }
}

TEST(Geometry, StatesRefuseWhatTheyDoNotAllow) {
  VolumeBuilder v(Layout::floppy1440());
  platform::Drives drives;
  platform::MemoryDevice device(v.bytes());
  drives.mapVolume('A', device);
  DiskAccess d(drives);
  disk::EntryLists lists(4);

  Parameters closed = parametersOf(d);
  EXPECT_EQ(closed.firstDataSector, -1);
  EXPECT_EQ(closed.bytesPerSector, 99);

  std::int32_t count = 4, sector = 19;
  // Sector 19 is where this floppy's root starts, so the refusal comes from the closed state and
  // not from a bad sector number.
  d.listDirectoryEntries(0, sector, count, lists);
  EXPECT_EQ(count, -1);

  EXPECT_EQ(scan(d), 1);
  EXPECT_EQ(d.state(), disk::DriveState::TreeScanned);
  // The refused open also closes the drive, which is why the next scan succeeds again.
  EXPECT_EQ(scan(d), -1) << "a second open is refused";
  EXPECT_EQ(d.state(), disk::DriveState::Closed);

  EXPECT_EQ(scan(d), 1);
  count = 4;
  d.listDirectoryEntries(0, sector, count, lists);
  // An empty root gives 0, which callers must keep apart from the -1 of a failure.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(d.state(), disk::DriveState::EntriesListed);
  d.closeDrive();
  // Closing a closed drive is allowed and changes nothing.
  d.closeDrive();
  EXPECT_EQ(d.state(), disk::DriveState::Closed);
}

TEST(Geometry, DrivesThatHoldNoVolumeFailTheOpen) {
  platform::Drives drives;
  drives.mapNoMedium('B');
  drives.mapHostFolder('R', "/tmp");
  DiskAccess d(drives);
  // No medium, a host folder, a letter that is not mapped, and the character just after Z, which
  // is no drive letter at all.
  for (char letter : {'B', 'R', 'Q', '['}) {
    SCOPED_TRACE(letter);
    EXPECT_EQ(scan(d, letter), -1);
  }
}

}  // namespace
