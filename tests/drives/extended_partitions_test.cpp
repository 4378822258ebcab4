// Logical partitions of the extended chain, numbered as Linux numbers them, on a disk image that
// sfdisk partitioned, and with the extended boot records' slots moved about.

#include <gtest/gtest.h>

#include <sstream>

#include "storage/drives.h"
#include "storage/mbr.h"
#include "tests/support/fat_tools.h"

namespace {

struct Listed {
  int number;
  std::uint64_t start, size;
  bool operator==(const Listed&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Listed& l) {
    return os << l.number << ": " << l.start << "+" << l.size;
  }
};

// "img5 : start=  8192, size=  4096, type=6" lines of sfdisk --dump.
std::vector<Listed> sfdiskListing(const std::filesystem::path& image) {
  std::vector<Listed> out;
  std::istringstream lines(fattools::run("sfdisk", {"--dump", image.string()}).output);
  for (std::string line; std::getline(lines, line);) {
    auto colon = line.find(" : start=");
    if (colon == std::string::npos || line.find("type=5") != std::string::npos) continue;
    std::size_t digits = colon;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1]))) --digits;
    Listed l{std::stoi(line.substr(digits, colon - digits)), 0, 0};
    l.start = std::stoull(line.substr(line.find("start=") + 6));
    l.size = std::stoull(line.substr(line.find("size=") + 5));
    out.push_back(l);
  }
  return out;
}

std::vector<Listed> ours(const std::filesystem::path& image) {
  std::vector<std::uint8_t> bytes = fattools::readFile(image);
  platform::MemoryDevice device(bytes);
  std::vector<Listed> out;
  for (const auto& p : platform::readPartitionTable(device)) out.push_back({p.number, p.firstSector, p.sectorCount});
  return out;
}

// Swaps two 16-byte slots of the table in the sector at lba.
void swapSlots(std::vector<std::uint8_t>& bytes, std::uint64_t lba, int a, int b) {
  std::size_t at = static_cast<std::size_t>(lba * 512 + 446);
  for (int i = 0; i < 16; ++i) std::swap(bytes[at + 16 * a + i], bytes[at + 16 * b + i]);
}

TEST(ExtendedPartitions, EveryPartitionSfdiskSeesIsReachable) {
  if (!fattools::available("sfdisk") || !fattools::available("mkfs.fat")) GTEST_SKIP() << "sfdisk or mkfs.fat missing";
  fattools::TempDir dir;
  std::filesystem::path image = dir / "disk.img";
  fattools::makeSparseFile(image, 64ull << 20);
  ASSERT_TRUE(fattools::sfdisk(image, "label: dos\n"
                                      "start=2048, size=8192, type=6\n"
                                      "start=10240, size=8192, type=e\n"
                                      "start=18432, size=100000, type=5\n"
                                      "start=20480, size=8192, type=6\n"
                                      "start=30720, size=8192, type=4\n"
                                      "start=40960, size=8192, type=6\n"
                                      "start=51200, size=8192, type=e\n")
                  .ok());
  std::vector<Listed> seen = sfdiskListing(image);
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(ours(image), seen);
  for (const Listed& p : seen) ASSERT_TRUE(fattools::mkfsPartition(image, p.start, static_cast<std::uint32_t>(p.size / 2), {"-F", "12", "-n", "P" + std::to_string(p.number)}).ok());
  for (const Listed& p : seen) {
    SCOPED_TRACE(p.number);
    std::string error;
    auto drives = platform::Drives::open(std::vector<platform::DriveMapping>{{'C', image.string(), p.number, true}}, {}, error);
    ASSERT_TRUE(drives) << error;
    std::vector<std::uint8_t> boot(512);
    ASSERT_TRUE(drives->absoluteRead(2, platform::SectorForm::Classic, 0, 1, boot));
    EXPECT_EQ(std::string(boot.begin() + 43, boot.begin() + 45), "P" + std::to_string(p.number));
  }

  // The same chain with a logical drive moved to the third slot of its record and a link moved
  // to the fourth, and a record whose first slot is the link: the numbers stay.
  std::vector<std::uint8_t> bytes = fattools::readFile(image);
  std::uint64_t ebr1 = 18432;
  swapSlots(bytes, ebr1, 0, 2);
  swapSlots(bytes, ebr1, 1, 3);
  std::uint64_t ebr2 = ebr1 + (bytes[ebr1 * 512 + 446 + 48 + 8] | bytes[ebr1 * 512 + 446 + 48 + 9] << 8 |
                               bytes[ebr1 * 512 + 446 + 48 + 10] << 16);
  swapSlots(bytes, ebr2, 0, 1);
  fattools::writeFile(dir / "moved.img", bytes);
  EXPECT_EQ(ours(dir / "moved.img"), seen);
}

}  // namespace
