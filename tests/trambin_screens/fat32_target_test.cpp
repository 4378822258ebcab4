// F7 onto a FAT32 drive: it takes the recovered file through the file services, sound to
// fsck.fat and exact to mtype, and the drive's own scan finds it there.

#include <gtest/gtest.h>

#include "tests/support/fat_tools.h"
#include "tests/trambin_screens/screen_rig.h"
#include "trambin/block_recovery.h"

namespace {

using screenrig::contentOf;
using screenrig::drive;
using screenrig::Rig;

// Deletes a 2500-byte file on a FAT16 image and saves its blocks through the recovery screen onto
// an empty FAT32 image. The copy is then checked twice: first by the program's own scan of D, and,
// once the rig is gone, by mtype and fsck.fat.
TEST(Fat32Target, RecoveredBlocksGoOntoAFat32Drive) {
  if (!fattools::available("mkfs.fat") || !fattools::available("mtype") || !fattools::available("fsck.fat"))
    GTEST_SKIP() << "dosfstools or mtools missing";
  fattools::TempDir dir;
  const auto image = screenrig::makeImage(dir, "c.img", 16384, {"-F", "16", "-s", "4"});
  const std::string content = contentOf("xyz", 2500);
  ASSERT_TRUE(fattools::putFile(image, "/REPORT.TXT", content).ok());
  ASSERT_TRUE(fattools::mdel(image, "/REPORT.TXT").ok());
  const auto target = screenrig::makeImage(dir, "d.img", 66000, {"-F", "32"});

  auto r = std::make_unique<Rig>(std::vector<platform::DriveMapping>{drive('C', image), drive('D', target)});
  auto e = r->list('C', "C:", 0, "?EPORT.TXT");
  ASSERT_TRUE(e);
  // The file is saved in 1024-byte blocks, so 2500 bytes need three F5 presses (1024, 1024 and 452
  // bytes); the first one also asks for the target name.
  r->type("{F5}{Home}D:\\REPORT.TXT{Return}{F5}{F5}{Esc}");
  std::int32_t pending = trambin::action::BlockRecovery, live = 0;
  trambin::blockRecoveryScreen(*r->program, e->path, e->name, e->startCluster, e->size,
                               e->directoryFlag, pending, live);
  disk::DirectoryTree tree;
  // Goes in as the room in the lists and comes back as the number of directories found; 1 is the
  // root alone.
  std::int32_t count = tree.capacity();
  r->disk->closeDrive();
  r->disk->openDriveAndScanTree('D', tree, count);
  ASSERT_EQ(count, 1);
  disk::EntryLists lists(8);
  std::int32_t listed = lists.capacity();
  r->disk->listDirectoryEntries(1, tree.sectors[0], listed, lists);
  ASSERT_EQ(listed, 1);
  EXPECT_EQ(std::string(lists.names[0].bytes.begin(), lists.names[0].bytes.begin() + 10), "REPORT.TXT");
  // Destroys the drives before the outside tools read the image.
  r.reset();
  const auto back = fattools::mtype(target, "/REPORT.TXT");
  EXPECT_TRUE(back.ok()) << back.output;
  EXPECT_EQ(back.output, content);
  const auto check = fattools::fsckCheck(target);
  EXPECT_TRUE(check.ok()) << check.output;
}

}  // namespace
