// A SIGTERM or SIGHUP that comes while an undelete, a FAT save or a FAT write-back is writing ends the
// program only after the last FAT copy and the directory are written. The operation runs in a
// child process on a real image file; the signal is sent by the child to itself at its first
// sector write, and it must then die of that signal with the volume whole.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "disk/disk_access.h"
#include "journal/critical_section.h"
#include "storage/drives.h"
#include "storage/file_services.h"
#include "tests/support/disk_rig.h"
#include "tests/support/fat_tools.h"

namespace {

// The whole stack on the image file, as the programs build it.
struct Stack {
  explicit Stack(const std::filesystem::path& image) {
    const platform::DriveMapping mapping{'A', image.string(), 0, false};
    std::string error;
    drives = platform::Drives::open(std::span(&mapping, 1), {}, error);
    if (!drives) return;
    files = std::make_unique<platform::FileServices>(*drives);
    disk = std::make_unique<disk::DiskAccess>(*drives, *files);
  }
  std::unique_ptr<platform::Drives> drives;
  std::unique_ptr<platform::FileServices> files;
  std::unique_ptr<disk::DiskAccess> disk;
};

bool isSectorWrite(const platform::DriveEvent& e) {
  return e.kind == platform::DriveEventKind::SectorsWritten;
}

// Runs work in a child that sends itself sig at the first drive event that trigger accepts (by
// default its first sector write). Returns the signal the child died of, minus the exit status
// when it exited.
int runSignalledAtFirstWrite(const std::filesystem::path& image, int sig,
                             const std::function<void(disk::DiskAccess&)>& work,
                             bool (*trigger)(const platform::DriveEvent&) = isSectorWrite) {
  pid_t pid = fork();
  if (pid == 0) {
    Stack stack(image);
    if (!stack.disk) _exit(3);
    bool sent = false;
    stack.drives->addListener([&](const platform::DriveEvent& e) {
      if (trigger(e) && !sent) {
        sent = true;
        kill(getpid(), sig);
      }
    });
    work(*stack.disk);
    _exit(sent ? 0 : 4);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : -WEXITSTATUS(wstatus);
}

TEST(CriticalSection, HoldsTheSignalBackUntilItEnds) {
  static volatile sig_atomic_t caught = 0;
  struct sigaction action {}, old {};
  action.sa_handler = [](int) { caught = caught + 1; };
  sigaction(SIGHUP, &action, &old);
  {
    platform::CriticalSection outer;
    {
      platform::CriticalSection inner;
      raise(SIGHUP);
    }
    EXPECT_EQ(caught, 0) << "an inner section ends inside the outer one";
  }
  EXPECT_EQ(caught, 1);
  sigaction(SIGHUP, &old, nullptr);
}

class SignalDuringWrites : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!fattools::available("mkfs.fat") || !fattools::available("mtype")) GTEST_SKIP();
    image = dir / "a.img";
    ASSERT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
    ASSERT_TRUE(fattools::putFile(image, "/KEEP.TXT", std::string(5000, 'k')).ok());
    ASSERT_TRUE(fattools::putFile(image, "/GONE.TXT", std::string(3000, 'g')).ok());
  }
  fattools::TempDir dir;
  std::filesystem::path image;
};

TEST_P(SignalDuringWrites, FatWriteBackCompletesBeforeTheProgramEnds) {
  {
    Stack stack(image);
    ASSERT_TRUE(stack.disk);
    std::uint8_t a = 'A';
    std::int32_t status = 0;
    std::vector<std::uint32_t> taken;
    stack.disk->saveFatBackup(a, {}, status, taken);
    ASSERT_EQ(status, 0);
  }
  const std::string file = fattools::mtype(image, "/TRAMBINA.FAT").output;
  const std::vector<std::uint8_t> saved(file.begin(), file.end());
  auto volume = fattools::readFile(image);
  // The damage the write-back repairs: KEEP.TXT's chain cleared in both copies.
  const auto facts = diskrig::factsOf(volume);
  for (std::uint32_t k = 0; k < facts.fatCount; ++k)
    std::fill_n(volume.begin() + (facts.reservedSectors + k * facts.sectorsPerFat) * facts.bytesPerSector + 3, 12, 0);
  fattools::writeFile(image, volume);

  const int died = runSignalledAtFirstWrite(image, GetParam(), [](disk::DiskAccess& disk) {
    std::uint8_t a = 'A';
    std::int32_t status = -1;
    disk.restoreFatFromBackup(a, status);
    if (status != 0) _exit(5);
  });
  EXPECT_EQ(died, GetParam());
  volume = fattools::readFile(image);
  EXPECT_EQ(diskrig::fatCopy(volume, 0), saved);
  EXPECT_EQ(diskrig::fatCopy(volume, 1), saved);
  EXPECT_EQ(fattools::mtype(image, "/KEEP.TXT").output, std::string(5000, 'k'));
  EXPECT_FALSE(fattools::mdir(image, "/TRAMBINA.FAT").ok());
  auto fsck = fattools::fsckCheck(image);
  EXPECT_TRUE(fsck.ok()) << fsck.output;
}

TEST_P(SignalDuringWrites, UndeleteCompletesBeforeTheProgramEnds) {
  ASSERT_TRUE(fattools::mdel(image, "/GONE.TXT").ok());
  const int died = runSignalledAtFirstWrite(image, GetParam(), [](disk::DiskAccess& disk) {
    std::uint8_t a = 'A';
    disk::DirectoryTree tree(4);
    std::int32_t count = tree.capacity();
    disk.openDriveAndScanTree(a, tree, count);
    disk::EntryLists lists(16);
    count = lists.capacity();
    disk.listDirectoryEntries(0, tree.sectors[0], count, lists);
    if (count != 1) _exit(6);
    std::uint8_t g = 'G';
    std::int32_t status = -1;
    disk.restoreDeletedEntry(g, lists.chunkSectors[0], lists.offsets[0], status);
    if (status != 0) _exit(5);
  });
  EXPECT_EQ(died, GetParam());
  const auto volume = fattools::readFile(image);
  EXPECT_EQ(diskrig::fatCopy(volume, 0), diskrig::fatCopy(volume, 1));
  EXPECT_EQ(fattools::mtype(image, "/GONE.TXT").output, std::string(3000, 'g'));
  auto fsck = fattools::fsckCheck(image);
  EXPECT_TRUE(fsck.ok()) << fsck.output;
}

TEST_P(SignalDuringWrites, FatSaveLeavesACompleteBackupFile) {
  const std::vector<std::uint8_t> before = diskrig::fatCopy(fattools::readFile(image), 0);
  const int died = runSignalledAtFirstWrite(image, GetParam(), [](disk::DiskAccess& disk) {
    std::uint8_t a = 'A';
    std::int32_t status = 0;
    std::vector<std::uint32_t> taken;
    disk.saveFatBackup(a, {}, status, taken);
    if (status < 0) _exit(5);
  }, [](const platform::DriveEvent& e) {
    // The save has begun by the time FAT copy 1 (sector 1 of a floppy) is read.
    return e.kind == platform::DriveEventKind::SectorsRead && e.firstSector == 1;
  });
  EXPECT_EQ(died, GetParam());
  const std::string file = fattools::mtype(image, "/TRAMBINA.FAT").output;
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.end()), before);
  auto fsck = fattools::fsckCheck(image);
  EXPECT_TRUE(fsck.ok()) << fsck.output;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringWrites, testing::Values(SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& p) {
                           return std::string(p.param == SIGTERM ? "Sigterm" : "Sighup");
                         });

}  // namespace
