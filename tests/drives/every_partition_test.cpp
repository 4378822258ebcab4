// A whole disk named without partition=: every FAT partition a drive, primary and logical, in
// the table's order on the next letters no mapping names.

#include <gtest/gtest.h>

#include "storage/drives.h"
#include "tests/support/fat_tools.h"

namespace {

// One primary FAT16, an NTFS-typed one (not FAT), and two logical FAT12 partitions.
std::filesystem::path makeDisk(const fattools::TempDir& dir) {
  std::filesystem::path image = dir / "disk.img";
  fattools::makeSparseFile(image, 48ull << 20);
  EXPECT_TRUE(fattools::sfdisk(image, "label: dos\n"
                                      "start=2048, size=20480, type=6\n"
                                      "start=22528, size=4096, type=7\n"
                                      "start=26624, size=60000, type=5\n"
                                      "start=28672, size=8192, type=1\n"
                                      "start=38912, size=8192, type=6\n")
                  .ok());
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> fats = {{2048, 10240}, {28672, 4096}, {38912, 4096}};
  int n = 0;
  for (const auto& [start, kb] : fats)
    EXPECT_TRUE(fattools::mkfsPartition(image, start, kb, {"-F", n == 0 ? "16" : "12", "-n", "P" + std::to_string(n++)}).ok());
  return image;
}

// The volume label in each drive's boot sector ("P0", "P1" ...), and its partition number.
std::string labelOf(platform::Drives& drives, char letter) {
  std::vector<std::uint8_t> boot(512);
  if (!drives.absoluteRead(letter - 'A', platform::SectorForm::Packet, 0, 1, boot)) return "-";
  const std::size_t at = boot[0x26] == 0x29 ? 0x2B : 0x47;
  return std::string(boot.begin() + static_cast<std::ptrdiff_t>(at), boot.begin() + static_cast<std::ptrdiff_t>(at) + 2) +
         "#" + std::to_string(drives.source(letter - 'A')->partition);
}

TEST(EveryPartition, OneMappingGivesAPrimaryAndTwoLogicalFatPartitionsThreeDrives) {
  if (!fattools::available("sfdisk") || !fattools::available("mkfs.fat")) GTEST_SKIP() << "sfdisk or mkfs.fat missing";
  fattools::TempDir dir;
  const std::filesystem::path image = makeDisk(dir);
  struct Case {
    std::vector<platform::DriveMapping> mappings;
    std::string letters;
    std::vector<std::string> labels;  // of the letters, in order
  };
  fattools::writeFile(dir / "other.img", std::vector<std::uint8_t>(1474560, 0));
  const std::vector<Case> cases = {
      {{{'C', image.string(), 0, true}}, "CDE", {"P0#1", "P1#5", "P2#6"}},
      // A letter another mapping names is passed over.
      {{{'C', image.string(), 0, true}, {'D', (dir / "other.img").string(), 0, true}}, "CDEF", {"P0#1", "-", "P1#5", "P2#6"}},
      // partition=N is that partition alone.
      {{{'C', image.string(), 5, true}}, "C", {"P1#5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letters);
    std::string error;
    auto drives = platform::Drives::open(c.mappings, {}, error);
    ASSERT_TRUE(drives) << error;
    EXPECT_EQ(drives->letters(), c.letters);
    for (std::size_t i = 0; i < c.letters.size(); ++i) {
      if (c.labels[i] == "-") continue;
      EXPECT_EQ(labelOf(*drives, c.letters[i]), c.labels[i]) << c.letters[i];
    }
  }
}

}  // namespace
