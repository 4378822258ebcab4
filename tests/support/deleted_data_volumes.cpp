/*
 * Each builder formats an image, fills it through mtools and deletes some files again, relying on
 * where mtools places new data to know which clusters the deleted files hold. Where an exact fill
 * is needed, the half-built image is loaded into a DiskRig just to count its free clusters. The
 * returned paths and contents are what a test expects back after a restore.
 */
#include "tests/support/deleted_data_volumes.h"

#include <gtest/gtest.h>

#include "tests/support/disk_rig.h"
#include "tests/support/fat_tools.h"
#include "tests/support/trambin_session.h"

namespace deleteddata {

namespace {

void put(const std::filesystem::path& image, const std::string& path, const std::string& content) {
  EXPECT_TRUE(fattools::putFile(image, path, content).ok()) << path;
}

}  // namespace

std::vector<DeletedFile> roomyFloppy(const std::filesystem::path& image) {
  EXPECT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
  const std::vector<DeletedFile> files = {{"/BETA.TXT", trambintest::contentOf("/BETA.TXT", 2000)},
                                          {"/ALPHA.TXT", trambintest::contentOf("/ALPHA.TXT", 3000)}};
  put(image, "/KEEP.TXT", trambintest::contentOf("/KEEP.TXT", 700));
  // All files are written before the first is deleted; otherwise ALPHA could be given BETA's freed
  // clusters.
  for (const auto& f : files) put(image, f.path, f.content);
  for (const auto& f : files) EXPECT_TRUE(fattools::mdel(image, f.path).ok()) << f.path;
  return files;
}

std::vector<DeletedFile> topFloppy(const std::filesystem::path& image) {
  EXPECT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
  diskrig::DiskRig rig;
  rig.load(fattools::readFile(image));
  const std::uint32_t free = rig.files->freeSpace('A').value.freeClusters;
  const std::vector<DeletedFile> files = {{"/HIGH.TXT", trambintest::contentOf("/HIGH.TXT", 2000)}};
  // HIGH.TXT needs four 512-byte clusters for its 2,000 bytes. With 2,847 clusters free, LOW.BIN
  // takes 2,843 and leaves just the top four.
  put(image, "/LOW.BIN", std::string(std::size_t{free - 4} * 512, 'l'));
  put(image, files[0].path, files[0].content);
  EXPECT_TRUE(fattools::mdel(image, files[0].path).ok());
  EXPECT_TRUE(fattools::mdel(image, "/LOW.BIN").ok());
  // LOW.BIN's slot (the first) goes to this file, and its start cluster too: nothing of
  // LOW.BIN is left to claim its clusters.
  put(image, "/TINY.TXT", trambintest::contentOf("/TINY.TXT", 100));
  return files;
}

std::vector<DeletedFile> topFat32Card(const std::filesystem::path& image) {
  EXPECT_TRUE(fattools::mkfs(image, 66000, {"-F", "32"}).ok());
  auto bytes = fattools::readFile(image);
  const diskrig::VolumeFacts f = diskrig::factsOf(bytes);
  // The 32-bit sector count is stored low byte first at offset 32; 66,000 KB are 132,000 sectors,
  // too many for the older 16-bit field.
  const std::uint32_t totalSectors = bytes[32] | bytes[33] << 8 | bytes[34] << 16 | std::uint32_t{bytes[35]} << 24;
  const std::uint32_t dataSectors = totalSectors - (f.reservedSectors + f.fatCount * f.sectorsPerFat);
  // Cluster numbers start at 2, so the last one is the cluster count plus 1.
  const std::uint32_t lastCluster = dataSectors / f.sectorsPerCluster + 1;
  // mtools puts a new file behind the FS information sector's next-free hint (sector 1).
  const std::uint32_t hint = lastCluster - 4;
  for (int i = 0; i < 4; ++i) bytes[512 + 492 + i] = static_cast<std::uint8_t>(hint >> (8 * i));
  fattools::writeFile(image, bytes);
  const std::vector<DeletedFile> files = {{"/HIGH.TXT", trambintest::contentOf("/HIGH.TXT", 2000)}};
  put(image, files[0].path, files[0].content);
  EXPECT_TRUE(fattools::mdel(image, files[0].path).ok());
  return files;
}

std::vector<DeletedFile> fullFloppy(const std::filesystem::path& image, int count) {
  EXPECT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
  std::vector<DeletedFile> files;
  for (int i = 0; i < count; ++i) {
    // Two digits are built by hand, so i = 7 gives /S07.TXT; count must not exceed 100.
    const std::string path = std::string("/S") + char('0' + i / 10) + char('0' + i % 10) + ".TXT";
    files.push_back({path, trambintest::contentOf(path, 100)});
    put(image, path, files.back().content);
  }
  // The free clusters are counted after the small files are in, so FILL.BIN takes exactly the
  // remainder and the deletions below free one cluster per file.
  diskrig::DiskRig rig;
  rig.load(fattools::readFile(image));
  const std::uint32_t free = rig.files->freeSpace('A').value.freeClusters;
  put(image, "/FILL.BIN", std::string(std::size_t{free} * 512, 'f'));
  for (const auto& f : files) EXPECT_TRUE(fattools::mdel(image, f.path).ok()) << f.path;
  return files;
}

// Walks the fixed root area behind the FATs and compares ten name bytes from the second on,
// because a deletion changes the first. The first match wins. The result is 0 when nothing
// matches, and also on FAT32, where rootEntries is 0.
std::uint16_t rootStartCluster(const std::vector<std::uint8_t>& volume, const std::string& nameTail) {
  const auto facts = diskrig::factsOf(volume);
  const std::size_t root =
      std::size_t{facts.reservedSectors + facts.fatCount * facts.sectorsPerFat} * facts.bytesPerSector;
  for (std::uint32_t k = 0; k < facts.rootEntries; ++k) {
    const std::uint8_t* e = volume.data() + root + 32 * k;
    if (std::string(e + 1, e + 11) == nameTail) return static_cast<std::uint16_t>(e[26] | e[27] << 8);
  }
  return 0;
}

}  // namespace deleteddata
