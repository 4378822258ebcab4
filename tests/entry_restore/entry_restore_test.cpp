// Undelete in place and block reading: exact layouts built byte by byte, and files that mtools
// created and deleted.

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "tests/support/disk_rig.h"
#include "tests/support/fat_tools.h"
#include "tests/support/volume_builder.h"

namespace {

using namespace volumebuilder;
using diskrig::DiskRig;
using platform::TransferKind;

// The last cluster of a restored chain must hold this value on the 12-bit volumes below; the
// 16-bit test expects 0xFFFF instead.
constexpr std::uint16_t end12 = 0xFFF;

// A floppy with 2,048-byte clusters (4 sectors), clusters 2 to 712.
Layout floppy2k() {
  // Only the cluster size differs from the 1,440 KB layout. The FAT keeps its nine sectors, room
  // for 3,072 entries of 12 bits, so it has many entries past cluster 712 that name no cluster.
  Layout l = Layout::floppy1440();
  l.sectorsPerCluster = 4;
  return l;
}

// The drive open with the root listed in one mode; the lists stay for the checks.
struct Listed {
  // Room for 64 rows. A row number picks the same entry in names, chunkSectors and offsets.
  disk::EntryLists lists{64};
  std::int32_t count = -1;
};

// Mode 0 lists the deleted entries and mode 1 the live ones. The mode also decides how
// readEntryBlock later finds an entry's clusters. A negative firstSector means the root, the first
// directory of the tree.
Listed openAndList(DiskRig& rig, std::int32_t mode, std::int32_t firstSector = -1) {
  disk::DirectoryTree tree(64);
  std::uint8_t l = rig.letterByte();
  // The count goes in as the room there is and comes back as the number of directories found; the
  // listing's count below works the same way.
  std::int32_t count = tree.capacity();
  rig.disk->openDriveAndScanTree(l, tree, count);
  Listed out;
  // With no directory found the count stays -1, so a caller's check of the count fails before any
  // row is used.
  if (count < 1) return out;
  std::int32_t first = firstSector < 0 ? tree.sectors[0] : firstSector;
  out.count = out.lists.capacity();
  rig.disk->listDirectoryEntries(mode, first, out.count, out.lists);
  return out;
}

// Restores row k with the given first letter. The status starts at 99, which is neither success
// (0) nor refusal (-1), so a call that never sets it fails the check. The row has to come from the
// latest listing, because a restore ends the listed state.
std::int32_t restoreAt(DiskRig& rig, const Listed& listed, int k, char letter) {
  auto l = static_cast<std::uint8_t>(letter);
  std::int32_t status = 99;
  rig.disk->restoreDeletedEntry(l, listed.lists.chunkSectors[k], listed.lists.offsets[k], status);
  return status;
}

// Slots are 32 bytes each and count from the first root sector. The first byte is 0xE5 while the
// entry is deleted and the restored letter afterwards.
std::uint8_t entryFirstByte(const VolumeBuilder& v, const std::vector<std::uint8_t>& bytes, int rootSlot) {
  return bytes[v.sectorOffset(v.firstRootSector()) + 32 * rootSlot];
}

// Reads through a builder of the same layout, so 12-bit and 16-bit entries are unpacked by the
// code that packed them. Copies count from 0. The layout must be the one the image was built with,
// or the offsets are wrong.
std::uint16_t fatOf(const std::vector<std::uint8_t>& bytes, const Layout& layout, std::uint32_t c, int copy) {
  VolumeBuilder probe(layout);
  probe.bytes() = bytes;
  return probe.fat(c, copy);
}

// ---- restoreDeletedEntry ----

// The example chain: 5,000 bytes on 2,048-byte clusters from cluster 100 with 101 and 102 taken.
TEST(RestoreDeletedEntry, ChainFromTheStartOverTheNextFreeClustersInEveryCopy) {
  VolumeBuilder v(floppy2k());
  // 5,000 bytes need three clusters of 2,048. With 101 and 102 in use, the chain becomes 100, 103,
  // 104.
  v.rootEntry(0, deleted(file("LETTER.DOC", 100, 5000)));
  v.rootEntry(1, file("OTHER.TXT", 101, 4096));
  v.chain({101, 102});
  DiskRig rig;
  rig.load(v.bytes());
  Listed listed = openAndList(rig, 0);
  ASSERT_EQ(listed.count, 1);
  EXPECT_EQ(restoreAt(rig, listed, 0, 'L'), 0);
  // This state takes no further restore and no block reading until the directory is listed again.
  EXPECT_EQ(rig.disk->state(), disk::DriveState::EntryRestored);
  for (int copy = 0; copy < 2; ++copy) {
    SCOPED_TRACE(copy);
    EXPECT_EQ(fatOf(rig.bytes, v.layout(), 100, copy), 103);
    EXPECT_EQ(fatOf(rig.bytes, v.layout(), 103, copy), 104);
    EXPECT_EQ(fatOf(rig.bytes, v.layout(), 104, copy), end12);
    EXPECT_EQ(fatOf(rig.bytes, v.layout(), 101, copy), 102);
    // The next free cluster stays free: the chain takes three clusters and no fourth.
    EXPECT_EQ(fatOf(rig.bytes, v.layout(), 105, copy), 0);
  }
  EXPECT_EQ(entryFirstByte(v, rig.bytes, 0), 'L');
  // A second restore needs a new listing.
  EXPECT_EQ(restoreAt(rig, listed, 0, 'L'), -1);
}

// The count is the size divided by the cluster size, rounded up: 2,048 bytes take one cluster and
// 2,049 take two. Size 0 and directories are the exceptions. Where a cluster must stay untouched,
// the case expects 0 for it.
TEST(RestoreDeletedEntry, ClusterCountByKindAndSize) {
  struct Case {
    const char* what;
    Entry entry;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> fatAfter;  // cluster, value in both copies
  };
  const Case cases[] = {
      {"a directory gets one cluster whatever its size says", deleted(file("OLD", 100, 70000, 0x10)),
       {{100, end12}, {101, 0}}},
      {"size 0: the letter only", deleted(file("EMPTY.TXT", 100, 0)), {{100, 0}}},
      {"exactly one cluster", deleted(file("ONE.TXT", 100, 2048)), {{100, end12}, {101, 0}}},
      {"one byte more", deleted(file("TWO.TXT", 100, 2049)), {{100, 101}, {101, end12}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new volume for each case, since a restore changes the FAT and the next case starts at
    // cluster 100 again.
    VolumeBuilder v(floppy2k());
    v.rootEntry(0, k.entry);
    // A directory's cluster still begins with its "." entry, or it was written over.
    if (k.entry.attribute & 0x10) v.entry(100, 0, file(".", 100, 0, 0x10));
    DiskRig rig;
    rig.load(v.bytes());
    Listed listed = openAndList(rig, 0);
    ASSERT_EQ(listed.count, 1);
    EXPECT_EQ(restoreAt(rig, listed, 0, 'X'), 0);
    EXPECT_EQ(entryFirstByte(v, rig.bytes, 0), 'X');
    for (auto [cluster, value] : k.fatAfter)
      for (int copy = 0; copy < 2; ++copy) EXPECT_EQ(fatOf(rig.bytes, v.layout(), cluster, copy), value);
  }
}

// 12-bit entries share bytes: linking one cluster must leave the neighbours' nibbles alone.
TEST(RestoreDeletedEntry, TwelveBitNeighboursKeepTheirBits) {
  struct Case {
    std::uint16_t start;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> before;  // used neighbours
    std::vector<std::pair<std::uint32_t, std::uint16_t>> after;
  };
  // An entry c begins at byte c * 3 / 2. Entry 5 shares byte 7 with entry 4, and entry 7 shares
  // byte 10 with entry 6, so the second case writes next to a used neighbour twice. Both cases
  // need two clusters: 1,000 bytes on clusters of 512.
  const Case cases[] = {
      // Even start: entry 2 is the low 12 bits of bytes 3-4, entry 3 shares byte 4.
      {2, {{4, 0xABC}}, {{1, 0xFFF}, {2, 3}, {3, 0xFFF}, {4, 0xABC}}},
      // Odd start between used neighbours: 4 and 6 keep their values.
      {5, {{4, 0x123}, {6, 0xFED}}, {{4, 0x123}, {5, 7}, {6, 0xFED}, {7, 0xFFF}, {8, 0}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.start);
    VolumeBuilder v(Layout::floppy1440());
    v.rootEntry(0, deleted(file("DATA.BIN", k.start, 1000)));
    // Sets the value in both FAT copies, as the checks below read both.
    for (auto [c, value] : k.before) v.setFat(c, value);
    DiskRig rig;
    rig.load(v.bytes());
    Listed listed = openAndList(rig, 0);
    ASSERT_EQ(listed.count, 1);
    EXPECT_EQ(restoreAt(rig, listed, 0, 'D'), 0);
    for (auto [c, value] : k.after)
      for (int copy = 0; copy < 2; ++copy) EXPECT_EQ(fatOf(rig.bytes, v.layout(), c, copy), value) << c;
  }
}

// On a 16-bit FAT of more than 64 KB the search runs on into the second part with full numbers.
TEST(RestoreDeletedEntry, SixteenBitSearchCrossesFatByte65536) {
  VolumeBuilder v(Layout::fat16(60000, 1));
  // 128 sectors of 512 bytes are exactly 65,536 bytes. Without a larger FAT the search could not
  // cross that byte and the test would prove nothing.
  ASSERT_GT(v.layout().sectorsPerFat, 128);
  v.rootEntry(0, deleted(file("BIG.DAT", 32700, 3 * 512)));
  // Entry 32768 is the first one past byte 65536. The taken run covers it, so the first free
  // cluster, 32801, is found only by going on into the second part. A number cut to the part's own
  // count would give 33 instead.
  for (std::uint32_t c = 32701; c <= 32800; ++c) v.setFat(c, 0xFFF7);  // taken (bad marks)
  DiskRig rig;
  rig.load(v.bytes());
  Listed listed = openAndList(rig, 0);
  ASSERT_EQ(listed.count, 1);
  EXPECT_EQ(restoreAt(rig, listed, 0, 'B'), 0);
  for (int copy = 0; copy < 2; ++copy) {
    EXPECT_EQ(fatOf(rig.bytes, v.layout(), 32700, copy), 32801);
    EXPECT_EQ(fatOf(rig.bytes, v.layout(), 32801, copy), 32802);
    EXPECT_EQ(fatOf(rig.bytes, v.layout(), 32802, copy), 0xFFFF);
    // The last taken entry, right before the first free one, keeps its mark.
    EXPECT_EQ(fatOf(rig.bytes, v.layout(), 32800, copy), 0xFFF7);
  }
}

// Each copy gets the chain its own free entries give.
TEST(RestoreDeletedEntry, CopiesThatDifferEachGetTheirOwnChain) {
  VolumeBuilder v(floppy2k());
  v.rootEntry(0, deleted(file("A.TXT", 100, 3 * 2048)));
  // Copy 1 then gives 100, 101, 102 and copy 2 gives 100, 102, 103. One chain written to both
  // copies would overwrite the taken entry in copy 2.
  v.setFat(101, 0xFF7, 1);  // taken in copy 2 only
  DiskRig rig;
  rig.load(v.bytes());
  Listed listed = openAndList(rig, 0);
  EXPECT_EQ(restoreAt(rig, listed, 0, 'A'), 0);
  EXPECT_EQ(fatOf(rig.bytes, v.layout(), 100, 0), 101);
  EXPECT_EQ(fatOf(rig.bytes, v.layout(), 101, 0), 102);
  EXPECT_EQ(fatOf(rig.bytes, v.layout(), 100, 1), 102);
  EXPECT_EQ(fatOf(rig.bytes, v.layout(), 102, 1), 103);
  EXPECT_EQ(fatOf(rig.bytes, v.layout(), 103, 1), end12);
}

// Refusals that must leave the drive exactly as it was.
TEST(RestoreDeletedEntry, RefusalsWriteNothing) {
  struct Case {
    const char* what;
    Entry entry;
    char letter;
    // Extra changes to the volume before it is loaded. It may be empty, so it is tested before the
    // call.
    std::function<void(VolumeBuilder&)> prepare;
  };
  const Case cases[] = {
      {"small letter", deleted(file("A.TXT", 100, 10)), 'a', {}},
      {"not a letter", deleted(file("A.TXT", 100, 10)), '1', {}},
      {"start cluster 0 with a size", deleted(file("A.TXT", 0, 10)), 'A', {}},
      {"start cluster past the volume", deleted(file("A.TXT", 713, 10)), 'A', {}},
      // Every data cluster above the start is taken: the FAT's spare entries past the last
      // cluster (712) are free but name no cluster of the volume.
      {"free clusters run out", deleted(file("A.TXT", 700, 3 * 2048)), 'A',
       [](VolumeBuilder& v) {
         // The file needs two clusters besides 700, and this leaves none up to 712. A search that
         // ran on into the spare entries would link clusters that do not exist.
         for (std::uint32_t c = 701; c <= 712; ++c) v.setFat(c, 0xFF7);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    VolumeBuilder v(floppy2k());
    v.rootEntry(0, k.entry);
    v.rootEntry(1, deleted(file("B.TXT", 50, 10)));  // so the listing has an entry either way
    if (k.prepare) k.prepare(v);
    DiskRig rig;
    rig.load(v.bytes());
    Listed listed = openAndList(rig, 0);
    ASSERT_GE(listed.count, 1);
    // The entry's place as the listing would give it: slot 0 of the root's first chunk.
    const auto untouched = rig.bytes;
    // Called with the place itself instead of a listed row: if the listing leaves the refused
    // entry out, row 0 would be B.TXT, which can be restored.
    std::uint8_t l = static_cast<std::uint8_t>(k.letter);
    std::int32_t status = 99, chunk = static_cast<std::int32_t>(v.firstRootSector()), offset = 0;
    rig.disk->restoreDeletedEntry(l, chunk, offset, status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(rig.bytes, untouched);
    // A refusal keeps the listed state, so the same listing can still be used for another try.
    EXPECT_EQ(rig.disk->state(), disk::DriveState::EntriesListed);
  }
}

// The tree scan alone is not enough: the entry's place is right and the entry could be restored,
// yet the call is refused because no directory was listed. The state stays as the scan left it.
TEST(RestoreDeletedEntry, NeedsAFreshListing) {
  VolumeBuilder v(floppy2k());
  v.rootEntry(0, deleted(file("A.TXT", 100, 10)));
  DiskRig rig;
  rig.load(v.bytes());
  disk::DirectoryTree tree(4);
  std::uint8_t a = 'A';
  std::int32_t count = 4, status = 99, chunk = static_cast<std::int32_t>(v.firstRootSector()), offset = 0;
  rig.disk->openDriveAndScanTree(a, tree, count);
  ASSERT_EQ(count, 1);
  rig.disk->restoreDeletedEntry(a, chunk, offset, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(rig.disk->state(), disk::DriveState::TreeScanned);
}

// Writes and reads that fail: the status says so, and no copy is left half-done.
TEST(RestoreDeletedEntry, FailingDrive) {
  VolumeBuilder v(floppy2k());
  v.rootEntry(0, deleted(file("A.TXT", 100, 5000)));
  // Copy 1 begins at sector 1 and takes nine sectors, so copy 2 begins at sector 10. The cases
  // rely on the order of the writes: copy 1, copy 2, then the directory, so a failure leaves the
  // later ones unchanged.
  const std::uint64_t fat2 = v.sectorOffset(1 + 9), root = v.sectorOffset(v.firstRootSector());
  struct Case {
    const char* what;
    platform::TransferHook hook;
    bool copy1Changed, copy2Changed;
  };
  // Builds a hook that fails one kind of transfer where it begins exactly at the given offset.
  // Returning 0 lets no byte through, and the largest size_t sets no limit. The values are
  // captured by copy because the hook outlives this call.
  auto failing = [](TransferKind kind, std::uint64_t at) -> platform::TransferHook {
    return [=](TransferKind k, std::uint64_t offset, std::size_t) -> std::size_t {
      return k == kind && offset == at ? 0 : std::numeric_limits<std::size_t>::max();
    };
  };
  const Case cases[] = {
      {"FAT copy 2 unreadable", failing(TransferKind::Read, fat2), true, false},
      {"FAT copy 2 not written", failing(TransferKind::Write, fat2), true, false},
      {"FAT copy 1 not written", failing(TransferKind::Write, v.sectorOffset(1)), false, false},
      // The chain is in place, the entry still deleted: lost clusters, no data lost.
      {"directory chunk not written", failing(TransferKind::Write, root), true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    DiskRig rig;
    rig.load(v.bytes());
    Listed listed = openAndList(rig, 0);
    ASSERT_EQ(listed.count, 1);
    // Set only after the listing, so that opening the drive and listing the root are not hit by
    // the failure.
    rig.device->setTransferHook(k.hook);
    EXPECT_EQ(restoreAt(rig, listed, 0, 'A'), -1);
    EXPECT_EQ(rig.disk->state(), disk::DriveState::EntriesListed);
    EXPECT_EQ(entryFirstByte(v, rig.bytes, 0), 0xE5) << "the entry stays deleted";
    // 5,000 bytes from cluster 100 with everything free link 100 to 101; 0 means that copy was
    // never written.
    EXPECT_EQ(fatOf(rig.bytes, v.layout(), 100, 0), k.copy1Changed ? 101 : 0);
    EXPECT_EQ(fatOf(rig.bytes, v.layout(), 100, 1), k.copy2Changed ? 101 : 0);
  }
}

// ---- readEntryBlock ----

// A volume whose every data byte tells its cluster (low byte) and its 1,024-byte half.
VolumeBuilder blockVolume() {
  // Bytes of a first half hold 100 to 110 and those of a second half 164 to 174, so one byte tells
  // both the cluster and the half.
  VolumeBuilder v(floppy2k());
  for (std::uint32_t c = 100; c <= 110; ++c)
    for (std::uint32_t i = 0; i < 2048; ++i) v.put8(v.clusterOffset(c) + i, static_cast<std::uint8_t>(c + (i / 1024) * 64));
  return v;
}

// What readEntryBlock leaves behind: the cluster that holds the block, the block number or -1 on
// failure, and the first byte of the buffer.
struct BlockResult {
  std::int32_t cluster;
  std::int32_t blockNumber;
  std::uint8_t firstByte;
};

BlockResult readBlock(DiskRig& rig, std::int32_t start, std::int32_t n, std::int32_t length) {
  // The filler 0xEE (238) is no value blockVolume writes, so it shows that nothing was read into
  // the buffer.
  std::vector<std::uint8_t> buffer(2048, 0xEE);
  BlockResult r{start, n, 0};
  // Cluster and block number go in and come back changed: the start cluster is replaced by the
  // block's own, and the number becomes -1 on failure.
  rig.disk->readEntryBlock(r.cluster, buffer, r.blockNumber, length);
  r.firstByte = buffer[0];
  return r;
}

TEST(ReadEntryBlock, BlocksByChainAndByFreeClusters) {
  struct Case {
    const char* what;
    std::int32_t mode, n, length;
    std::int32_t cluster;  // expected; the block's first byte follows from it
    std::int32_t half;
  };
  // Blocks count from 1 in units of the length. Block 6 of 1,024 bytes has five blocks before it;
  // at two per cluster that is two whole clusters and one half. The deleted file's clusters are
  // 100, 103, 104, so the block is the second half of 104 and begins with 104 + 64 = 168.
  const Case cases[] = {
      {"live, block 1", 1, 1, 1024, 100, 0},
      {"live, block 3 is the second cluster at 0", 1, 3, 1024, 105, 0},
      {"live, block 4 is the second cluster at 1024", 1, 4, 1024, 105, 1},
      {"live, whole clusters", 1, 2, 2048, 105, 0},
      {"deleted, block 2 skips the taken clusters", 0, 2, 2048, 103, 0},
      {"deleted, block 6 of 1024 is the third free cluster's second half", 0, 6, 1024, 104, 1},
  };
  VolumeBuilder v = blockVolume();
  v.rootEntry(0, file("LIVE.TXT", 100, 4096));
  v.chain({100, 105});
  v.rootEntry(1, deleted(file("DEAD.TXT", 100, 6000)));
  // Taken clusters without a directory entry: the free-cluster search looks at the FAT alone.
  v.chain({101, 102});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    DiskRig rig;
    rig.load(v.bytes());
    // One live and one deleted file are in the root, so a count of 1 also shows that each mode
    // leaves the other kind out.
    ASSERT_EQ(openAndList(rig, k.mode).count, 1);
    BlockResult r = readBlock(rig, 100, k.n, k.length);
    EXPECT_EQ(r.blockNumber, k.n);
    EXPECT_EQ(r.cluster, k.cluster);
    EXPECT_EQ(r.firstByte, static_cast<std::uint8_t>(k.cluster + 64 * k.half));
  }
}

// The caller passes the start cluster itself, so these cases need no matching directory entry. A
// failed call must leave the start cluster and the buffer as they were, and only the block number
// tells of the failure.
TEST(ReadEntryBlock, FailuresChangeNothingButTheBlockNumber) {
  struct Case {
    const char* what;
    std::int32_t start, n, length;
  };
  const Case cases[] = {
      {"chain ends before the block", 110, 2, 2048},
      {"length does not divide the cluster", 100, 1, 1000},
      {"length above the cluster", 100, 1, 4096},
      {"block 0", 100, 0, 2048},
      {"looping chain asked for more clusters than the volume has", 106, 1000000, 2048},
      {"start cluster 0", 0, 1, 2048},
      {"start cluster past the volume", 800, 1, 2048},
  };
  VolumeBuilder v = blockVolume();
  v.rootEntry(0, file("ONE.TXT", 110, 10));
  v.chain({110});
  // 106 and 107 point at each other. Following links for a million blocks would never meet an end
  // mark, so the walk has to stop by the volume's cluster count.
  v.setFat(106, 107);
  v.setFat(107, 106);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    DiskRig rig;
    rig.load(v.bytes());
    ASSERT_EQ(openAndList(rig, 1).count, 1);
    BlockResult r = readBlock(rig, k.start, k.n, k.length);
    EXPECT_EQ(r.blockNumber, -1);
    EXPECT_EQ(r.cluster, k.start);
    EXPECT_EQ(r.firstByte, 0xEE);
  }
}

// Each read takes FAT copy 1 afresh from the drive, and an unreadable cluster is a failure.
TEST(ReadEntryBlock, SeesTheFatOnDiskAndFailsOnAnUnreadableCluster) {
  VolumeBuilder v = blockVolume();
  v.rootEntry(0, file("LIVE.TXT", 100, 4096));
  v.chain({100, 101});
  DiskRig rig;
  rig.load(v.bytes());
  ASSERT_EQ(openAndList(rig, 1).count, 1);
  EXPECT_EQ(readBlock(rig, 100, 2, 2048).cluster, 101);
  // Relink 100 -> 108 behind the disk layer's back.
  VolumeBuilder changed(v.layout());
  // Built from the current image, so the one link is the only difference. The drive stays open and
  // listed, and a FAT kept from the first read would still answer 101.
  changed.bytes() = rig.bytes;
  changed.setFat(100, 108);
  rig.bytes = changed.bytes();
  EXPECT_EQ(readBlock(rig, 100, 2, 2048).cluster, 108);

  // Only the data read of cluster 108 fails. The FAT is still readable, so the chain is followed
  // correctly and the failure comes from the cluster itself.
  rig.device->setTransferHook(
      [at = v.clusterOffset(108)](TransferKind k, std::uint64_t offset, std::size_t) -> std::size_t {
        return k == TransferKind::Read && offset == at ? 0 : std::numeric_limits<std::size_t>::max();
      });
  EXPECT_EQ(readBlock(rig, 100, 2, 2048).blockNumber, -1);
}

// Cluster 100 is readable throughout, so the state alone causes both refusals: first after a
// restore, then after closing the drive.
TEST(ReadEntryBlock, OnlyInAListedState) {
  VolumeBuilder v = blockVolume();
  v.rootEntry(0, deleted(file("DEAD.TXT", 100, 100)));
  DiskRig rig;
  rig.load(v.bytes());
  Listed listed = openAndList(rig, 0);
  ASSERT_EQ(restoreAt(rig, listed, 0, 'D'), 0);
  EXPECT_EQ(readBlock(rig, 100, 1, 2048).blockNumber, -1);
  rig.disk->closeDrive();
  EXPECT_EQ(readBlock(rig, 100, 1, 2048).blockNumber, -1);
}

// ---- files that mtools wrote and deleted ----

struct RealCase {
  const char* name;
  std::uint32_t sizeKb;
  std::vector<std::string> options;
};
// GoogleTest finds this by its name and the argument's type, and shows the case's name in messages
// instead of the raw bytes of the struct.
void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class RealUndelete : public testing::TestWithParam<RealCase> {};

// Files and a folder are written and deleted by mtools, restored through the listing one at a
// time, saved to the image and read back by mtools. KEEP.TXT and the folder WORK stay live, so the
// restored chains have to fit around used clusters.
TEST_P(RealUndelete, RestoredFilesReadBackAsWrittenAndTheVolumeStaysClean) {
  if (!fattools::available("mkfs.fat") || !fattools::available("mtype")) GTEST_SKIP();
  DiskRig rig('C');
  ASSERT_TRUE(rig.format(GetParam().sizeKb, GetParam().options).ok());
  std::map<std::string, std::string> files = {{"/NOTES.TXT", std::string(700, 'n')},
                                              {"/REPORT.DOC", std::string(40000, 'r')},
                                              {"/WORK/PLAN.TXT", std::string(5000, 'p')},
                                              {"/WORK/EMPTY.TXT", ""}};
  int seed = 0;
  for (auto& [path, content] : files) {
    // The counter runs on across the files, so they begin at different letters. The text repeats
    // every 26 bytes, which does not divide a cluster of 512 or 2,048, so neighbouring clusters
    // differ and a wrong order shows.
    for (auto& ch : content) ch = static_cast<char>('A' + (seed++ * 7) % 26);
    // The folder is made when the first file in it comes up; mdir fails as long as it is missing.
    if (path.starts_with("/WORK/") && !fattools::mdir(rig.image, "/WORK").ok()) {
      ASSERT_TRUE(fattools::mmd(rig.image, "/WORK").ok());
    }
    ASSERT_TRUE(fattools::putFile(rig.image, path, content).ok()) << path;
  }
  ASSERT_TRUE(fattools::mmd(rig.image, "/OLD").ok());
  ASSERT_TRUE(fattools::putFile(rig.image, "/KEEP.TXT", "kept").ok());
  // All the files go before any is restored, so every restore meets the free clusters of the
  // others still deleted.
  for (auto& [path, content] : files) ASSERT_TRUE(fattools::mdel(rig.image, path).ok());
  ASSERT_TRUE(fattools::mrd(rig.image, "/OLD").ok());
  rig.load();

  disk::DirectoryTree tree(8);
  std::uint8_t c = 'C';
  std::int32_t count = tree.capacity();
  rig.disk->openDriveAndScanTree(c, tree, count);
  ASSERT_EQ(count, 3);  // C:, C:\WORK and the removed C:\?LD, whose cluster still holds it
  for (int d = 0; d < count; ++d) {
    Listed listed;
    listed.count = listed.lists.capacity();
    rig.disk->listDirectoryEntries(0, tree.sectors[d], listed.count, listed.lists);
    // Restore each entry with the first letter it had; a new listing before the next one.
    for (int done = 0; listed.count > 0; ++done) {
      // A restored entry drops out of the next listing, so row 0 is each time the next one to do.
      // Should an entry stay listed, this ends the loop.
      ASSERT_LT(done, 10);
      std::string name(listed.lists.names[0].bytes.begin(), listed.lists.names[0].bytes.end());
      // The lost letter is found from the rest of the name, which differs for each file. A name
      // not expected here gives '?' and fails the test below.
      char letter = name.starts_with("?OTES") ? 'N' : name.starts_with("?EPORT") ? 'R'
                  : name.starts_with("?LAN") ? 'P' : name.starts_with("?LD") ? 'O' : '?';
      ASSERT_NE(letter, '?') << name;
      EXPECT_EQ(restoreAt(rig, listed, 0, letter), 0) << name;
      listed.count = listed.lists.capacity();
      rig.disk->listDirectoryEntries(0, tree.sectors[d], listed.count, listed.lists);
    }
  }
  rig.disk->closeDrive();
  // The restores changed the bytes in memory; the tools below read the image file.
  rig.save();
  for (auto& [path, content] : files) {
    if (content.empty()) continue;  // an empty file has no start cluster and is never listed
    auto typed = fattools::mtype(rig.image, path);
    EXPECT_TRUE(typed.ok()) << path << typed.output;
    EXPECT_EQ(typed.output, content) << path;
  }
  EXPECT_TRUE(fattools::mdir(rig.image, "/OLD").ok()) << "the directory is back";
  auto check = fattools::fsckCheck(rig.image);
  EXPECT_TRUE(check.ok()) << check.output;
}

// At 2,048 bytes per cluster the 16 MB volume has about 8,000 clusters, within the range of a
// 16-bit FAT. The names become part of the test names, where GoogleTest allows no spaces or
// dashes.
INSTANTIATE_TEST_SUITE_P(Images, RealUndelete,
                         testing::Values(RealCase{"Fat12Floppy", 1440, {"-F", "12"}},
                                         RealCase{"Fat16", 16384, {"-F", "16", "-s", "4"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
