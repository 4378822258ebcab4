// Trees removed as Windows removes them (only the top entry marked, every chain below freed): the
// tree lists the removed directory and what is below it before any restore, and restoring the
// directory, or an entry inside it, brings the tree back. Checked with fsck.fat -n and mtype.

#include <gtest/gtest.h>

#include <map>

#include "tests/support/disk_rig.h"
#include "tests/support/fat_tools.h"
#include "tests/support/volume_builder.h"

namespace {

using namespace volumebuilder;
using diskrig::DiskRig;
namespace startstate = disk::startstate;

using fattools::pattern;

bool toolsAvailable() { return fattools::available("mtype") && fattools::available("fsck.fat"); }

using Drive = diskrig::ScannedDrive;

// TOP\ONE.TXT, TOP\GONE.TXT (deleted before), TOP\SUB\TWO.TXT and KEEP.TXT; then TOP removed.
struct RemovedTree {
  explicit RemovedTree(const Layout& layout) : v(layout) {
    v.allocateBy(VolumeBuilder::Allocation::NextFree);
    top = v.newDirectory(0, "TOP");
    sub = v.newDirectory(top, "SUB");
    auto gone = v.writeTogether(top, {{"GONE.TXT", "", pattern('g', 700)}});
    v.writeTogether(top, {{"ONE.TXT", "", one}});
    v.writeTogether(sub, {{"TWO.TXT", "", two}});
    v.writeTogether(0, {{"KEEP.TXT", "", pattern('k', 900)}});
    v.deleteEntry(top, gone[0].slot);
    v.removeTree(0, 0);
  }
  std::string one = pattern('1', 1500), two = pattern('2', 600);
  VolumeBuilder v;
  std::uint16_t top = 0, sub = 0;
};

// Each tree test on a FAT12 floppy and on FAT32, whose root is a cluster chain.
struct LayoutCase {
  const char* what;
  Layout layout;
};
const LayoutCase layouts[] = {{"FAT12", Layout::floppy1440()}, {"FAT32", Layout::fat32(70000)}};

TEST(TreeRestore, ARemovedTreeIsListedAndLookedIntoBeforeAnyRestore) {
  for (const LayoutCase& l : layouts) {
    SCOPED_TRACE(l.what);
    RemovedTree t(l.layout);
    DiskRig rig;
    rig.load(t.v.bytes());
    Drive drive(rig);
    EXPECT_TRUE(drive.tree.contains("A:\\?OP"));
    EXPECT_TRUE(drive.tree.contains("A:\\?OP\\SUB")) << "below a removed directory, while its cluster is free";
    auto inside = drive.list("A:\\?OP");
    // What a restore brings back under its own name, and the entry deleted before, as deleted.
    EXPECT_TRUE(inside.contains("ONE.TXT"));
    EXPECT_TRUE(inside.contains("SUB"));
    EXPECT_TRUE(inside.contains("?ONE.TXT"));
    EXPECT_EQ(drive.lists.startStates[inside.at("ONE.TXT")], startstate::restorable);
  }
}

TEST(TreeRestore, RestoringTheDirectoryBringsBackItsTree) {
  if (!toolsAvailable()) GTEST_SKIP() << "mtools or dosfstools missing";
  for (const LayoutCase& l : layouts) {
    SCOPED_TRACE(l.what);
    RemovedTree t(l.layout);
    DiskRig rig;
    rig.load(t.v.bytes());
    Drive drive(rig);
    ASSERT_EQ(drive.restore("A:", "?OP", 'T'), 0);
    auto fsck = rig.fsck();
    EXPECT_TRUE(fsck.ok()) << fsck.output;
    EXPECT_TRUE(fattools::mtype(rig.image, "/TOP/ONE.TXT").output == t.one);
    EXPECT_TRUE(fattools::mtype(rig.image, "/TOP/SUB/TWO.TXT").output == t.two);
    EXPECT_EQ(fattools::mdir(rig.image, "/TOP", true).output.find("GONE"), std::string::npos)
        << "an entry deleted inside stays deleted";
    drive.scan();
    EXPECT_TRUE(drive.list("A:\\TOP").contains("?ONE.TXT")) << "and is listed for the user";
  }
}

TEST(TreeRestore, RestoringAnEntryInsideBringsBackTheDirectoriesAboveFirst) {
  if (!toolsAvailable()) GTEST_SKIP() << "mtools or dosfstools missing";
  for (const LayoutCase& l : layouts) {
    SCOPED_TRACE(l.what);
    RemovedTree t(l.layout);
    DiskRig rig;
    rig.load(t.v.bytes());
    Drive drive(rig);
    // The removed top has no long name to give its first character: it comes back as "_OP".
    ASSERT_EQ(drive.restore("A:\\?OP\\SUB", "TWO.TXT", 'T'), 0);
    auto fsck = rig.fsck();
    EXPECT_TRUE(fsck.ok()) << fsck.output;
    EXPECT_TRUE(fattools::mtype(rig.image, "/_OP/SUB/TWO.TXT").output == t.two);
    EXPECT_TRUE(fattools::mtype(rig.image, "/_OP/ONE.TXT").output == t.one);
  }
}

TEST(TreeRestore, AnEntryWhoseDataIsGoneIsMarkedDeletedNotLeftLive) {
  if (!toolsAvailable()) GTEST_SKIP() << "mtools or dosfstools missing";
  RemovedTree t(Layout::floppy1440());
  // A later file takes ONE.TXT's first cluster.
  auto one = t.v.entryBytes(t.top, 4);
  ASSERT_EQ(one[0], 'O');
  const std::uint16_t taken = static_cast<std::uint16_t>(one[26] | one[27] << 8);
  t.v.rootEntry(2, file("LATER.TXT", taken, 10));
  t.v.setFat(taken, 0xFFF);
  DiskRig rig;
  rig.load(t.v.bytes());
  Drive drive(rig);
  // What does not come back is not counted as coming back, "fragmentiert?" or not.
  auto root = drive.list("A:");
  disk::TreeFiles counted;
  std::int32_t status = -1;
  rig.disk->treeFilesOfRestore(drive.lists.chunkSectors[root.at("?OP")], drive.lists.offsets[root.at("?OP")], counted, status);
  EXPECT_EQ(counted.determined, 1);
  EXPECT_EQ(counted.undetermined, 0);
  ASSERT_EQ(drive.restore("A:", "?OP", 'T'), 0);
  auto fsck = rig.fsck();
  EXPECT_TRUE(fsck.ok()) << fsck.output;
  EXPECT_TRUE(fattools::mtype(rig.image, "/TOP/SUB/TWO.TXT").output == t.two);
  EXPECT_FALSE(fattools::mtype(rig.image, "/TOP/ONE.TXT").ok());
}

}  // namespace

namespace {

// Long names: the character whose checksum matches brings the long-name entries back with the 8.3
// entry; another letter restores the 8.3 entry alone.
struct LongNameCase {
  const char* what;
  std::string shortName, longName;
  char typed;
  bool longNameBack;
  Layout layout = Layout::floppy1440();
};

TEST(LongNameRestore, TheCharacterTheChecksumGivesBringsTheLongNameBack) {
  if (!toolsAvailable()) GTEST_SKIP() << "mtools or dosfstools missing";
  const LongNameCase cases[] = {
      {"the lost letter", "SUMMER~1.JPG", "Summer at the sea.jpg", 'S', true},
      {"a digit that the long name shows", "1999RE~1.TXT", "1999 report.txt", '1', true},
      {"another letter: the 8.3 entry alone", "SUMMER~1.JPG", "Summer at the sea.jpg", 'W', false},
      {"in a FAT32 root", "SUMMER~1.JPG", "Summer at the sea.jpg", 'S', true, Layout::fat32(70000)},
  };
  for (const LongNameCase& k : cases) {
    SCOPED_TRACE(k.what);
    VolumeBuilder v(k.layout);
    const std::string content = pattern('l', 1300);
    auto w = v.writeTogether(0, {{k.shortName, k.longName, content}, {"OTHER.TXT", "Another long one.txt", "x"}});
    v.deleteEntry(0, w[0].slot);
    DiskRig rig;
    rig.load(v.bytes());
    Drive drive(rig);
    const std::string shown = "?" + k.shortName.substr(1);
    auto at = drive.list("A:");
    std::u16string name;
    std::uint8_t first = 0;
    std::int32_t status = -1;
    rig.disk->longNameOfEntry(drive.lists.chunkSectors[at.at(shown)], drive.lists.offsets[at.at(shown)], name, first,
                              status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(first, static_cast<std::uint8_t>(k.shortName[0]));
    ASSERT_EQ(drive.restore("A:", shown, k.typed), 0);
    auto fsck = rig.fsck();
    EXPECT_TRUE(fsck.ok()) << fsck.output;
    const std::string restored = k.typed + k.shortName.substr(1);
    EXPECT_TRUE(fattools::mtype(rig.image, "/" + restored).output == content);
    const std::string listing = fattools::mdir(rig.image, "/").output;
    EXPECT_EQ(listing.find(k.longName) != std::string::npos, k.longNameBack) << listing;
    if (k.longNameBack) {
      EXPECT_TRUE(fattools::mtype(rig.image, "/" + k.longName).output == content);
    }
    EXPECT_NE(listing.find("Another long one.txt"), std::string::npos) << "its neighbour's long name untouched";
  }
}

TEST(LongNameRestore, ADigitWithoutALongNameThatShowsItIsRefused) {
  VolumeBuilder v(Layout::floppy1440());
  auto w = v.writeTogether(0, {{"SUMMER~1.JPG", "Summer at the sea.jpg", pattern('l', 700)}});
  v.deleteEntry(0, w[0].slot);
  DiskRig rig;
  rig.load(v.bytes());
  Drive drive(rig);
  const auto before = rig.bytes;
  EXPECT_EQ(drive.restore("A:", "?UMMER~1.JPG", '1'), -1);
  EXPECT_EQ(rig.bytes, before);
}

}  // namespace

namespace {

// A live directory whose chain another tool freed is listed among the deleted entries under its
// own name; its letter brings it back with what it holds.
TEST(TreeRestore, ALiveDirectoryWhoseClustersAreFreeComesBackByItsLetter) {
  if (!toolsAvailable()) GTEST_SKIP() << "mtools or dosfstools missing";
  VolumeBuilder v(Layout::floppy1440());
  const std::uint16_t left = v.newDirectory(0, "LEFT");
  auto inside = v.writeTogether(left, {{"FILE.TXT", "", pattern('f', 1200)}});
  v.setFat(left, 0);
  for (std::uint16_t c : inside[0].chain) v.setFat(c, 0);
  DiskRig rig;
  rig.load(v.bytes());
  Drive drive(rig);
  auto at = drive.list("A:");
  ASSERT_TRUE(at.contains("LEFT"));
  ASSERT_EQ(drive.restore("A:", "LEFT", 'L'), 0);
  auto fsck = rig.fsck();
  EXPECT_TRUE(fsck.ok()) << fsck.output;
  EXPECT_TRUE(fattools::mtype(rig.image, "/LEFT/FILE.TXT").output == pattern('f', 1200));
}

}  // namespace

namespace {

// A removed tree whose files are rated apart: ALONE.TXT written on its own (determined), BX.TXT
// and CY.TXT written together, their clusters in turns (undetermined); the entries inside left
// live as Windows leaves them, or marked deleted one by one first as Linux's rm -r does. The
// directory's row says "fragmentiert?"; its restore brings back the undetermined ones only when
// asked to, and says how many of each the tree holds.
TEST(TreeRestore, TheUndeterminedFilesOfATreeComeBackOnlyWhenWanted) {
  if (!toolsAvailable()) GTEST_SKIP() << "mtools or dosfstools missing";
  const std::string alone = pattern('a', 1400), b = pattern('b', 1300), c = pattern('c', 1100);
  for (const bool marked : {false, true})
    for (const bool wanted : {false, true}) {
      SCOPED_TRACE(std::string(marked ? "marked inside, " : "live inside, ") + (wanted ? "with the undetermined files" : "without them"));
      VolumeBuilder v(Layout::floppy1440());
      v.allocateBy(VolumeBuilder::Allocation::NextFree);
      const std::uint16_t top = v.newDirectory(0, "TOP");
      auto first = v.writeTogether(top, {{"ALONE.TXT", "Alone.txt", alone}});
      auto together = v.writeTogether(top, {{"BX.TXT", "Bx.txt", b}, {"CY.TXT", "Cy.txt", c}});
      v.writeTogether(0, {{"KEEP.TXT", "", pattern('k', 900)}});
      if (marked)
        for (std::uint32_t slot : {first[0].slot, together[0].slot, together[1].slot}) v.deleteEntry(top, slot);
      v.removeTree(0, 0);
      DiskRig rig;
      rig.load(v.bytes());
      Drive drive(rig);
      const std::string prefix = marked ? "?" : "";
      auto inside = drive.list("A:\\?OP");
      ASSERT_EQ(drive.lists.startStates[inside.at(prefix + (marked ? "LONE.TXT" : "ALONE.TXT"))], startstate::restorable);
      ASSERT_EQ(drive.lists.startStates[inside.at(prefix + (marked ? "X.TXT" : "BX.TXT"))], startstate::fragmented);
      if (marked && !wanted) {
        // A file's letter brings back that file and its folder; the marked ones beside it stay
        // deleted, and the folder's letter is spent.
        DiskRig one;
        one.load(v.bytes());
        Drive single(one);
        ASSERT_EQ(single.restore("A:\\?OP", "?LONE.TXT", 'A'), 0);
        EXPECT_TRUE(one.fsck().ok());
        EXPECT_TRUE(fattools::mtype(one.image, "/_OP/Alone.txt").output == alone);
        EXPECT_FALSE(fattools::mtype(one.image, "/_OP/Bx.txt").ok());
      }
      auto root = drive.list("A:");
      const int k = root.at("?OP");
      EXPECT_EQ(drive.lists.startStates[k], startstate::fragmented) << "the tree's row says what its letter brings";
      disk::TreeFiles counted, brought;
      std::int32_t status = -1;
      rig.disk->treeFilesOfRestore(drive.lists.chunkSectors[k], drive.lists.offsets[k], counted, status);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(counted.determined, 1);
      EXPECT_EQ(counted.undetermined, 2);
      rig.disk->restoreDeletedEntry('T', drive.lists.chunkSectors[k], drive.lists.offsets[k], status, wanted, brought);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(brought.determined, 1);
      EXPECT_EQ(brought.undetermined, 2);
      auto fsck = rig.fsck();
      EXPECT_TRUE(fsck.ok()) << fsck.output;
      EXPECT_TRUE(fattools::mtype(rig.image, "/TOP/Alone.txt").output == alone);
      EXPECT_EQ(fattools::mtype(rig.image, "/TOP/Bx.txt").ok(), wanted);
      EXPECT_EQ(fattools::mtype(rig.image, "/TOP/Cy.txt").ok(), wanted);
      if (!wanted) {
        // Left deleted, to be restored one by one.
        drive.scan();
        auto left = drive.list("A:\\TOP");
        EXPECT_TRUE(left.contains("?X.TXT"));
        EXPECT_TRUE(left.contains("?Y.TXT"));
      }
    }
}

}  // namespace

namespace {

// A photo inside a removed folder whose clusters the FAT and the entries promise, one of which
// holds a text now (a file whose entry is gone): the folder's question counts it "fragmentiert?",
// and left out it stays deleted.
TEST(TreeRestore, AFileWhosePromisedChainItsBytesRefuteCountsAsUndetermined) {
  if (!toolsAvailable()) GTEST_SKIP() << "mtools or dosfstools missing";
  const std::vector<std::uint8_t> sample = fattools::contentSample("photo.jpg");
  const std::string photo(sample.begin(), sample.end());
  ASSERT_GT(photo.size(), 3u * 512);
  VolumeBuilder v(Layout::floppy1440());
  v.allocateBy(VolumeBuilder::Allocation::NextFree);
  const std::uint16_t top = v.newDirectory(0, "TOP");
  auto written = v.writeTogether(top, {{"PHOTO.JPG", "", photo}});
  v.writeTogether(top, {{"NOTE.TXT", "", pattern('n', 700)}});
  v.writeTogether(0, {{"KEEP.TXT", "", pattern('k', 900)}});
  const auto entry = v.entryBytes(top, written[0].slot);
  const std::uint32_t start = entry[26] | entry[27] << 8;
  std::fill_n(v.bytes().begin() + static_cast<std::ptrdiff_t>(v.clusterOffset(start + 2)), 512, 't');
  v.removeTree(0, 0);
  DiskRig rig;
  rig.load(v.bytes());
  Drive drive(rig);
  auto root = drive.list("A:");
  const int k = root.at("?OP");
  disk::TreeFiles counted, brought;
  std::int32_t status = -1;
  rig.disk->treeFilesOfRestore(drive.lists.chunkSectors[k], drive.lists.offsets[k], counted, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(counted.determined, 1);
  EXPECT_EQ(counted.undetermined, 1);
  root = drive.list("A:");
  rig.disk->restoreDeletedEntry('T', drive.lists.chunkSectors[root.at("?OP")], drive.lists.offsets[root.at("?OP")], status,
                                false, brought);
  ASSERT_EQ(status, 0);
  const auto fsck = rig.fsck();
  EXPECT_TRUE(fsck.ok()) << fsck.output;
  EXPECT_TRUE(fattools::mtype(rig.image, "/TOP/NOTE.TXT").output == pattern('n', 700));
  EXPECT_FALSE(fattools::mtype(rig.image, "/TOP/PHOTO.JPG").ok());
}

}  // namespace
