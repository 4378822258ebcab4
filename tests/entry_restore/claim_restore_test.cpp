// The undelete on volumes written as desktop systems write them: each deleted file is restored
// with the chain the volume's claims give, and rated before anything is written. Every restore is
// checked from outside: fsck.fat -n clean and mtype byte-exact.

#include <gtest/gtest.h>

#include <functional>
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

// The root's deleted entries listed, by the name that the listing shows ("?.TXT" for A.TXT).
struct RootListing {
  disk::EntryLists lists{64};
  std::map<std::string, int> at;

  explicit RootListing(DiskRig& rig) {
    disk::DirectoryTree tree(16);
    std::uint8_t l = rig.letterByte();
    std::int32_t count = tree.capacity();
    rig.disk->closeDrive();
    rig.disk->openDriveAndScanTree(l, tree, count);
    EXPECT_GE(count, 1);
    count = lists.capacity();
    rig.disk->listDirectoryEntries(0, tree.sectors[0], count, lists);
    for (int k = 0; k < count; ++k) {
      std::string name(lists.names[k].bytes.begin(), lists.names[k].bytes.end());
      at[name.substr(0, name.find(' '))] = k;
    }
  }
  std::int32_t stateOf(const std::string& shown) const { return lists.startStates[at.at(shown)]; }
  std::int32_t restore(DiskRig& rig, const std::string& shown, char letter) const {
    const int k = at.at(shown);
    std::uint8_t l = static_cast<std::uint8_t>(letter);
    std::int32_t status = 99;
    rig.disk->restoreDeletedEntry(l, lists.chunkSectors[k], lists.offsets[k], status);
    return status;
  }
};

std::uint16_t minutesAfter(std::uint16_t time, int minutes) {
  return static_cast<std::uint16_t>(time + (minutes << 5));
}

struct Restore {
  std::string name;   // 8.3 name as restored ("A.TXT")
  std::int32_t rated;  // its start state when it is listed before this restore
};

struct Case {
  const char* what;
  // Lays out the volume; returns the content of each file that is to come back by name.
  std::function<std::map<std::string, std::string>(VolumeBuilder&)> build;
  std::vector<Restore> restores;             // in this order, each after a fresh listing
  std::map<std::string, std::int32_t> others;  // further ratings before the first restore
};

TEST(ClaimRestore, DeletedFilesComeBackWithTheirOwnClusters) {
  if (!toolsAvailable()) GTEST_SKIP() << "mtools or dosfstools missing";
  const std::string a = fattools::opaque(pattern('a', 3 * 512 - 100)), b = fattools::opaque(pattern('b', 4 * 512 - 7));
  auto pair = [=](bool deleteAFirst) {
    return [=](VolumeBuilder& v) {
      // ALPHA: 2, 4, 6; BETA: 3, 5, 7, 8.
      auto w = v.writeTogether(0, {{"ALPHA.TXT", "", a}, {"BETA.TXT", "", b}});
      v.deleteEntry(0, w[deleteAFirst ? 0 : 1].slot);
      v.deleteEntry(0, w[deleteAFirst ? 1 : 0].slot);
      return std::map<std::string, std::string>{{"ALPHA.TXT", a}, {"BETA.TXT", b}};
    };
  };
  const Case cases[] = {
      // Written together: the free clusters may be shared out in more than one way, so the first
      // restore is rated so; the first one back is a guess, so the other stays one too.
      {"interleaved pair, A deleted first, A restored first", pair(true),
       {{"ALPHA.TXT", startstate::fragmented}, {"BETA.TXT", startstate::fragmented}}, {{"?ETA.TXT", startstate::fragmented}}},
      {"interleaved pair, B deleted first, B restored first", pair(false),
       {{"BETA.TXT", startstate::fragmented}, {"ALPHA.TXT", startstate::fragmented}}, {}},
      {"interleaved pair, A deleted first, B restored first", pair(true),
       {{"BETA.TXT", startstate::fragmented}, {"ALPHA.TXT", startstate::fragmented}}, {}},
      {"interleaved pair, B deleted first, A restored first", pair(false),
       {{"ALPHA.TXT", startstate::fragmented}, {"BETA.TXT", startstate::fragmented}}, {}},
      {"a lone deleted file: the next free clusters, over a taken one",
       [=](VolumeBuilder& v) {
         auto w = v.writeTogether(0, {{"A.TXT", "", a.substr(0, 512)}, {"K.TXT", "", "keep"}, {"C.TXT", "", b}});
         // A: 2; K: 3; C: 4, 5, 6, 7. C deleted: its chain is the plain rule's.
         v.deleteEntry(0, w[2].slot);
         return std::map<std::string, std::string>{{"C.TXT", b}};
       },
       {{"C.TXT", startstate::restorable}}, {}},
      {"a stale claim: an old deleted file's start reused by a newer one",
       [=](VolumeBuilder& v) {
         // OLD (one cluster, at 3) deleted; an hour later NEW reuses 3 between 2 and 4.
         v.rootEntry(0, deleted(file("OLD.TXT", 3, 300)));
         v.rootEntry(1, file("KEEP.TXT", 2, 100));
         v.setFat(2, 0xFFF);
         NewFile n{"NEW.TXT", "", b};
         n.time = minutesAfter(n.time, 60);
         auto w = v.writeTogether(0, {n});
         v.deleteEntry(0, w[0].slot);
         return std::map<std::string, std::string>{{"NEW.TXT", b}};
       },
       {{"NEW.TXT", startstate::restorable}}, {{"?LD.TXT", startstate::overwritten}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    VolumeBuilder v(Layout::floppy1440());
    const auto contents = k.build(v);
    DiskRig rig;
    rig.load(v.bytes());
    bool first = true;
    for (const Restore& r : k.restores) {
      RootListing listing(rig);
      const std::string shown = "?" + r.name.substr(1);
      if (first) {
        for (const auto& [name, state] : k.others) EXPECT_EQ(listing.stateOf(name), state) << name;
      }
      first = false;
      EXPECT_EQ(listing.stateOf(shown), r.rated) << r.name;
      ASSERT_EQ(listing.restore(rig, shown, r.name[0]), 0) << r.name;
      auto fsck = rig.fsck();
      EXPECT_TRUE(fsck.ok()) << r.name << ": " << fsck.output;
      EXPECT_TRUE(fattools::mtype(rig.image, "/" + r.name).output == contents.at(r.name)) << r.name << " not byte-exact";
    }
  }
}

}  // namespace

namespace {

// F7 reads a deleted file's blocks where its claim says, not from the next free clusters.
TEST(ClaimRestore, BlocksAreReadFromTheClaimedChain) {
  VolumeBuilder v(Layout::floppy1440());
  const std::string a = pattern('a', 3 * 512), b = pattern('b', 3 * 512);
  auto w = v.writeTogether(0, {{"ALPHA.TXT", "", a}, {"BETA.TXT", "", b}});
  ASSERT_EQ(w[0].chain, (std::vector<std::uint16_t>{2, 4, 6}));
  v.deleteEntry(0, w[0].slot);
  v.deleteEntry(0, w[1].slot);
  DiskRig rig;
  rig.load(v.bytes());
  RootListing listing(rig);
  (void)listing;
  for (std::int32_t block = 1; block <= 3; ++block) {
    std::vector<std::uint8_t> buffer(512);
    std::int32_t cluster = 2, number = block, length = 512;
    rig.disk->readEntryBlock(cluster, buffer, number, length);
    ASSERT_EQ(number, block);
    EXPECT_EQ(cluster, w[0].chain[static_cast<std::size_t>(block - 1)]);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), a.begin() + (block - 1) * 512));
  }
}

}  // namespace

namespace {

// A chain is only promised when no newer deleted file, whose own chain is not determined, may
// have reached into it; with no such file the plain rule's chain is rated restorable.
TEST(ClaimRestore, ANewerUnsettledFileReachingIntoAChainMakesItDoubtful) {
  for (bool newer : {false, true}) {
    SCOPED_TRACE(newer ? "with a newer file that may have reused the clusters" : "alone");
    VolumeBuilder v(Layout::floppy1440());  // clusters 2 to 2848
    v.rootEntry(0, deleted(file("OLD.TXT", 2840, 1024)));
    if (newer) {
      // An hour later, from 2830 on: more than the free clusters up to the end hold (it ran on
      // from the start of the volume, as allocation that goes round does).
      Entry e = deleted(file("NEW.TXT", 2830, 30 * 512));
      e.time = minutesAfter(e.time, 60);
      v.rootEntry(1, e);
    }
    DiskRig rig;
    rig.load(v.bytes());
    RootListing listing(rig);
    EXPECT_EQ(listing.stateOf("?LD.TXT"), newer ? startstate::fragmented : startstate::restorable);
    if (newer) {
      EXPECT_EQ(listing.stateOf("?EW.TXT"), startstate::overwritten);
    }
  }
}

}  // namespace
