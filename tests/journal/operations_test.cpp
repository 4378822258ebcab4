// The suite's operations through the journal, on floppies made by mkfs.fat and mtools: a write
// that fails halfway leaves the volume as it was, and every operation can be undone.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "disk/disk_access.h"
#include "storage/transaction.h"
#include "tests/support/disk_rig.h"
#include "tests/support/fat_tools.h"

namespace {

const std::string keepText(5000, 'k');
const std::string goneText(3000, 'g');

bool toolsPresent() {
  return fattools::available("mkfs.fat") && fattools::available("mcopy") && fattools::available("fsck.fat");
}

// A 1.44 MB floppy (two FAT copies) with KEEP.TXT and the deleted GONE.TXT, journalled.
void loadFloppy(diskrig::DiskRig& rig) {
  ASSERT_TRUE(rig.format(1440, {"-F", "12"}).ok());
  ASSERT_TRUE(fattools::putFile(rig.image, "/KEEP.TXT", keepText).ok());
  ASSERT_TRUE(fattools::putFile(rig.image, "/GONE.TXT", goneText).ok());
  ASSERT_TRUE(fattools::mdel(rig.image, "/GONE.TXT").ok());
  rig.load();
  rig.useJournal();
}

// Lists the root's deleted entries (GONE.TXT is the only one).
void listDeleted(diskrig::DiskRig& rig, disk::EntryLists& lists) {
  std::uint8_t a = 'A';
  disk::DirectoryTree tree(4);
  std::int32_t count = tree.capacity();
  rig.disk->closeDrive();
  rig.disk->openDriveAndScanTree(a, tree, count);
  count = lists.capacity();
  rig.disk->listDirectoryEntries(0, tree.sectors[0], count, lists);
  ASSERT_EQ(count, 1);
}

std::int32_t undelete(diskrig::DiskRig& rig) {
  disk::EntryLists lists(8);
  listDeleted(rig, lists);
  std::uint8_t g = 'G';
  std::int32_t status = 99;
  rig.disk->restoreDeletedEntry(g, lists.chunkSectors[0], lists.offsets[0], status);
  return status;
}

std::int32_t writeBack(diskrig::DiskRig& rig) {
  rig.disk->closeDrive();
  std::uint8_t a = 'A';
  std::int32_t status = 99;
  rig.disk->restoreFatFromBackup(a, status);
  return status;
}

std::uint64_t fatCopyOffset(const std::vector<std::uint8_t>& volume, std::uint32_t k) {
  const auto f = diskrig::factsOf(volume);
  return std::uint64_t{f.reservedSectors + k * f.sectorsPerFat} * f.bytesPerSector;
}

class JournalledOperations : public testing::Test {
 protected:
  void SetUp() override {
    if (!toolsPresent()) GTEST_SKIP() << "dosfstools/mtools missing";
  }
};

// A write-back whose write of FAT copy 2 fails: copy 1 and the backup file are as they were.
TEST_F(JournalledOperations, AWriteBackWhoseSecondCopyFailsChangesNothing) {
  diskrig::DiskRig rig;
  loadFloppy(rig);
  ASSERT_TRUE(rig.saveFat());
  const auto before = rig.bytes;
  const auto fatBytes = diskrig::factsOf(before).fatBytes();
  rig.device->setTransferHook(
      platform::MemoryDevice::failRange(platform::TransferKind::Write, fatCopyOffset(before, 1), fatBytes));
  EXPECT_EQ(writeBack(rig), -1);
  rig.device->setTransferHook({});
  EXPECT_EQ(rig.bytes, before);
  EXPECT_TRUE(rig.fsck().ok());
}

// An undelete whose write of FAT copy 2 fails: nothing changes, so after a restart the file is
// still rated recoverable and the undelete works.
TEST_F(JournalledOperations, AnUndeleteWhoseSecondCopyFailsKeepsTheFileRecoverable) {
  diskrig::DiskRig rig;
  loadFloppy(rig);
  const auto before = rig.bytes;
  rig.device->setTransferHook(platform::MemoryDevice::failRange(
      platform::TransferKind::Write, fatCopyOffset(before, 1), diskrig::factsOf(before).fatBytes()));
  EXPECT_EQ(undelete(rig), -1);
  rig.device->setTransferHook({});
  EXPECT_EQ(rig.bytes, before);
  // The FAT held is the disk's again: the listing still rates the entry recoverable.
  disk::EntryLists lists(8);
  listDeleted(rig, lists);
  EXPECT_EQ(lists.startStates[0], 0);

  rig.load(rig.bytes);
  EXPECT_EQ(undelete(rig), 0);
  rig.save();
  EXPECT_EQ(fattools::mtype(rig.image, "/GONE.TXT").output, goneText);
}

// A save on a full volume whose only free clusters are a deleted file's: it fails, and leaves
// neither a deleted TRAMBINA.FAT entry nor a byte of the deleted file's clusters changed.
TEST_F(JournalledOperations, AFailedSaveOnAFullVolumeLeavesItAsItWas) {
  diskrig::DiskRig rig;
  ASSERT_TRUE(rig.format(1440, {"-F", "12"}).ok());
  ASSERT_TRUE(fattools::putFile(rig.image, "/GONE.TXT", goneText).ok());
  rig.load();
  std::int32_t handle = rig.files->create("A:\\FILL.BIN", platform::CreateMode::NewOnly).value;
  const std::vector<std::uint8_t> block(512, 'f');
  while (rig.files->write(handle, block).value == block.size()) {
  }
  ASSERT_EQ(rig.files->close(handle), platform::DosError::None);
  ASSERT_EQ(rig.files->remove("A:\\GONE.TXT"), platform::DosError::None);
  ASSERT_GT(rig.files->freeSpace('A').value.freeClusters, 0u);
  rig.useJournal();
  const auto before = rig.bytes;
  EXPECT_FALSE(rig.saveFat());
  EXPECT_EQ(rig.bytes, before);
}

// Undo after each operation gives the volume of before, byte for byte.
TEST_F(JournalledOperations, UndoAfterEachOperationGivesTheVolumeOfBefore) {
  struct Case {
    const char* name;
    std::function<void(diskrig::DiskRig&)> prepare;
    std::function<bool(diskrig::DiskRig&)> act;
  };
  auto none = [](diskrig::DiskRig&) {};
  auto saved = [](diskrig::DiskRig& rig) { ASSERT_TRUE(rig.saveFat()); };
  const Case cases[] = {
      {"undelete", none, [](diskrig::DiskRig& rig) { return undelete(rig) == 0; }},
      {"FAT save", none, [](diskrig::DiskRig& rig) { return rig.saveFat(); }},
      {"FAT write-back", saved, [](diskrig::DiskRig& rig) { return writeBack(rig) == 0; }},
      {"block into a file",
       none,
       [](diskrig::DiskRig& rig) {
         platform::Transaction t(*rig.drives);
         auto created = rig.files->create("A:\\BLOCK.BIN", platform::CreateMode::NewOnly);
         const std::vector<std::uint8_t> block(1024, 'b');
         return created.ok() && rig.files->write(created.value, block).value == block.size() &&
                rig.files->close(created.value) == platform::DosError::None && t.commit();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    diskrig::DiskRig rig;
    loadFloppy(rig);
    c.prepare(rig);
    const auto before = rig.bytes;
    ASSERT_TRUE(c.act(rig));
    ASSERT_NE(rig.bytes, before);
    const auto after = rig.bytes;
    rig.load(rig.bytes);
    const auto report = platform::undoLastOperation(*rig.drives);
    EXPECT_TRUE(report.ok) << report.lines.at(0);
    EXPECT_EQ(rig.bytes, before);

    // And an outside change to what the operation wrote is refused.
    diskrig::DiskRig other;
    loadFloppy(other);
    c.prepare(other);
    const auto untouched = other.bytes;
    ASSERT_TRUE(c.act(other));
    const auto written = std::mismatch(untouched.begin(), untouched.end(), other.bytes.begin());
    ASSERT_NE(written.first, untouched.end());
    *written.second ^= 0xFF;
    const auto changed = other.bytes;
    EXPECT_FALSE(platform::undoLastOperation(*other.drives).ok);
    EXPECT_EQ(other.bytes, changed);
  }
}

}  // namespace
