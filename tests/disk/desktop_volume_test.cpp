// Volumes written as desktop systems write them, laid out by the volume builder and checked from
// outside with mtools and fsck.fat: files written at the same time, long names, deletions that
// mark the long-name entries too, trees removed as Windows removes them, directory entries with a
// size; and how the undelete rates what such volumes leave.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "tests/support/disk_rig.h"
#include "tests/support/fat_tools.h"
#include "tests/support/volume_builder.h"

namespace {

using namespace volumebuilder;

using fattools::pattern;

// A snapshot of the builder's bytes, written out once so that the command-line tools can open it.
// Changes made to the builder afterwards do not reach the file, so a test that deletes something
// needs a second Image. dir must stay declared before path, since members are built in that order
// and path is formed from dir.
struct Image {
  explicit Image(VolumeBuilder& v) : path(dir / "vol.img") { fattools::writeFile(path, v.bytes()); }
  fattools::TempDir dir;
  std::filesystem::path path;
};

// mdir answers for the whole mtools set, mtype included. Each test skips itself when this is
// false, so a machine without the tools reports skips, not failures.
bool toolsAvailable() { return fattools::available("mdir") && fattools::available("fsck.fat"); }

// With 512-byte clusters, 1200, 2100 and 600 bytes need 3, 5 and 2 clusters. The files take one
// cluster each in turn from cluster 2 on: C drops out after 7, A after 8, and B alone goes on to
// 10 and 11.
TEST(DesktopVolume, FilesWrittenTogetherInterleaveAndReadBackWhole) {
  if (!toolsAvailable()) GTEST_SKIP() << "mtools or dosfstools missing";
  VolumeBuilder v(Layout::floppy1440());
  std::string a = pattern('a', 1200), b = pattern('b', 2100), c = pattern('c', 600);
  auto w = v.writeTogether(0, {{"A.TXT", "", a}, {"B.TXT", "", b}, {"C.TXT", "", c}});
  EXPECT_EQ(w[0].chain, (std::vector<std::uint16_t>{2, 5, 8}));
  EXPECT_EQ(w[1].chain, (std::vector<std::uint16_t>{3, 6, 9, 10, 11}));
  EXPECT_EQ(w[2].chain, (std::vector<std::uint16_t>{4, 7}));
  // Starts from B's first cluster, to hold the links in the FAT against the chain that the writing
  // reported.
  EXPECT_EQ(v.chainOf(3), w[1].chain);
  Image img(v);
  EXPECT_TRUE(fattools::fsckCheck(img.path).ok()) << fattools::fsckCheck(img.path).output;
  EXPECT_EQ(fattools::mtype(img.path, "/A.TXT").output, a);
  EXPECT_EQ(fattools::mtype(img.path, "/B.TXT").output, b);
  EXPECT_EQ(fattools::mtype(img.path, "/C.TXT").output, c);
}

TEST(DesktopVolume, LongNamesAreReadByMtoolsAndDeletionMarksThemToo) {
  if (!toolsAvailable()) GTEST_SKIP() << "mtools or dosfstools missing";
  VolumeBuilder v(Layout::floppy1440());
  std::uint16_t photos = v.newDirectory(0, "PHOTOS~1", "Photos of the summer");
  auto w = v.writeTogether(photos, {{"IMG_00~1.JPG", "IMG_0001 beach at noon.jpg", pattern('x', 700)},
                                    {"EMPTY.TXT", "", ""}});
  // A long-name entry holds 13 characters and this name has 26, so it fills exactly two, slots 2
  // and 3. The slot reported is that of the short entry behind them, 4.
  EXPECT_EQ(w[0].slot, 2u + 2u) << "two long-name entries after . and ..";
  EXPECT_TRUE(w[1].chain.empty()) << "an empty file has no cluster";
  Image img(v);
  std::string listing = fattools::mdir(img.path, "/Photos of the summer").output;
  EXPECT_NE(listing.find("IMG_0001 beach at noon.jpg"), std::string::npos) << listing;
  EXPECT_NE(listing.find("EMPTY"), std::string::npos) << listing;
  EXPECT_EQ(fattools::mtype(img.path, "/Photos of the summer/IMG_0001 beach at noon.jpg").output, pattern('x', 700));
  EXPECT_TRUE(fattools::fsckCheck(img.path).ok()) << fattools::fsckCheck(img.path).output;

  v.deleteEntry(photos, w[0].slot);
  // Given the short entry's slot alone, the deletion must also mark the two long-name entries
  // before it.
  for (std::uint32_t slot : {2u, 3u, 4u}) EXPECT_EQ(v.entryBytes(photos, slot)[0], 0xE5) << slot;
  EXPECT_EQ(v.fat(w[0].chain[0]), 0);
  Image after(v);
  listing = fattools::mdir(after.path, "/PHOTOS~1").output;
  EXPECT_EQ(listing.find("IMG_"), std::string::npos) << listing;
  EXPECT_TRUE(fattools::fsckCheck(after.path).ok()) << fattools::fsckCheck(after.path).output;
}

TEST(DesktopVolume, TreeRemovedAsWindowsRemovesIt) {
  if (!toolsAvailable()) GTEST_SKIP() << "mtools or dosfstools missing";
  VolumeBuilder v(Layout::floppy1440());
  std::uint16_t top = v.newDirectory(0, "TOP");
  std::uint16_t sub = v.newDirectory(top, "SUB");
  auto inTop = v.writeTogether(top, {{"ONE.TXT", "", pattern('1', 1500)}});
  auto inSub = v.writeTogether(sub, {{"TWO.TXT", "", pattern('2', 600)}});
  auto keep = v.writeTogether(0, {{"KEEP.TXT", "", pattern('k', 900)}});
  // TOP was the first entry made in the root, hence slot 0. Removing the tree marks that one entry
  // and frees the clusters below it, but leaves the directory contents as they were.
  v.removeTree(0, 0);
  EXPECT_EQ(v.entryBytes(0, 0)[0], 0xE5);
  // Slots 0 and 1 hold the . and .. entries, so slot 2 is the first real one: SUB in TOP, TWO.TXT
  // in SUB.
  EXPECT_EQ(v.entryBytes(top, 2)[0], 'S') << "the entries inside look live";
  EXPECT_EQ(v.entryBytes(sub, 2)[0], 'T');
  for (std::uint16_t c : {top, sub, inTop[0].chain[0], inTop[0].chain[1], inSub[0].chain[0]}) EXPECT_EQ(v.fat(c), 0) << c;
  Image img(v);
  EXPECT_TRUE(fattools::fsckCheck(img.path).ok()) << fattools::fsckCheck(img.path).output;
  EXPECT_EQ(fattools::mtype(img.path, "/KEEP.TXT").output, pattern('k', 900));
  EXPECT_EQ(fattools::mdir(img.path, "/", true).output.find("TOP"), std::string::npos);
}

TEST(DesktopVolume, DirectoryEntryWithASizeIsReadAsADirectory) {
  if (!toolsAvailable()) GTEST_SKIP() << "mtools or dosfstools missing";
  VolumeBuilder v(Layout::floppy1440());
  std::uint16_t dir = v.newDirectory(0, "SIZED");
  v.writeTogether(dir, {{"IN.TXT", "", pattern('i', 100)}});
  // SIZED is the root's first entry, and bytes 28 to 31 of an entry are its size, low byte first:
  // 512 is stored as 00 02 00 00.
  v.put32(v.sectorOffset(v.firstRootSector()) + 28, 512);
  EXPECT_EQ(v.entryBytes(0, 0)[28], 0x00);
  EXPECT_EQ(v.entryBytes(0, 0)[29], 0x02);
  Image img(v);
  EXPECT_EQ(fattools::mtype(img.path, "/SIZED/IN.TXT").output, pattern('i', 100));
}

// Where the facts leave two histories open, the row promises nothing: each deleted file of the
// root as the listing rates it, and the one in question restored with the chain it was shown,
// after which the volume is sound and holds what that chain held.
TEST(DesktopVolume, ChainsThatAnotherHistoryExplainsAreNotPromised) {
  if (!toolsAvailable()) GTEST_SKIP() << "mtools or dosfstools missing";
  namespace startstate = disk::startstate;
  // The hour sits in bits 11 to 15 of a FAT time: 0x6000 is 12:00, and one more in that field
  // makes it 13:00.
  const std::uint16_t anHourLater = 0x6000 + (1 << 11);
  struct Case {
    const char* what;
    std::function<void(VolumeBuilder&)> build;
    std::string restored;                  // 8.3 name
    std::map<std::string, std::int32_t> rated;  // by the name the listing shows
    std::vector<std::uint32_t> chainWritten;
  };
  const Case cases[] = {
      {"an older file lived while the newer one was written around it",
       [&](VolumeBuilder& v) {
         auto filler = v.writeTogether(0, {{"FILLER.TXT", "", pattern('f', 300)}});  // 2
         auto old = v.writeTogether(0, {{"OLD.TXT", "", pattern('o', 300)}});        // 3
         // Frees cluster 2 while OLD.TXT still holds 3. The new file needs three clusters for its
         // 1516 bytes and so has to step over 3.
         v.deleteEntry(0, filler[0].slot);
         NewFile n{"NEW.TXT", "", fattools::opaque(pattern('n', 3 * 512 - 20))};
         n.time = anHourLater;
         auto fresh = v.writeTogether(0, {n});  // 2, 4, 5
         EXPECT_EQ(fresh[0].chain, (std::vector<std::uint16_t>{2, 4, 5}));
         v.deleteEntry(0, old[0].slot);
         v.deleteEntry(0, fresh[0].slot);
       },
       "NEW.TXT",
       // It took the start of the file written right before the old one and needs more: it went
       // round the old one, which keeps its cluster, neither promised.
       {{"?EW.TXT", startstate::fragmented}, {"?LD.TXT", startstate::fragmented}, {"?ILLER.TXT", startstate::overwritten}},
       {2, 4, 5}},
      {"a next-free allocator went round the volume's end onto a deleted file",
       [&](VolumeBuilder& v) {
         v.allocateBy(VolumeBuilder::Allocation::NextFree);
         auto gone = v.writeTogether(0, {{"GONE.TXT", "", pattern('g', 500)}});  // 2
         auto gap = v.writeTogether(0, {{"GAP.TXT", "", pattern('p', 500)}});    // 3
         // The data clusters run from 2 to 2848, so top is 2846 and BULK.DAT fills 4 to 2845. Once
         // GAP and GONE are deleted, five clusters are free: the last three, and 2 and 3.
         const std::uint32_t top = v.clusterLimit() - 3;
         v.writeTogether(0, {{"BULK.DAT", "", pattern('b', (top - 4) * 512)}});  // 4 to top - 1
         v.deleteEntry(0, gap[0].slot);
         v.deleteEntry(0, gone[0].slot);
         NewFile n{"ROUND.TXT", "", pattern('r', 5 * 512)};
         n.time = anHourLater;
         // The search goes on behind BULK.DAT instead of starting again at 2, which is why the
         // freed clusters 2 and 3 come last and their old contents are overwritten.
         auto round = v.writeTogether(0, {n});  // the last three, then 2 and 3
         EXPECT_EQ(round[0].chain.back(), 3);
         v.deleteEntry(0, round[0].slot);
       },
       "GONE.TXT",
       {{"?ONE.TXT", startstate::fragmented}, {"?AP.TXT", startstate::fragmented}, {"?OUND.TXT", startstate::overwritten}},
       {2}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    VolumeBuilder v(Layout::floppy1440());
    k.build(v);
    diskrig::DiskRig rig;
    rig.load(v.bytes());
    disk::DirectoryTree tree(16);
    // count goes in as the room available and comes back as the number found; the listing below
    // uses it the same way.
    std::int32_t count = tree.capacity();
    rig.disk->openDriveAndScanTree(rig.letterByte(), tree, count);
    ASSERT_GE(count, 1);
    disk::EntryLists lists(64);
    count = lists.capacity();
    rig.disk->listDirectoryEntries(0, tree.sectors[0], count, lists);
    std::map<std::string, int> at;
    for (int i = 0; i < count; ++i) {
      // The names are padded with blanks, so the key ends at the first one. These 8.3 names
      // contain none themselves.
      std::string name(lists.names[i].bytes.begin(), lists.names[i].bytes.end());
      at[name.substr(0, name.find(' '))] = i;
    }
    for (const auto& [shown, state] : k.rated) {
      // Must come before the lookup below: at[shown] would add a missing name as row 0 and compare
      // another file's state.
      ASSERT_TRUE(at.count(shown)) << shown;
      EXPECT_EQ(lists.startStates[at[shown]], state) << shown;
    }
    // The listing shows ? for the first character lost to the deletion mark, so NEW.TXT is found
    // as ?EW.TXT.
    const int row = at.at("?" + k.restored.substr(1));
    // A value other than 0, so that the check below passes only if the call sets the status.
    std::int32_t status = 99;
    rig.disk->restoreDeletedEntry(static_cast<std::uint8_t>(k.restored[0]), lists.chunkSectors[row], lists.offsets[row], status);
    ASSERT_EQ(status, 0);
    auto fsck = rig.fsck();
    EXPECT_TRUE(fsck.ok()) << fsck.output;
    // Collects what the chain's clusters hold now, not what the file once held: for GONE.TXT,
    // cluster 2 carries data of ROUND.TXT.
    std::string held;
    for (std::uint32_t c : k.chainWritten)
      held.append(reinterpret_cast<const char*>(v.bytes().data() + v.clusterOffset(c)), v.clusterBytes());
    const std::string restored = fattools::mtype(rig.image, "/" + k.restored).output;
    // The chain is read in whole clusters, so the file is compared with its beginning: 1516 of
    // 1536 bytes for NEW.TXT. An empty result would match any beginning and is ruled out
    // separately.
    EXPECT_TRUE(restored == held.substr(0, restored.size()) && !restored.empty()) << "not the chain shown";
  }
}

}  // namespace
