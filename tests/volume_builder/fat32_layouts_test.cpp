// FAT32 volumes laid out by the volume builder, checked from outside with fsck.fat and mtools and
// read back through the file services: live files in the root and below, long names, a deletion
// that marks the long-name entries, a tree removed as Windows removes it, a root of two clusters.

#include <gtest/gtest.h>

#include <string>

#include "storage/drives.h"
#include "storage/fat_volume.h"
#include "storage/file_services.h"
#include "tests/support/fat_tools.h"
#include "tests/support/volume_builder.h"

namespace {

using namespace volumebuilder;

using fattools::pattern;

// 68,000 sectors of 512 bytes, one a cluster: just over the FAT32 cluster count.
constexpr std::uint32_t sectors = 68000;

// These tests lay out FAT32 volumes in memory and judge them by two independent readers, the
// mtools and fsck.fat programs on an image file and the project's own file services on the same
// bytes. A test first shapes the volume through the builder and checks chains and FAT entries
// there. Only then does it create the image, because the constructor writes the bytes once and
// later changes to the volume would not reach the file. The temporary directory is declared before
// the path, which is built from it.
struct Image {
  explicit Image(VolumeBuilder& v) : path(dir / "vol.img") { fattools::writeFile(path, v.bytes()); }
  fattools::ToolResult fsck() const { return fattools::fsckCheck(path); }
  fattools::TempDir dir;
  std::filesystem::path path;
};

class Fat32Layouts : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mdir", "mtype", "fsck.fat"})
      if (!fattools::available(tool)) GTEST_SKIP() << tool << " missing";
  }
  // GoogleTest builds a new fixture for each test, so every test starts from an empty volume and
  // can rely on exact cluster and slot numbers.
  VolumeBuilder v_{Layout::fat32(sectors)};
};

TEST_F(Fat32Layouts, AnEmptyVolumeIsSoundAndParsesAsFat32) {
  const auto g = platform::parseFatBootSector(v_.bytes(), v_.bytes().size());
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g.value.kind, platform::FatWidth::Fat32);
  EXPECT_EQ(g.value.rootCluster, 2u);
  EXPECT_EQ(g.value.fsInfoSector, 1u);
  // An empty root still owns cluster 2, so its FAT entry holds the end-of-chain mark and not 0,
  // and the first file data goes to cluster 3.
  EXPECT_EQ(v_.fatEntry(2), 0x0FFFFFFFu);
  Image img(v_);
  auto check = img.fsck();
  EXPECT_TRUE(check.ok()) << check.output;
}

TEST_F(Fat32Layouts, LiveFilesLongNamesAndARootOfTwoClusters) {
  const std::string a = pattern('a', 1200), b = pattern('b', 2100);
  auto w = v_.writeTogether(0, {{"A.TXT", "", a}, {"B.TXT", "", b}});
  // 1200 bytes need 3 clusters of 512 and 2100 bytes need 5. Written together, the files take
  // clusters in turn from 3 on until A.TXT is complete, and B.TXT then continues without gaps at
  // 8, 9, 10.
  EXPECT_EQ(w[0].chain, (std::vector<std::uint16_t>{3, 5, 7}));
  EXPECT_EQ(w[1].chain, (std::vector<std::uint16_t>{4, 6, 8, 9, 10}));
  const std::uint16_t photos = v_.newDirectory(0, "PHOTOS~1", "Photos of the summer");
  v_.writeTogether(photos, {{"IMG_00~1.JPG", "IMG_0001 beach at noon.jpg", pattern('x', 700)}});
  // The root's 16 slots are full after these: the next files go into a second root cluster.
  std::vector<NewFile> more;
  // A cluster holds 512 / 32 = 16 entries. Two files, three entries for the long-named directory
  // and these twelve make 17, so F11.TXT is the one that lands in the second root cluster.
  for (int i = 0; i < 12; ++i) more.push_back({"F" + std::to_string(i) + ".TXT", "", std::to_string(i)});
  const std::uint16_t second = v_.firstFree();
  // The root's chain is extended before the files are written, since their entries need the added
  // slots.
  v_.setFatEntry(2, second);
  v_.chain({second});
  v_.writeTogether(0, more);

  Image img(v_);
  auto check = img.fsck();
  ASSERT_TRUE(check.ok()) << check.output;
  EXPECT_EQ(fattools::mtype(img.path, "/A.TXT").output, a);
  EXPECT_EQ(fattools::mtype(img.path, "/B.TXT").output, b);
  EXPECT_EQ(fattools::mtype(img.path, "/F11.TXT").output, "11");
  const std::string listing = fattools::mdir(img.path, "/Photos of the summer").output;
  EXPECT_NE(listing.find("IMG_0001 beach at noon.jpg"), std::string::npos) << listing;
  EXPECT_EQ(fattools::mtype(img.path, "/Photos of the summer/IMG_0001 beach at noon.jpg").output,
            pattern('x', 700));

  // The file services find the same, in both root clusters and below.
  platform::MemoryDevice device(v_.bytes());
  platform::Drives drives;
  drives.mapVolume('A', device);
  platform::FileServices fs(drives, [] { return platform::makeDosTimestamp(2025, 1, 1, 12, 0, 0); });
  for (const auto& [path, content] : std::vector<std::pair<std::string, std::string>>{
           {"A:\\B.TXT", b}, {"A:\\F11.TXT", "11"}, {"A:\\PHOTOS~1\\IMG_00~1.JPG", pattern('x', 700)}}) {
    auto h = fs.open(path, platform::OpenAccess::Read);
    ASSERT_TRUE(h.ok()) << path;
    // Larger than the longest content, 2100 bytes, so a single read returns a whole file and n
    // shows its true length.
    std::vector<std::uint8_t> buffer(4096);
    auto n = fs.read(h.value, buffer);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + n.value), content) << path;
    fs.close(h.value);
  }
}

TEST_F(Fat32Layouts, DeletedEntriesAndADeletedTree) {
  const std::uint16_t top = v_.newDirectory(0, "TOP");
  const std::uint16_t sub = v_.newDirectory(top, "SUB");
  auto inTop = v_.writeTogether(top, {{"ONE.TXT", "", pattern('1', 1500)}});
  auto inSub = v_.writeTogether(sub, {{"TWO.TXT", "", pattern('2', 600)}});
  auto named = v_.writeTogether(0, {{"LETTER~1.DOC", "Letter to the bank.doc", pattern('l', 800)},
                                    {"KEEP.TXT", "", pattern('k', 900)}});
  v_.deleteEntry(0, named[0].slot);
  // Directory 0 is the root, and slot 0 there is TOP, the first entry made.
  v_.removeTree(0, 0);
  EXPECT_EQ(v_.entryBytes(0, 0)[0], 0xE5);
  // The 22-character name takes two long-name entries of up to 13 characters each, placed just
  // before the short entry, hence slot - 2 to slot.
  for (std::uint32_t slot = named[0].slot - 2; slot <= named[0].slot; ++slot)
    EXPECT_EQ(v_.entryBytes(0, slot)[0], 0xE5) << slot;
  // Slots 0 and 1 of a directory are its dot entries, so slot 2 is SUB. Only the entry of TOP
  // itself is marked, while the clusters of the whole tree are freed.
  EXPECT_EQ(v_.entryBytes(top, 2)[0], 'S') << "the entries inside look live";
  for (std::uint16_t c : {top, sub, inTop[0].chain[0], inTop[0].chain[2], inSub[0].chain[0], named[0].chain[0]})
    EXPECT_EQ(v_.fatEntry(c), 0u) << c;
  EXPECT_EQ(v_.fatEntry(2), 0x0FFFFFFFu) << "the root stays";

  Image img(v_);
  auto check = img.fsck();
  ASSERT_TRUE(check.ok()) << check.output;
  EXPECT_EQ(fattools::mtype(img.path, "/KEEP.TXT").output, pattern('k', 900));
  const std::string listing = fattools::mdir(img.path, "/", true).output;
  EXPECT_EQ(listing.find("TOP"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Letter"), std::string::npos) << listing;
}

}  // namespace
