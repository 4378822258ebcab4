// Undelete on FAT32: files that mtools wrote and deleted (start clusters above 65,535, in the
// root's chain and in a subdirectory), and exact layouts for what FAT32 adds: mirrored or single
// active FAT copies, the FS information sector, the top four bits of each entry, the journal.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <map>

#include "platform/little_endian.h"
#include "tests/support/disk_rig.h"
#include "tests/support/fat_tools.h"
#include "tests/support/screen_keys.h"
#include "tests/support/trambin_session.h"
#include "tests/support/volume_builder.h"

namespace {

using namespace volumebuilder;
using diskrig::DiskRig;
using platform::TransferKind;

std::string pattern(char c, std::size_t n) { return fattools::pattern(c, n, 89); }

std::uint32_t load32(const std::vector<std::uint8_t>& b, std::uint64_t at) {
  return platform::load32(b.data() + at);
}

using Drive = diskrig::ScannedDrive;

TEST(Fat32Restore, MtoolsFilesComeBackInTheRootAndInASubdirectory) {
  if (!fattools::available("mkfs.fat") || !fattools::available("mtype") || !fattools::available("fsck.fat"))
    GTEST_SKIP() << "dosfstools or mtools missing";
  DiskRig rig('C');
  ASSERT_TRUE(rig.format(66000, {"-F", "32"}).ok());
  // 33 MB first: with 512-byte clusters what follows starts above cluster 65,535.
  ASSERT_TRUE(fattools::putFile(rig.image, "/FILLER.BIN", std::string(33u << 20, 'f')).ok());
  const std::string root = pattern('r', 3000), inner = pattern('i', 5000);
  ASSERT_TRUE(fattools::putFile(rig.image, "/ROOT.TXT", root).ok());
  ASSERT_TRUE(fattools::mmd(rig.image, "/SUB").ok());
  ASSERT_TRUE(fattools::putFile(rig.image, "/SUB/INNER.TXT", inner).ok());
  ASSERT_TRUE(fattools::mdel(rig.image, "/ROOT.TXT").ok());
  ASSERT_TRUE(fattools::mdel(rig.image, "/SUB/INNER.TXT").ok());
  rig.load();
  {
    Drive drive(rig);
    ASSERT_TRUE(drive.tree.contains("C:\\SUB"));
    auto at = drive.list("C:");
    ASSERT_TRUE(at.contains("?OOT.TXT"));
    EXPECT_GT(drive.lists.startClusters[at.at("?OOT.TXT")], 65535) << "the high word read";
    EXPECT_EQ(drive.lists.startStates[at.at("?OOT.TXT")], disk::startstate::restorable);
    ASSERT_EQ(drive.restore("C:", "?OOT.TXT", 'R'), 0);
    ASSERT_EQ(drive.restore("C:\\SUB", "?NNER.TXT", 'I'), 0);
  }
  auto fsck = rig.fsck();
  EXPECT_TRUE(fsck.ok()) << fsck.output;
  EXPECT_TRUE(fattools::mtype(rig.image, "/ROOT.TXT").output == root);
  EXPECT_TRUE(fattools::mtype(rig.image, "/SUB/INNER.TXT").output == inner);
  EXPECT_NE(fattools::mdir(rig.image, "/SUB").output.find("INNER"), std::string::npos);
  EXPECT_EQ(diskrig::fatCopy(rig.bytes, 0), diskrig::fatCopy(rig.bytes, 1)) << "both copies mirrored";
}

// TRAMBIN on a FAT32 card: the root's deleted photo listed and rated, restored by its letter,
// then one in a subdirectory; the card is sound and the photos exact afterwards.
TEST(Fat32Restore, TrambinListsRatesAndRestoresOnACard) {
  if (!fattools::available("mkfs.fat") || !fattools::available("mtype") || !fattools::available("fsck.fat"))
    GTEST_SKIP() << "dosfstools or mtools missing";
  fattools::TempDir dir;
  const auto image = dir / "card.img";
  ASSERT_TRUE(fattools::mkfs(image, 66000, {"-F", "32"}).ok());
  const std::string photo = pattern('p', 7000), inner = pattern('i', 2500);
  ASSERT_TRUE(fattools::putFile(image, "/PHOTO.JPG", photo).ok());
  ASSERT_TRUE(fattools::mmd(image, "/DCIM").ok());
  ASSERT_TRUE(fattools::putFile(image, "/DCIM/IMG1.JPG", inner).ok());
  ASSERT_TRUE(fattools::mdel(image, "/PHOTO.JPG").ok());
  ASSERT_TRUE(fattools::mdel(image, "/DCIM/IMG1.JPG").ok());
  {
    trambintest::SessionOptions options;
    options.drives = {trambintest::drive('C', image)};
    options.currentDrive = 'C';
    trambintest::Session s(options);
    s.run({trambintest::letter('p'), platform::keys::F(2), trambintest::letter('i')});
    std::string listed;
    for (const auto& shot : s.shots)
      for (int row = 4; row <= 22 && listed.empty(); ++row)
        if (shot.text(row, 2, 13) == "?HOTO.JPG   ") listed = shot.text(row);
    // 130,000 clusters: the photo's high word 0 may be one Windows cleared, but the free cluster
    // 65,536 above its start was never written, so the start is the stored one.
    EXPECT_NE(listed.find("Datei regenerierbar!"), std::string::npos) << listed;
  }
  auto fsck = fattools::fsckCheck(image);
  EXPECT_TRUE(fsck.ok()) << fsck.output;
  EXPECT_TRUE(fattools::mtype(image, "/PHOTO.JPG").output == photo);
  EXPECT_TRUE(fattools::mtype(image, "/DCIM/IMG1.JPG").output == inner);
  EXPECT_NE(fattools::mdir(image, "/").output.find("PHOTO"), std::string::npos);
}

// A FAT32 layout with a deleted 3-cluster file at cluster 100 (1,500 bytes, 512-byte clusters).
struct Fat32Volume {
  Fat32Volume() : v(Layout::fat32(70000)) { v.rootEntry(0, deleted(file("A.TXT", 100, 1500))); }
  std::uint64_t fsInfo() const { return v.sectorOffset(1); }
  VolumeBuilder v;
};

TEST(Fat32Restore, CopiesFsInformationAndTopBits) {
  struct Case {
    const char* what;
    std::function<void(VolumeBuilder&)> prepare;
    std::uint32_t countAfter, hintAfter;  // of the FS information sector
    bool copy0Written, copy1Written;
  };
  const std::uint32_t unknown = 0xFFFFFFFF;
  auto setInfo = [](std::uint32_t count, std::uint32_t hint) {
    return [=](VolumeBuilder& v) {
      v.put32(v.sectorOffset(1) + 488, count);
      v.put32(v.sectorOffset(1) + 492, hint);
    };
  };
  const Case cases[] = {
      {"a sound count goes down, the hint to the highest cluster taken", setInfo(60000, 50), 59997, 102, true, true},
      {"an unknown count stays unknown", setInfo(unknown, unknown), unknown, 102, true, true},
      {"a count beyond the clusters is not trusted", setInfo(0x7FFFFFFF, 50), unknown, 102, true, true},
      {"copy 2 alone active: copy 1 is left alone",
       [&](VolumeBuilder& v) {
         v.put16(40, 0x0081);
         setInfo(60000, 50)(v);
       },
       59997, 102, false, true},
      {"no FS information sector",
       [](VolumeBuilder& v) {
         v.put16(48, 0);
         v.put32(v.sectorOffset(1) + 488, 60000);
       },
       60000, unknown, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Fat32Volume f;
    k.prepare(f.v);
    // Free entries whose top four bits are set: they stay on the restored chain.
    f.v.put32(f.v.sectorOffset(32) + 4 * 101, 0xA0000000);
    f.v.put32(f.v.sectorOffset(32 + f.v.layout().sectorsPerFat) + 4 * 101, 0xA0000000);
    const std::vector<std::uint8_t> before = f.v.bytes();
    DiskRig rig;
    rig.load(f.v.bytes());
    Drive drive(rig);
    ASSERT_EQ(drive.restore("A:", "?.TXT", 'A'), 0);
    VolumeBuilder after(f.v.layout());
    after.bytes() = rig.bytes;
    for (int copy = 0; copy < 2; ++copy) {
      const bool written = copy == 0 ? k.copy0Written : k.copy1Written;
      EXPECT_EQ(after.fatEntry(100, copy), written ? 101u : 0u) << "copy " << copy;
      EXPECT_EQ(after.fatEntry(101, copy), written ? 102u : 0u) << "copy " << copy;
      EXPECT_EQ(after.fatEntry(102, copy), written ? 0x0FFFFFFFu : 0u) << "copy " << copy;
      const std::uint64_t at = after.sectorOffset(32 + copy * f.v.layout().sectorsPerFat) + 4 * 101;
      EXPECT_EQ(load32(rig.bytes, at) >> 28, 0xAu) << "the top four bits kept, copy " << copy;
    }
    EXPECT_EQ(load32(rig.bytes, f.fsInfo() + 488), k.countAfter);
    EXPECT_EQ(load32(rig.bytes, f.fsInfo() + 492), k.hintAfter);
    EXPECT_TRUE(std::equal(before.begin() + 6 * 512, before.begin() + 8 * 512, rig.bytes.begin() + 6 * 512))
        << "the backup boot sector left alone";
  }
}

// The FS information sector's write is part of the restore's transaction: when it fails,
// the FAT copies written before it are put back.
TEST(Fat32Restore, AFailedFsInformationWriteUndoesTheFatWrites) {
  Fat32Volume f;
  f.v.put32(f.fsInfo() + 488, 60000);
  DiskRig rig;
  rig.load(f.v.bytes());
  rig.useJournal();
  const std::vector<std::uint8_t> before = rig.bytes;
  Drive drive(rig);
  drive.list("A:");
  rig.device->setTransferHook([at = f.fsInfo()](TransferKind k, std::uint64_t offset, std::size_t) -> std::size_t {
    return k == TransferKind::Write && offset == at ? 0 : std::numeric_limits<std::size_t>::max();
  });
  EXPECT_EQ(drive.restore("A:", "?.TXT", 'A'), -1);
  rig.device->setTransferHook({});
  EXPECT_TRUE(rig.bytes == before) << "the volume as it was";
}

// Windows, deleting a file on FAT32, clears the high word of its start cluster. On a volume of
// 147,624 clusters the stored low word L then stands for L, L + 65,536 or L + 131,072 where the
// volume shows high words cleared: what is taken, or another deleted entry's start, or a cluster
// never written, is not the start; one left is restored exactly, two left rate fragmented (the
// restore takes the one beside the directory's other files, and two such entries different
// ones), none left rate overwritten. An entry whose high word was kept, or whose free stored start
// holds data on a volume that shows nothing cleared, is taken as it stands.
TEST(Fat32Restore, StartWhoseHighWordWindowsCleared) {
  if (!fattools::available("mtype") || !fattools::available("fsck.fat")) GTEST_SKIP() << "dosfstools or mtools missing";
  constexpr std::uint32_t high = 0x10000;
  const std::string content = fattools::opaque(pattern('a', 1500));  // three 512-byte clusters
  // A live file of one cluster at `cluster`, in root slot `slot`.
  auto occupy = [](VolumeBuilder& v, std::uint32_t slot, std::uint32_t cluster) {
    v.rootEntry(slot, file("T" + std::to_string(slot) + ".BIN", cluster, 100));
    v.setFatEntry(cluster, v.endMark());
    std::fill_n(v.bytes().begin() + static_cast<std::ptrdiff_t>(v.clusterOffset(cluster)), 100, 't');
  };
  // Another file Windows deleted, whose low word is taken and whose true start holds its data:
  // the volume shows that its writer clears high words.
  auto clearedElsewhere = [&](VolumeBuilder& v, std::uint32_t slot) {
    occupy(v, slot, 20000);
    v.rootEntry(slot + 1, deletedByWindows(file("EVI.TXT", 20000 + high, 400)));
    std::fill_n(v.bytes().begin() + static_cast<std::ptrdiff_t>(v.clusterOffset(20000 + high)), 400, 'e');
  };
  struct Case {
    const char* what;
    std::uint32_t start;  // where the file's data lies
    bool keptHighWord;
    std::function<void(VolumeBuilder&)> prepare;
    std::int32_t rating;
    const char* other = nullptr;  // another deleted entry, and how it rates
    std::int32_t otherRating = 0;
  };
  const Case cases[] = {
      {"the two others taken: the one above 65,535", 4000 + high, false,
       [&](VolumeBuilder& v) {
         occupy(v, 1, 4000);
         occupy(v, 2, 4000 + 2 * high);
       },
       disk::startstate::restorable},
      {"one taken, one another deleted entry's start: the low one", 5000, false,
       [&](VolumeBuilder& v) {
         occupy(v, 1, 5000 + 2 * high);
         v.rootEntry(2, deleted(file("OTHER.TXT", 5000 + high, 400)));  // deleted by Linux: high word kept
       },
       disk::startstate::restorable},
      {"nothing shows high words cleared: a free stored start that holds data stands", 6000, false,
       [&](VolumeBuilder& v) {
         std::fill_n(v.bytes().begin() + static_cast<std::ptrdiff_t>(v.clusterOffset(6000 + high)), 512, 'x');
       },
       disk::startstate::restorable},
      {"two free: fragmented, the one beside the next file", 6000 + high, false,
       [&](VolumeBuilder& v) {
         clearedElsewhere(v, 3);
         occupy(v, 1, 6000 + high + 60);
         occupy(v, 2, 6000 + 2 * high);
         std::fill_n(v.bytes().begin() + static_cast<std::ptrdiff_t>(v.clusterOffset(6000)), 512, 'w');
       },
       disk::startstate::fragmented},
      {"two free, another entry in doubt with the same low word: each takes one", 11000 + high, false,
       [&](VolumeBuilder& v) {
         clearedElsewhere(v, 4);
         occupy(v, 1, 11000 + high + 60);
         occupy(v, 2, 11000 + 2 * high);
         v.rootEntry(3, deletedByWindows(file("BBB.TXT", 11000, 400)));
         std::fill_n(v.bytes().begin() + static_cast<std::ptrdiff_t>(v.clusterOffset(11000)), 400, 'b');
       },
       disk::startstate::fragmented, "?BB.TXT", disk::startstate::fragmented},
      {"every one taken: overwritten", 7000 + high, false,
       [&](VolumeBuilder& v) {
         occupy(v, 1, 7000);
         occupy(v, 2, 7000 + high);
         occupy(v, 3, 7000 + 2 * high);
       },
       disk::startstate::overwritten},
      {"three free, two never written (00h, and FFh of erased flash): the one with data", 12000 + 2 * high, false,
       [&](VolumeBuilder& v) {
         clearedElsewhere(v, 1);
         std::fill_n(v.bytes().begin() + static_cast<std::ptrdiff_t>(v.clusterOffset(12000 + high)), 512, 0xFF);
       },
       disk::startstate::restorable},
      {"high word kept: as it stands", 8000 + high, true, [](VolumeBuilder&) {}, disk::startstate::restorable},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    VolumeBuilder v(Layout::fat32(150000));
    ASSERT_GT(v.clusterLimit(), 11000 + 2 * high);
    const Entry a = file("AAA.TXT", k.start, static_cast<std::uint32_t>(content.size()));
    v.rootEntry(0, k.keptHighWord ? deleted(a) : deletedByWindows(a));
    std::copy(content.begin(), content.end(), v.bytes().begin() + static_cast<std::ptrdiff_t>(v.clusterOffset(k.start)));
    k.prepare(v);
    DiskRig rig;
    rig.load(v.bytes());
    ASSERT_TRUE(rig.fsck().ok()) << "the volume sound before";
    const std::vector<std::uint8_t> before = rig.bytes;
    Drive drive(rig);
    auto at = drive.list("A:");
    ASSERT_TRUE(at.contains("?AA.TXT"));
    const int row = at.at("?AA.TXT");
    EXPECT_EQ(drive.lists.startStates[row], k.rating);
    if (k.other) {
      EXPECT_EQ(drive.lists.startStates[at.at(k.other)], k.otherRating) << k.other;
    }
    if (k.rating == disk::startstate::overwritten) {
      EXPECT_EQ(drive.restore("A:", "?AA.TXT", 'A'), -1);
      EXPECT_TRUE(rig.bytes == before) << "nothing written";
      continue;
    }
    EXPECT_EQ(static_cast<std::uint32_t>(drive.lists.startClusters[row]), k.start) << "the start shown";
    EXPECT_EQ(static_cast<std::uint32_t>(drive.lists.startSectors[row]), v.firstDataSector() + k.start - 2);
    // The block reader follows the same chain from the start shown: the file's third cluster.
    std::vector<std::uint8_t> block(512);
    std::int32_t cluster = drive.lists.startClusters[row], number = 3;
    rig.disk->readEntryBlock(cluster, block, number, 512);
    EXPECT_EQ(static_cast<std::uint32_t>(cluster), k.start + 2);
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 476, content.begin() + 1024)) << "F7's bytes";
    if (drive.restore("A:", "?AA.TXT", 'A') != 0) {
      ADD_FAILURE() << "not restored";
      continue;
    }
    VolumeBuilder after(v.layout());
    after.bytes() = rig.bytes;
    const std::vector<std::uint8_t> entry = after.entryBytes(0, 0);
    EXPECT_EQ(platform::load16(entry.data() + 20), k.start >> 16) << "the high word written back";
    EXPECT_EQ(platform::load16(entry.data() + 26), k.start & 0xFFFF);
    EXPECT_EQ(after.fatEntry(k.start), k.start + 1);
    EXPECT_EQ(after.fatEntry(k.start + 1), k.start + 2);
    EXPECT_EQ(after.fatEntry(k.start + 2), 0x0FFFFFFFu);
    auto fsck = rig.fsck();
    EXPECT_TRUE(fsck.ok()) << fsck.output;
    EXPECT_TRUE(fattools::mtype(rig.image, "/AAA.TXT").output == content);
  }
}

// Volumes mtools wrote and deleted on (it keeps the high word), 130,000 clusters of 512 bytes:
// AAAA.TXT at cluster 4, a live pad, BBBB.TXT from 65,537 (its chain holds 4 + 65,536). Where
// the pad reaches 65,545, BBBB.TXT starts at 65,546 and its high word is cleared as Windows
// clears it. The camera case: photos in a folder, one deleted, and a new 4 KB file copied with
// the FS information sector's next-free hint unknown, so that it takes the deleted photo's start.
TEST(Fat32Restore, StartsOfFilesMtoolsDeletedAreTakenAsStored) {
  if (!fattools::available("mkfs.fat") || !fattools::available("mtype") || !fattools::available("fsck.fat"))
    GTEST_SKIP() << "dosfstools or mtools missing";
  const std::string a = pattern('a', 1500), b = pattern('b', 20000), photo = pattern('p', 26000);
  auto poke = [](const std::filesystem::path& image, std::uint64_t at, std::vector<std::uint8_t> bytes) {
    std::fstream io(image, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(static_cast<std::streamoff>(at));
    io.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  auto hintUnknown = [&](const std::filesystem::path& image) { poke(image, 512 + 492, {0xFF, 0xFF, 0xFF, 0xFF}); };
  struct Case {
    const char* what;
    std::uint32_t padClusters;  // 0: the camera folder
    bool reuseStart, clearHighWord;
    const char* dir;
    const char* shown;
    std::int32_t rating;
    const char* path = nullptr;  // restored by its first letter and read back
    const std::string* content = nullptr;
  };
  const Case cases[] = {
      {"the true start reused: overwritten, not a cluster inside another file's chain", 65530, true, false, "C:",
       "?AAA.TXT", disk::startstate::overwritten},
      {"the true start free: restored as stored", 65530, false, false, "C:", "?AAA.TXT", disk::startstate::restorable,
       "/AAAA.TXT", &a},
      {"a high word cleared as Windows clears it: still found", 65539, false, true, "C:", "?BBB.TXT",
       disk::startstate::restorable, "/BBBB.TXT", &b},
      {"a photo whose start a new file took: overwritten, never promised as zeros", 0, true, false, "C:\\DCIM",
       "?MG_0002.JPG", disk::startstate::overwritten},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    DiskRig rig('C');
    ASSERT_TRUE(rig.format(66000, {"-F", "32"}).ok());
    const auto& image = rig.image;
    ASSERT_TRUE(fattools::mmd(image, "/NEW").ok());  // cluster 3: the new file's, so that it takes no deleted slot
    if (k.padClusters == 0) {
      ASSERT_TRUE(fattools::mmd(image, "/DCIM").ok());
      for (const char* name : {"/DCIM/IMG_0001.JPG", "/DCIM/IMG_0002.JPG", "/DCIM/IMG_0003.JPG"})
        ASSERT_TRUE(fattools::putFile(image, name, photo).ok());
      ASSERT_TRUE(fattools::mdel(image, "/DCIM/IMG_0002.JPG").ok());
    } else {
      ASSERT_TRUE(fattools::putFile(image, "/AAAA.TXT", a).ok());
      ASSERT_TRUE(fattools::putFile(image, "/PAD.BIN", std::string(std::size_t{k.padClusters} * 512, 'z')).ok());
      ASSERT_TRUE(fattools::putFile(image, "/BBBB.TXT", b).ok());
      ASSERT_TRUE(fattools::mdel(image, "/AAAA.TXT").ok());
      ASSERT_TRUE(fattools::mdel(image, "/BBBB.TXT").ok());
    }
    if (k.reuseStart) {
      hintUnknown(image);
      ASSERT_TRUE(fattools::putFile(image, "/NEW/NEW.JPG", pattern('n', 4096)).ok());
    }
    rig.load();
    if (k.clearHighWord) {
      const diskrig::VolumeFacts f = diskrig::factsOf(rig.bytes);
      const std::uint64_t root = std::uint64_t{f.reservedSectors + f.fatCount * f.sectorsPerFat} * 512;
      bool cleared = false;
      for (std::uint64_t at = root; at < root + 512; at += 32)
        if (rig.bytes[at] == 0xE5 && std::equal(rig.bytes.begin() + at + 1, rig.bytes.begin() + at + 11, "BBB    TXT")) {
          ASSERT_EQ(load32(rig.bytes, at + 20) & 0xFFFF, 1u) << "mtools kept it";
          rig.bytes[at + 20] = rig.bytes[at + 21] = 0;
          cleared = true;
        }
      ASSERT_TRUE(cleared);
    }
    Drive drive(rig);
    auto at = drive.list(k.dir);
    ASSERT_TRUE(at.contains(k.shown));
    EXPECT_EQ(drive.lists.startStates[at.at(k.shown)], k.rating);
    if (!k.path) continue;
    ASSERT_EQ(drive.restore(k.dir, k.shown, k.path[1]), 0);
    auto fsck = rig.fsck();
    EXPECT_TRUE(fsck.ok()) << fsck.output;
    EXPECT_TRUE(fattools::mtype(rig.image, k.path).output == *k.content);
  }
}

// A directory above cluster 65,535 removed as Windows removes a tree: its entry E5h with the high
// word cleared, every chain below freed. Of the three free candidates only one begins with the
// directory's own "." entry (which names the whole cluster): the tree shows it, and it comes
// back with the file inside.
TEST(Fat32Restore, DirectoryWhoseHighWordWindowsCleared) {
  if (!fattools::available("mtype") || !fattools::available("fsck.fat")) GTEST_SKIP() << "dosfstools or mtools missing";
  constexpr std::uint32_t dir = 9000 + 0x10000;
  const std::string inner = pattern('i', 700);
  VolumeBuilder v(Layout::fat32(150000));
  v.rootEntry(0, deletedByWindows(directory("DIR", dir)));
  v.entry(dir, 0, directory(".", dir));
  v.entry(dir, 1, directory("..", 0));
  v.entry(dir, 2, file("IN.TXT", dir + 1, static_cast<std::uint32_t>(inner.size())));
  std::copy(inner.begin(), inner.end(), v.bytes().begin() + static_cast<std::ptrdiff_t>(v.clusterOffset(dir + 1)));
  std::fill_n(v.bytes().begin() + static_cast<std::ptrdiff_t>(v.clusterOffset(9000)), 512, 'w');
  DiskRig rig;
  rig.load(v.bytes());
  {
    Drive drive(rig);
    ASSERT_TRUE(drive.tree.contains("A:\\?IR"));
    EXPECT_EQ(static_cast<std::uint32_t>(drive.tree.at("A:\\?IR")), v.firstDataSector() + dir - 2);
    auto at = drive.list("A:");
    ASSERT_TRUE(at.contains("?IR"));
    EXPECT_EQ(drive.lists.startStates[at.at("?IR")], disk::startstate::restorable);
    EXPECT_EQ(static_cast<std::uint32_t>(drive.lists.startClusters[at.at("?IR")]), dir);
    // The gathering on its own (as when the scan left directories out) reads the same tree.
    disk::DeletedEntries gathered;
    std::int32_t status = 0;
    rig.disk->gatherDeletedEntries(gathered, status);
    ASSERT_EQ(status, 2);
    EXPECT_EQ(gathered.entries[0].facts.startCluster, dir);
    EXPECT_EQ(gathered.entries[1].parent, 0) << "IN.TXT read from inside it";
    ASSERT_EQ(drive.restore("A:", "?IR", 'D'), 0);
  }
  auto fsck = rig.fsck();
  EXPECT_TRUE(fsck.ok()) << fsck.output;
  EXPECT_TRUE(fattools::mtype(rig.image, "/DIR/IN.TXT").output == inner);
}

// The same directory entry with no cluster left that begins with its "." entry (the first
// cluster taken again and written over): it rates overwritten and is not restored onto a free
// cluster without one, which fsck.fat would fault.
TEST(Fat32Restore, ADirectoryIsNeverRestoredOntoAClusterWithoutItsDotEntry) {
  if (!fattools::available("fsck.fat")) GTEST_SKIP() << "dosfstools missing";
  constexpr std::uint32_t dir = 9000 + 0x10000;
  VolumeBuilder v(Layout::fat32(150000));
  v.rootEntry(0, deletedByWindows(directory("DIR", dir)));
  std::fill_n(v.bytes().begin() + static_cast<std::ptrdiff_t>(v.clusterOffset(9000)), 512, 'w');
  std::fill_n(v.bytes().begin() + static_cast<std::ptrdiff_t>(v.clusterOffset(dir)), 512, 'n');
  DiskRig rig;
  rig.load(v.bytes());
  const std::vector<std::uint8_t> before = rig.bytes;
  Drive drive(rig);
  auto at = drive.list("A:");
  ASSERT_TRUE(at.contains("?IR"));
  EXPECT_EQ(drive.lists.startStates[at.at("?IR")], disk::startstate::overwritten);
  EXPECT_EQ(drive.restore("A:", "?IR", 'D'), -1);
  EXPECT_TRUE(rig.bytes == before) << "nothing written";
  EXPECT_TRUE(rig.fsck().ok());
}

}  // namespace
