// The gathering of every deleted entry of a volume for the claims: live directories, deleted
// directories that can still be read, trees removed as Windows removes them, and the bounds.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "disk/disk_access.h"
#include "storage/block_device.h"
#include "storage/drives.h"
#include "tests/support/volume_builder.h"

namespace {

using namespace volumebuilder;

struct Gathered {
  explicit Gathered(std::vector<std::uint8_t>& bytes) : device(bytes), disk((drives.mapVolume('A', device), drives)) {
    std::uint8_t letter = 'A';
    disk::DirectoryTree tree;
    std::int32_t count = tree.capacity();
    disk.openDriveAndScanTree(letter, tree, count);
    disk.gatherDeletedEntries(result, status);
  }
  // Stored name (first byte shown as '?' when deleted) -> the entry.
  std::map<std::string, disk::GatheredEntry> byName() const {
    std::map<std::string, disk::GatheredEntry> out;
    for (const auto& e : result.entries) {
      auto trimmed = [](std::string t) {
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
      };
      std::string base = trimmed(std::string(reinterpret_cast<const char*>(e.name), 8));
      std::string ext = trimmed(std::string(reinterpret_cast<const char*>(e.name) + 8, 3));
      std::string name = ext.empty() ? base : base + "." + ext;
      if (e.markedDeleted) name[0] = '?';
      out[name] = e;
    }
    return out;
  }
  platform::Drives drives;
  platform::MemoryDevice device;
  disk::DiskAccess disk;
  disk::DeletedEntries result;
  std::int32_t status = 0;
};

std::vector<std::string> names(const std::map<std::string, disk::GatheredEntry>& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

TEST(GatherDeletedEntries, LiveAndDeletedDirectoriesAndWhatIsNotRead) {
  // Everything is written first and deleted afterwards, so that no cluster is reused: a deleted
  // file, a deleted file in a live directory, a tree removed as Windows removes it (with a file
  // deleted inside before), a deleted directory whose cluster no longer begins with its "."
  // entry, one whose cluster is taken again, and a live file whose start cluster is free.
  VolumeBuilder v(Layout::floppy1440());
  v.writeTogether(0, {{"KEEP.TXT", "", std::string(700, 'k')}});
  auto old = v.writeTogether(0, {{"OLD.TXT", "Old letter.txt", std::string(900, 'o')}});
  std::uint16_t live = v.newDirectory(0, "LIVE");
  auto gone = v.writeTogether(live, {{"GONE.TXT", "", std::string(100, 'g')}});
  std::uint32_t topSlot = v.freeSlots(0, 1);
  std::uint16_t top = v.newDirectory(0, "TOP");
  std::uint16_t sub = v.newDirectory(top, "SUB");
  auto one = v.writeTogether(top, {{"ONE.TXT", "", std::string(1500, '1')}, {"DEL.TXT", "", std::string(10, 'd')}});
  v.writeTogether(sub, {{"TWO.TXT", "", std::string(600, '2')}});
  std::uint32_t wipedSlot = v.freeSlots(0, 1);
  std::uint16_t wiped = v.newDirectory(0, "WIPED");
  v.writeTogether(wiped, {{"LOST.TXT", "", "x"}});
  std::uint32_t reusedSlot = v.freeSlots(0, 1);
  std::uint16_t reused = v.newDirectory(0, "REUSED");
  v.writeTogether(reused, {{"HIDDEN.TXT", "", "x"}});
  auto orphan = v.writeTogether(0, {{"ORPHAN.TXT", "", std::string(50, 'p')}});

  v.deleteEntry(0, old[0].slot);
  v.deleteEntry(live, gone[0].slot);
  v.deleteEntry(top, one[1].slot);
  v.removeTree(0, topSlot);
  v.removeTree(0, wipedSlot);
  v.put8(v.clusterOffset(wiped), 'X');
  v.removeTree(0, reusedSlot);
  v.setFat(reused, 0xFFF);
  v.setFat(orphan[0].chain[0], 0);

  Gathered g(v.bytes());
  auto m = g.byName();
  EXPECT_EQ(g.status, static_cast<std::int32_t>(g.result.entries.size()));
  EXPECT_EQ(names(m), (std::vector<std::string>{"?EL.TXT", "?EUSED", "?IPED", "?LD.TXT", "?ONE.TXT", "?OP",
                                                "ONE.TXT", "ORPHAN.TXT", "SUB", "TWO.TXT"}));
  EXPECT_FALSE(m["ONE.TXT"].markedDeleted);
  EXPECT_TRUE(m["ONE.TXT"].insideDeletedDirectory);
  EXPECT_TRUE(m["TWO.TXT"].insideDeletedDirectory) << "a subdirectory of a deleted one, its cluster free";
  EXPECT_FALSE(m["?LD.TXT"].insideDeletedDirectory);
  EXPECT_FALSE(m["ORPHAN.TXT"].markedDeleted);
  EXPECT_EQ(m["?LD.TXT"].facts.startCluster, old[0].chain[0]);
  EXPECT_EQ(m["?LD.TXT"].facts.size, 900u);
  EXPECT_TRUE(m["?OP"].facts.directory);
  EXPECT_EQ(m["ONE.TXT"].chunkSector, v.firstDataSector() + top - 2);
  EXPECT_EQ(m["ONE.TXT"].offset, 3u * 32);
  EXPECT_EQ(g.result.clusterBytes, 512u);
  EXPECT_EQ(g.result.freeMap.size(), 2849u);
  EXPECT_TRUE(g.result.freeMap[top]);
  EXPECT_FALSE(g.result.freeMap[2]);
}

TEST(GatherDeletedEntries, LoopsAndUnreadableClustersEndOnlyTheirDirectory) {
  Layout l = Layout::floppy1440();
  VolumeBuilder v(l);
  // A deleted directory whose subdirectory entry leads back to it, read once.
  v.rootEntry(0, deleted(directory("LOOP", 10)));
  v.entry(10, 0, directory(".", 10));
  v.entry(10, 1, directory("..", 0));
  v.entry(10, 2, directory("BACK", 10));
  v.entry(10, 3, deleted(file("IN.TXT", 11, 5)));
  // A live directory whose cluster lies past the end of the image, and one after it.
  v.makeDirectory(0, 1, "FAR", 2800);
  v.makeDirectory(0, 2, "NEAR", 20);
  v.entry(20, 2, deleted(file("NEAR.TXT", 21, 5)));
  std::vector<std::uint8_t> bytes(v.bytes().begin(), v.bytes().begin() + static_cast<std::ptrdiff_t>(v.clusterOffset(2700)));
  Gathered g(bytes);
  auto m = g.byName();
  EXPECT_EQ(names(m), (std::vector<std::string>{"?EAR.TXT", "?N.TXT", "?OOP", "BACK"}));
}

// Cluster 1 holds no data, but its first sector computes to the root's last sector: a directory
// entry naming it must not lead the gathering back into the root.
TEST(GatherDeletedEntries, ClusterOneLeadsNowhere) {
  Layout l = Layout::floppy1440();
  l.rootEntries = 16;
  VolumeBuilder v(l);
  v.rootEntry(0, directory("ONE", 1));
  v.rootEntry(1, deleted(directory("GONE", 1)));
  v.rootEntry(2, deleted(file("OLD.TXT", 5, 10)));
  Gathered g(v.bytes());
  EXPECT_EQ(names(g.byName()), (std::vector<std::string>{"?LD.TXT", "?ONE"}));
}

TEST(GatherDeletedEntries, ClosedDriveFails) {
  platform::Drives drives;
  disk::DiskAccess disk(drives);
  disk::DeletedEntries out;
  std::int32_t status = 0;
  disk.gatherDeletedEntries(out, status);
  EXPECT_EQ(status, -1);
}

}  // namespace
