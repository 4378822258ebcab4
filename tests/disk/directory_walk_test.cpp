// The FAT codec, the tree scan and the entry listing on volumes laid out byte by byte, and the
// broken volumes that must neither crash nor hang the walk.

#include <gtest/gtest.h>

#include "disk/disk_access.h"
#include "storage/block_device.h"
#include "storage/drives.h"
#include "platform/cp437.h"
#include "tests/support/volume_builder.h"

namespace {

using namespace volumebuilder;
using disk::DiskAccess;

std::string text(std::span<const std::uint8_t> t) {
  std::string s = platform::cp437ToUtf8(t);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A drive A: on the builder's bytes, opened and scanned.
struct Opened {
  explicit Opened(std::vector<std::uint8_t>& bytes, std::int32_t capacity = 256)
      : device(bytes), disk((drives.mapVolume('A', device), drives)), tree(256) {
    count = capacity;
    std::uint8_t letter = 'A';
    disk.openDriveAndScanTree(letter, tree.paths, tree.sectors, count);
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (std::int32_t k = 0; k < count; ++k) out.push_back(text(tree.paths[k]));
    return out;
  }
  std::int32_t list(std::int32_t mode, std::int32_t sector, disk::EntryLists& lists) {
    std::int32_t n = lists.capacity();
    disk.listDirectoryEntries(mode, sector, n, lists);
    return n;
  }
  platform::Drives drives;
  platform::MemoryDevice device;
  DiskAccess disk;
  disk::DirectoryTree tree;
  std::int32_t count = 0;
};

TEST(DirectoryTree, DepthFirstPreOrderWithFirstSectors) {
  VolumeBuilder v(Layout::floppy1440());
  v.rootEntry(0, file("README.TXT", 10, 5));
  v.chain({10});
  v.makeDirectory(0, 1, "A", 2);
  v.makeDirectory(2, 2, "X", 3);
  v.makeDirectory(2, 3, "Y.Z", 4);
  v.makeDirectory(0, 2, "B", 5);
  v.rootEntry(3, deleted(directory("GONE", 6)));
  v.rootEntry(4, file("SIZED", 7, 100, 0x10));  // a directory bit with a size is not walked
  Opened o(v.bytes());
  ASSERT_EQ(o.count, 5);
  EXPECT_EQ(o.paths(), (std::vector<std::string>{"A:", "A:\\A", "A:\\A\\X", "A:\\A\\Y.Z", "A:\\B"}));
  EXPECT_EQ(o.tree.sectors[0], 19);
  EXPECT_EQ(o.tree.sectors[1], 33);
  EXPECT_EQ(o.tree.sectors[4], 36);

  Opened two(v.bytes(), 2);
  EXPECT_EQ(two.count, 2);
  EXPECT_EQ(two.paths(), (std::vector<std::string>{"A:", "A:\\A"}));
  EXPECT_EQ(two.disk.state(), disk::DriveState::TreeScanned);
}

TEST(EntryListing, DeletedAndLiveModes) {
  VolumeBuilder v(Layout::floppy1440());
  v.rootEntry(0, file("README.TXT", 2, 5, 0x23));
  v.chain({2});
  v.rootEntry(1, deleted(file("FOO.TXT", 3, 100)));       // cluster free: restorable
  v.rootEntry(2, deleted(file("BAR", 2, 100)));           // cluster taken
  v.rootEntry(3, file("EMPTY.TXT", 0, 0));                // listed live only
  v.rootEntry(4, deleted(file("NIL.TXT", 0, 0)));         // never listed
  Entry label = file("VOLUME", 0, 0, 0x08);
  v.rootEntry(5, label);
  v.makeDirectory(0, 6, "DOS", 4);
  v.rootEntry(7, deleted(file("FAR.TXT", 60000, 1)));     // start cluster beyond the FAT
  Opened o(v.bytes());
  ASSERT_EQ(o.count, 2);

  disk::EntryLists lists;
  ASSERT_EQ(o.list(0, 19, lists), 3);
  EXPECT_EQ(text(lists.names[0]), "?OO.TXT");
  EXPECT_EQ(text(lists.names[1]), "?AR");
  EXPECT_EQ(text(lists.names[2]), "?AR.TXT");
  EXPECT_EQ(lists.startStates[0], 0);
  EXPECT_EQ(lists.startStates[1], -1);
  EXPECT_EQ(lists.startStates[2], -1) << "beyond the FAT: not restorable";
  EXPECT_EQ(lists.dates[0], 19930517);
  EXPECT_EQ(lists.times[0], 151815);
  EXPECT_EQ(lists.sizes[0], 100);
  EXPECT_EQ(lists.startClusters[0], 3);
  EXPECT_EQ(lists.startSectors[0], 34);
  EXPECT_EQ(lists.chunkSectors[0], 19);
  EXPECT_EQ(lists.offsets[0], 32);
  EXPECT_EQ(lists.offsets[2], 7 * 32);
  EXPECT_EQ(o.disk.state(), disk::DriveState::EntriesListed);

  // Live: the empty file too (start sector 0), the volume label never.
  ASSERT_EQ(o.list(1, 19, lists), 3);
  EXPECT_EQ(text(lists.names[0]), "README.TXT");
  EXPECT_EQ(text(lists.attributes[0]), "A---HR");
  EXPECT_EQ(text(lists.names[1]), "EMPTY.TXT");
  EXPECT_EQ(lists.startClusters[1], 0);
  EXPECT_EQ(lists.startSectors[1], 0);
  EXPECT_EQ(text(lists.names[2]), "DOS");
  EXPECT_EQ(text(lists.attributes[2]), "-D----");
  EXPECT_EQ(lists.startStates[0], 1);
}

TEST(EntryListing, CapacityAndChunksOfTheRootAndOfSubdirectories) {
  // 300 deleted entries in a three-cluster subdirectory of 4 KB clusters; capacity 256.
  Layout l = Layout::fat16(40000, 8);
  VolumeBuilder v(l);
  v.makeDirectory(0, 0, "MANY", 2);
  v.chain({2, 3, 4});
  for (std::uint32_t i = 0; i < 300; ++i) v.entry(2, i + 2, deleted(file("F" + std::to_string(i) + ".TXT", 100 + i, 1)));
  Opened o(v.bytes());
  ASSERT_EQ(o.count, 2);
  disk::EntryLists lists;
  ASSERT_EQ(o.list(0, o.tree.sectors[1], lists), 256);
  EXPECT_EQ(text(lists.names[255]), "?255.TXT");
  // Entry 200 sits in slot 202: the second cluster (128 entries a cluster), 74 entries in.
  EXPECT_EQ(lists.chunkSectors[200], static_cast<std::int32_t>(v.firstDataSector() + 8));
  EXPECT_EQ(lists.offsets[200], 74 * 32);

  // Root of 512 entries (32 sectors) with 64 sectors a cluster: the root chunk ends after 32
  // sectors, and entries of the data area behind it are never taken for root entries.
  Layout r = Layout::fat16(200000, 64, 512);
  VolumeBuilder root(r);
  for (std::uint32_t i = 0; i < 512; ++i) root.rootEntry(i, deleted(file("R.TXT", 5, 1)));
  std::uint64_t behind = root.sectorOffset(root.firstDataSector());
  root.put8(behind, 0xE5);
  root.put16(behind + 26, 7);
  Opened big(root.bytes());
  ASSERT_EQ(big.count, 1);
  disk::EntryLists all(1000);
  EXPECT_EQ(big.list(0, big.tree.sectors[0], all), 512);
}

// Lists that grow as they fill: a chunk that fills them exactly does not end the directory.
TEST(EntryListing, GrowingListsTakeEveryEntryWhateverChunkFillsThem) {
  for (std::uint32_t n : {63u, 64u, 65u, 80u, 200u}) {
    SCOPED_TRACE(n);
    VolumeBuilder v(Layout::floppy1440());  // 16 root entries a chunk
    for (std::uint32_t i = 0; i < n; ++i) v.rootEntry(i, deleted(file("R" + std::to_string(i) + ".TXT", 5, 1)));
    Opened o(v.bytes());
    disk::EntryLists grown(0);
    std::int32_t asked = 65535;
    o.disk.listDirectoryEntries(0, o.tree.sectors[0], asked, grown);
    EXPECT_EQ(asked, static_cast<std::int32_t>(n));
  }
}

// Broken volumes: each must fail cleanly or list what it sensibly can, never crash or hang.
struct BrokenCase {
  const char* what;
  void (*damage)(VolumeBuilder&);
  std::int32_t expectedCount;  // of the tree scan; -1 for a failed open
};

TEST(BrokenVolumes, FailOrStopWithoutHarm) {
  const BrokenCase cases[] = {
      {"sectors per cluster 0", [](VolumeBuilder& v) { v.put8(13, 0); }, -1},
      {"bytes per sector 0", [](VolumeBuilder& v) { v.put16(11, 0); }, -1},
      {"bytes per sector 16384", [](VolumeBuilder& v) { v.put16(11, 16384); }, -1},
      {"bytes per sector 1000", [](VolumeBuilder& v) { v.put16(11, 1000); }, -1},
      {"cluster of 64 KB", [](VolumeBuilder& v) { v.put8(13, 128); }, -1},
      {"sectors per FAT 0", [](VolumeBuilder& v) { v.put16(22, 0); }, -1},
      {"FAT past the end", [](VolumeBuilder& v) { v.put16(14, 5000); }, -1},
      {"root past the end", [](VolumeBuilder& v) { v.put16(22, 2000); }, -1},
      {"FAT first word 0", [](VolumeBuilder& v) { v.put16(512, 0); }, -1},
      {"subdirectory beyond the FAT",
       [](VolumeBuilder& v) { v.rootEntry(1, directory("FAR", 5000)); }, 3},
      {"subdirectory chain loops",
       [](VolumeBuilder& v) {
         v.chain({2, 7});
         v.setFat(7, 2);
         for (std::uint32_t i = 3; i < 16; ++i) v.entry(2, i, deleted(file("PAD", 0, 0)));
         v.entry(2, 16, directory("LATE", 8));  // first slot of cluster 7
         for (std::uint32_t i = 17; i < 32; ++i) v.entry(2, i, deleted(file("PAD", 0, 0)));
         v.chain({8});
       },
       4},
      {"subdirectory points back to the root and to its parent",
       [](VolumeBuilder& v) {
         v.entry(3, 2, directory("UP", 2));
         v.entry(3, 3, directory("ROOT", 0xFFFF));
         v.entry(2, 3, directory("SELF", 2));
       },
       3},
      {"first chunk of a subdirectory past the end",
       [](VolumeBuilder& v) { v.rootEntry(1, directory("FAR", 2800)); }, 4},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.what);
    VolumeBuilder v(Layout::floppy1440());
    v.makeDirectory(0, 0, "A", 2);
    v.makeDirectory(2, 2, "B", 3);
    c.damage(v);
    if (std::string(c.what) == "first chunk of a subdirectory past the end") v.bytes().resize(2800 * 512 - 4096);
    Opened o(v.bytes());
    EXPECT_EQ(o.count, c.expectedCount);
    if (c.expectedCount < 0) {
      EXPECT_EQ(o.disk.state(), disk::DriveState::Closed);
    }
  }
}

// FAT32's root is a chain and can be broken as any other: one that loops, a subdirectory whose
// chain runs into the root, a root longer than a directory may be. Every walk ends, no entry is
// listed twice.
TEST(BrokenVolumes, Fat32RootChainsThatLoopOrRunOn) {
  VolumeBuilder v(Layout::fat32(70000));  // 512-byte clusters: 16 entries each
  // Slots of deleted entries without a cluster (listed never), so that no directory ends early.
  auto pad = [](VolumeBuilder& b, std::uint32_t cluster) {
    for (std::uint32_t k = 0; k < 16; ++k) b.put8(b.clusterOffset(cluster) + 32 * k, 0xE5);
  };
  for (std::uint32_t c : {2u, 3u, 10u}) pad(v, c);
  v.setFatEntry(2, 3);
  v.setFatEntry(3, 2);  // the root loops
  v.rootEntry(0, deleted(file("A.TXT", 100, 1)));
  v.rootEntry(1, directory("SUB", 10));
  v.rootEntry(16, deleted(file("B.TXT", 101, 1)));  // in cluster 3
  v.entry(0, 17, directory("ROOT", 2));            // back to the root: not walked again
  v.setFatEntry(10, 2);                             // SUB runs on into the root
  v.entry(10, 0, directory(".", 10));
  v.entry(10, 1, directory("..", 0));
  v.entry(10, 2, deleted(file("C.TXT", 102, 1)));
  Opened o(v.bytes());
  ASSERT_EQ(o.paths(), (std::vector<std::string>{"A:", "A:\\SUB"}));
  disk::EntryLists lists(64);
  std::vector<std::string> names;
  for (std::int32_t k = 0, n = o.list(0, o.tree.sectors[0], lists); k < n; ++k) names.push_back(text(lists.names[k]));
  EXPECT_EQ(names, (std::vector<std::string>{"?.TXT", "?.TXT"})) << "A and B once each";
  names.clear();
  for (std::int32_t k = 0, n = o.list(0, o.tree.sectors[1], lists); k < n; ++k) names.push_back(text(lists.names[k]));
  EXPECT_EQ(names.size(), 3u) << "C, then the root's A and B, each once";
  disk::DeletedEntries gathered;
  std::int32_t status = -1;
  o.disk.gatherDeletedEntries(gathered, status);
  EXPECT_GE(status, 3);
  EXPECT_TRUE(o.disk.directoryPathOf(o.tree.sectors[1]) == std::vector<std::uint8_t>({'\\', 'S', 'U', 'B'}));
  EXPECT_TRUE(o.disk.volumeLabels().has_value());

  // A root chain of 8,000 clusters, 128,000 slots: no more than the 65,536 entries of a
  // directory are read.
  VolumeBuilder w(Layout::fat32(70000));
  for (std::uint32_t c = 2; c < 8001; ++c) {
    w.setFatEntry(c, c + 1);
    pad(w, c);
  }
  w.setFatEntry(8001, w.endMark());
  w.rootEntry(65535, deleted(file("LAST.TXT", 9000, 1)));
  w.rootEntry(65536, deleted(file("BEYOND.TXT", 9001, 1)));
  Opened long_(w.bytes());
  ASSERT_EQ(long_.count, 1);
  disk::EntryLists all(8);
  ASSERT_EQ(long_.list(0, long_.tree.sectors[0], all), 1);
  EXPECT_EQ(text(all.names[0]), "?AST.TXT");
}

TEST(BrokenVolumes, TruncatedImageAndUnreadableLaterChunkEndTheDirectory) {
  VolumeBuilder v(Layout::floppy1440());
  v.makeDirectory(0, 0, "A", 2);
  v.chain({2, 3});
  v.entry(2, 2, deleted(file("ONE.TXT", 50, 1)));
  v.entry(2, 17, deleted(file("TWO.TXT", 51, 1)));  // in cluster 3
  platform::Drives drives;
  platform::MemoryDevice device(v.bytes());
  drives.mapVolume('A', device);
  DiskAccess d(drives);
  disk::DirectoryTree tree(8);
  std::int32_t count = 8;
  d.openDriveAndScanTree('A', tree, count);
  ASSERT_EQ(count, 2);
  // The second cluster of A becomes unreadable: the listing ends there, nothing repeated.
  device.setTransferHook(platform::MemoryDevice::failRange(platform::TransferKind::Read, v.clusterOffset(3), 512));
  disk::EntryLists lists(8);
  count = 8;
  d.listDirectoryEntries(0, tree.sectors[1], count, lists);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(text(lists.names[0]), "?NE.TXT");
}

TEST(BrokenVolumes, DeepTreesAndLongPathsAreCut) {
  VolumeBuilder v(Layout::floppy1440());
  // 25 nested levels of one-letter names: the walk keeps the root and 19 levels below it.
  std::uint16_t parent = 0;
  for (std::uint16_t level = 0; level < 25; ++level) parent = v.makeDirectory(parent, parent == 0 ? 0 : 2, "D", static_cast<std::uint16_t>(level + 2));
  // Names of 12 characters: C:\ + 6 * 13 = 81 characters does not fit 79.
  parent = 0;
  for (std::uint16_t level = 0; level < 8; ++level) {
    std::string name = "LONGNAME." + std::to_string(100 + level);
    parent = v.makeDirectory(parent, parent == 0 ? 1 : 2, name, static_cast<std::uint16_t>(level + 40));
  }
  Opened o(v.bytes());
  std::vector<std::string> paths = o.paths();
  ASSERT_EQ(o.count, 1 + 19 + 5);
  std::string deepest = "A:";
  for (int level = 0; level < 19; ++level) deepest += "\\D";
  EXPECT_EQ(paths[19], deepest);
  EXPECT_EQ(paths.back().substr(0, 50), std::string("A:\\LONGNAME.100\\LONGNAME.101\\LONGNAME.102\\LONGNAME.").substr(0, 50));
}

// A tree or lists that grow: as many as the count asks for and the directory holds, room for no
// more than that, and the directories the walk's bounds pass over counted.
TEST(GrowingLists, HoldWhatIsListedUpToTheCountAskedFor) {
  VolumeBuilder v(Layout::floppy1440());
  std::uint16_t parent = 0;
  for (std::uint16_t level = 0; level < 21; ++level) parent = v.makeDirectory(parent, parent == 0 ? 0 : 2, "D", static_cast<std::uint16_t>(level + 2));
  parent = 0;
  for (std::uint16_t level = 0; level < 7; ++level)
    parent = v.makeDirectory(parent, parent == 0 ? 1 : 2, "LONGNAME." + std::to_string(100 + level),
                             static_cast<std::uint16_t>(level + 40));
  // BIG: 300 deleted files in a chain of 20 clusters of 16 entries.
  const std::uint16_t big = v.makeDirectory(0, 2, "BIG", 100);
  std::vector<std::uint16_t> clusters;
  for (std::uint16_t c = 100; c < 120; ++c) clusters.push_back(c);
  for (std::size_t k = 0; k + 1 < clusters.size(); ++k) v.setFat(clusters[k], clusters[k + 1]);
  v.setFat(clusters.back(), 0xFFF);
  for (std::uint32_t f = 0; f < 300; ++f) v.entry(big, 2 + f, deleted(file("F" + std::to_string(f) + ".TXT", 500, 1)));

  platform::Drives drives;
  platform::MemoryDevice device(v.bytes());
  drives.mapVolume('A', device);
  DiskAccess d(drives);
  disk::DirectoryTree few(0);
  std::int32_t count = 3;
  d.openDriveAndScanTree('A', few, count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(few.capacity(), 3);
  d.closeDrive();

  disk::DirectoryTree tree(0);
  count = 1000000;
  d.openDriveAndScanTree('A', tree, count);
  ASSERT_EQ(count, 1 + 19 + 5 + 1);
  EXPECT_EQ(tree.leftOut, 2u) << "one directory too deep, one whose path is too long";
  EXPECT_EQ(text(tree.paths[static_cast<std::size_t>(count - 1)]), "A:\\BIG");

  const std::int32_t bigSector = tree.sectors[static_cast<std::size_t>(count - 1)];
  struct Case {
    std::int32_t wanted, listed, mostRoom;
  };
  for (const Case& c : {Case{7, 7, 7}, Case{300, 300, 300}, Case{1000000, 300, 2 * 300 + 16}}) {
    disk::EntryLists lists(0);
    count = c.wanted;
    d.listDirectoryEntries(0, bigSector, count, lists);
    ASSERT_EQ(count, c.listed) << c.wanted;
    EXPECT_LE(lists.capacity(), c.mostRoom) << c.wanted;
    EXPECT_EQ(text(lists.names[static_cast<std::size_t>(count - 1)]), "?" + std::to_string(c.listed - 1) + ".TXT");
  }
}

}  // namespace

namespace {

// Directory entries with a size, as some systems write them, are walked when their first
// cluster begins with a "." entry naming that cluster; an unreadable subdirectory ends only
// itself, in the scan and in its listing.
TEST(DirectoryTree, SizedDirectoriesAndUnreadableSubdirectories) {
  VolumeBuilder v(Layout::floppy1440());
  v.makeDirectory(0, 0, "SIZED", 2);
  v.entry(2, 2, deleted(file("IN.TXT", 20, 5)));
  v.makeDirectory(0, 1, "OTHER", 3);
  v.entry(3, 0, directory(".", 4));  // its "." names another cluster
  v.makeDirectory(0, 2, "FAR", 2800);
  v.makeDirectory(0, 3, "LAST", 5);
  for (std::uint32_t slot : {0u, 1u}) v.put32(v.sectorOffset(v.firstRootSector()) + slot * 32 + 28, 512);
  v.bytes().resize(2800 * 512 - 4096);
  Opened o(v.bytes());
  ASSERT_EQ(o.count, 4);
  EXPECT_EQ(o.paths(), (std::vector<std::string>{"A:", "A:\\SIZED", "A:\\FAR", "A:\\LAST"}));
  disk::EntryLists lists;
  ASSERT_EQ(o.list(0, o.tree.sectors[1], lists), 1);
  EXPECT_EQ(text(lists.names[0]), "?N.TXT");
  EXPECT_EQ(o.list(0, o.tree.sectors[2], lists), 0) << "the unreadable directory ends at once";
  EXPECT_EQ(o.disk.state(), disk::DriveState::EntriesListed);
  ASSERT_EQ(o.list(1, o.tree.sectors[0], lists), 4);
  EXPECT_EQ(text(lists.attributes[0]), "-D----") << "listed as a directory";
}

}  // namespace
