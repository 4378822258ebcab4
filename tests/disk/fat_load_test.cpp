// Opening a big card: its FAT of megabytes comes into memory without a fault a page.

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "disk/disk_access.h"
#include "storage/drives.h"
#include "tests/support/fat_tools.h"

namespace {

// Counts the page faults this thread takes in its own code (not those inside system calls).
class UserPageFaults {
 public:
  UserPageFaults() {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_SOFTWARE;
    attr.config = PERF_COUNT_SW_PAGE_FAULTS;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~UserPageFaults() {
    if (fd_ >= 0) ::close(fd_);
  }
  UserPageFaults(const UserPageFaults&) = delete;
  UserPageFaults& operator=(const UserPageFaults&) = delete;
  bool usable() const { return fd_ >= 0; }
  void start() {
    ::ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
    ::ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
  }
  std::uint64_t stop() {
    ::ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    std::uint64_t n = 0;
    return ::read(fd_, &n, sizeof n) == sizeof n ? n : ~0ull;
  }

 private:
  int fd_ = -1;
};

TEST(FatLoad, AnEightMegabyteTableIsHeldWithoutAFaultAPage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory takes faults of its own";
#endif
  UserPageFaults faults;
  if (!faults.usable()) GTEST_SKIP() << "no page-fault counter here (perf_event_open refused)";
  fattools::TempDir dir;
  const std::filesystem::path image = dir / "card.img";
  // 1 GB in clusters of 512 bytes: some two million clusters, a FAT of 8 MB.
  ASSERT_TRUE(fattools::mkfs(image, 1024 * 1024, {"-F", "32", "-s", "1"}).ok());
  const platform::DriveMapping mapping{'C', image.string(), 0, true};
  std::string error;
  auto drives = platform::Drives::open(std::span(&mapping, 1), {}, error);
  ASSERT_TRUE(drives) << error;
  disk::DiskAccess disk(*drives);
  disk::DirectoryTree tree;
  std::int32_t count = tree.capacity();
  const std::uint8_t letter = 'C';
  faults.start();
  disk.openDriveAndScanTree(letter, tree, count);
  const std::uint64_t taken = faults.stop();
  ASSERT_EQ(count, 1);  // the root alone
  std::int32_t dosMajor = 0, dosMinor = 0, bytesPerSector = 0, sectorsPerCluster = 0, totalSectors = 0,
               fatCount = 0, fatType = 0, sectorsPerFat = 0, fatBytes = 0, reserved = 0, firstRoot = 0,
               rootEntries = 0, firstData = 0;
  disk.getDriveParameters(dosMajor, dosMinor, bytesPerSector, sectorsPerCluster, totalSectors, fatCount, fatType,
                          sectorsPerFat, fatBytes, reserved, firstRoot, rootEntries, firstData);
  ASSERT_GE(fatBytes, 7 << 20);
  // A fault a 4 KB page would be some 2,000; what is left is the program's own small buffers.
  EXPECT_LT(taken, static_cast<std::uint64_t>(fatBytes) / 4096 / 8) << taken << " faults for a FAT of " << fatBytes;
}

}  // namespace
