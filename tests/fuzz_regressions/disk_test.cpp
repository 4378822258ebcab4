#define FATRESCUE_FUZZ_ENTRY_ONLY
#include "fuzz/disk_fuzz.cpp"
#include "tests/fuzz_regressions/replay.h"

#include <fstream>

#include "platform/cp437.h"

TEST(DiskFuzz, SeedsRunClean) {
  const auto inputs = fuzzreplay::seeds("disk");
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs) diskfuzz::run(input.data(), input.size());
}

// The FAT32 seeds reach the walks: the tree seed opens as FAT32 with its root over two clusters,
// its subdirectory and the deleted directory that still holds its "." entry.
TEST(DiskFuzz, TheFat32TreeSeedOpensAsFat32) {
  std::ifstream in(std::filesystem::path(FATRESCUE_SOURCE_DIR) / "fuzz/corpus/disk/fat32_tree", std::ios::binary);
  std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), 1u);
  image.erase(image.begin());
  platform::Drives drives;
  platform::MemoryDevice device(image);
  drives.mapVolume('A', device);
  disk::DiskAccess d(drives);
  disk::DirectoryTree tree(8);
  std::int32_t count = tree.capacity();
  d.openDriveAndScanTree('A', tree, count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(disk::driveParameters(d).fatType, 32);
  std::vector<std::string> paths;
  for (int k = 0; k < count; ++k) {
    std::string p = platform::cp437ToUtf8(tree.paths[k]);
    paths.push_back(p.substr(0, p.find_last_not_of(' ') + 1));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"A:", "A:\\SUB", "A:\\?LDDIR"}));
}
