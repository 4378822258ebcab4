#define FATRESCUE_FUZZ_ENTRY_ONLY
#include "fuzz/file_services_fuzz.cpp"
#include "tests/fuzz_regressions/replay.h"
#include "tests/support/volume_builder.h"

TEST(FileServicesFuzz, SeedsRunClean) {
  const auto inputs = fuzzreplay::seeds("file_services");
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs) fileservicesfuzz::run(input.data(), input.size());
}

// A FAT that marks a directory's cluster free: a new file in that directory is given the
// directory's own cluster, so its data cannot read back. Such an image is no sound tree and the
// read-back check is not made on it; with the cluster marked in use it is, and holds.
TEST(FileServicesFuzz, DirectoryClusterMarkedFree) {
  using namespace volumebuilder;
  // create SUB\NEW.TXT; write 4000 bytes at its end and read them back; 10 script bytes
  const std::uint8_t script[] = {0, 0x08, 0, 4, 0x80, 16, 0, 0, 0xA0, 0x0F, 10, 0};
  for (std::uint16_t mark : {0x000, 0xFFF}) {
    VolumeBuilder v(Layout::floppy1440());
    v.makeDirectory(0, 0, "SUB", 2);
    v.setFat(2, mark);
    EXPECT_EQ(fileservicesfuzz::soundTree(v.bytes()), mark != 0);
    std::vector<std::uint8_t> input = v.bytes();
    input.insert(input.end(), std::begin(script), std::end(script));
    fileservicesfuzz::run(input.data(), input.size());
  }
}

// The same directory, hidden behind an end mark in the root: a new file takes the mark's slot,
// SUB comes back, and a new file in SUB is again given SUB's own cluster. Entries after an end
// mark make no sound tree.
TEST(FileServicesFuzz, DirectoryBehindTheEndMark) {
  using namespace volumebuilder;
  // create NEW.TXT; create SUB\NEW.TXT; write 4000 bytes at its end and read them back
  const std::uint8_t script[] = {0, 0x00, 4, 0, 0, 0x08, 0, 4, 0x80, 16, 0, 0, 0xA0, 0x0F, 14, 0};
  VolumeBuilder v(Layout::floppy1440());
  v.makeDirectory(0, 1, "SUB", 2);
  v.setFat(2, 0x000);
  EXPECT_FALSE(fileservicesfuzz::soundTree(v.bytes()));
  std::vector<std::uint8_t> input = v.bytes();
  input.insert(input.end(), std::begin(script), std::end(script));
  fileservicesfuzz::run(input.data(), input.size());
}

// FAT32: the root is a chain, start clusters have a high word, and clusters the FAT claims past
// the image's end count as broken.
TEST(FileServicesFuzz, SoundTreeOnFat32) {
  using namespace volumebuilder;
  Layout l = Layout::fat32(68000);
  l.sectorsPerFat = 1;
  l.imageBytes = (32 + 2 + 40) * 512;
  VolumeBuilder v(l);
  const std::uint16_t sub = v.newDirectory(0, "SUB");
  v.writeTogether(sub, {{"A.DAT", "", std::string(700, 'a')}});
  EXPECT_TRUE(fileservicesfuzz::soundTree(v.bytes()));
  VolumeBuilder looping = v;
  looping.setFatEntry(2, 2);
  EXPECT_FALSE(fileservicesfuzz::soundTree(looping.bytes()));
  VolumeBuilder high = v;
  high.put16(high.clusterOffset(2) + 20, 1);  // SUB's start cluster + 65536
  EXPECT_FALSE(fileservicesfuzz::soundTree(high.bytes()));
}
