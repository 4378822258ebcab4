// Images made by mkfs.fat and mtools: the tree is what mtools created, the live listing agrees
// with mdir, and deleted files and directories are found with their ratings.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "disk/disk_access.h"
#include "storage/block_device.h"
#include "storage/drives.h"
#include "platform/cp437.h"
#include "tests/support/fat_tools.h"

namespace {

// Volumes are made and changed with the external tools, then read into memory and opened through
// DiskAccess, so the results are checked against an independent implementation. For each image the
// directory tree is compared first, then the live listing of each directory with the output of
// mdir, then the deleted entries of two directories. text() turns the fixed-width CP437 fields
// into UTF-8 without trailing blanks so that both sides compare as plain strings. The order of the
// tool calls decides which freed clusters are taken again, and the expected results depend on it.
std::string text(std::span<const std::uint8_t> t) {
  std::string s = platform::cp437ToUtf8(t);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Names mdir -a lists for a directory (8.3 joined with a full stop), without . and ..
std::vector<std::string> mdirNames(const std::filesystem::path& image, const std::string& dir) {
  fattools::ToolResult r = fattools::mdir(image, dir);
  std::vector<std::string> names;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    // Entry lines start with the name in the first column, so a leading blank marks a heading or a
    // total. The length check keeps the fixed columns read below inside the line.
    if (line.size() < 13 || line[0] == ' ' || line.starts_with("Directory") || line.starts_with(".")) continue;
    // The name fills columns 0 to 7 and the extension columns 9 to 11, with a blank between them.
    std::string base = line.substr(0, 8), ext = line.substr(9, 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    if (line.find("bytes free") != std::string::npos || line.find("files") != std::string::npos) continue;
    names.push_back(ext.empty() ? base : base + "." + ext);
  }
  // Sorted because directory order is not compared; the caller sorts its own list the same way.
  std::sort(names.begin(), names.end());
  return names;
}

struct ImageCase {
  const char* what;
  std::uint32_t sizeKb;
  std::vector<std::string> mkfsOptions;
  // mtools hands out clusters on FAT32 from the FS information sector's hint: the removed
  // directory's cluster is not taken again and the tree shows it.
  bool removedDirectoryShown = false;
};

TEST(RealImages, TreeAndListingsAgreeWithMtools) {
  if (!fattools::available("mkfs.fat") || !fattools::available("mdir")) GTEST_SKIP() << "dosfstools/mtools missing";
  const ImageCase cases[] = {
      {"FAT12 floppy", 1440, {"-F", "12"}},
      {"FAT16, 2 KB clusters", 32768, {"-F", "16", "-s", "4"}},
      {"FAT16, 32-bit total", 65536, {"-F", "16", "-s", "8"}},
      {"FAT32", 66000, {"-F", "32"}, true},
      {"FAT32, 4 KB clusters", 300000, {"-F", "32", "-s", "8"}, true},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.what);
    fattools::TempDir dir;
    auto image = dir / "vol.img";
    ASSERT_TRUE(fattools::mkfs(image, c.sizeKb, c.mkfsOptions).ok());
    for (const char* d : {"/DOS", "/DOS/UTIL", "/GAMES", "/TMP"}) ASSERT_TRUE(fattools::mmd(image, d).ok());
    ASSERT_TRUE(fattools::putFile(image, "/README.TXT", std::string(3000, 'r')).ok());
    ASSERT_TRUE(fattools::putFile(image, "/DOS/EDIT.COM", std::string(70000, 'e')).ok());
    ASSERT_TRUE(fattools::putFile(image, "/DOS/GONE.TXT", std::string(5000, 'g')).ok());
    ASSERT_TRUE(fattools::putFile(image, "/TMP/X.DAT", "x").ok());
    ASSERT_TRUE(fattools::mattrib(image, "/README.TXT", {"+r", "+h"}).ok());
    // The file goes first because a directory has to be empty before mrd removes it.
    ASSERT_TRUE(fattools::mdel(image, "/TMP/X.DAT").ok());
    ASSERT_TRUE(fattools::mrd(image, "/TMP").ok());
    // With . and .. these make 42 entries, 1,344 bytes, so the directory outgrows two sectors.
    // Where clusters are handed out from the lowest free one, the new files also take the cluster
    // that /TMP gave up.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(fattools::putFile(image, "/GAMES/G" + std::to_string(i) + ".BIN", std::string(100 + i, 'x')).ok());
    ASSERT_TRUE(fattools::mdel(image, "/DOS/GONE.TXT").ok());  // last, so its clusters stay free

    std::vector<std::uint8_t> bytes = fattools::readFile(image);
    platform::Drives drives;
    platform::MemoryDevice device(bytes);
    drives.mapVolume('C', device);
    disk::DiskAccess d(drives);
    disk::DirectoryTree tree;
    std::int32_t count = 256;
    d.openDriveAndScanTree('C', tree, count);
    std::vector<std::string> paths;
    for (int k = 0; k < count; ++k) paths.push_back(text(tree.paths[k]));
    // A directory's children come right after it, before its siblings; a removed directory found
    // by the scan is expected after the live ones.
    std::vector<std::string> expected{"C:", "C:\\DOS", "C:\\DOS\\UTIL", "C:\\GAMES"};
    if (c.removedDirectoryShown) expected.push_back("C:\\?MP");
    ASSERT_EQ(paths, expected);

    // In the same order as the expected tree, so one index serves both. The removed directory is
    // left out because mdir cannot list it.
    const char* dosPaths[] = {"/", "/DOS", "/DOS/UTIL", "/GAMES"};
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(paths[k]);
      disk::EntryLists lists;
      std::int32_t n = lists.capacity();
      d.listDirectoryEntries(1, tree.sectors[k], n, lists);
      ASSERT_GE(n, 0);
      std::vector<std::string> names;
      for (int i = 0; i < n; ++i) names.push_back(text(lists.names[i]));
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, mdirNames(image, dosPaths[k]));
    }

    disk::EntryLists deleted;
    std::int32_t n = deleted.capacity();
    d.listDirectoryEntries(0, tree.sectors[1], n, deleted);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(text(deleted.names[0]), "?ONE.TXT");
    // Deleting leaves the size in the entry, so it can still be reported.
    EXPECT_EQ(deleted.sizes[0], 5000);
    // On FAT32 the free clusters 65,536 above the deleted file's start were never written, so a
    // high word that Windows might have cleared leaves no doubt.
    EXPECT_EQ(deleted.startStates[0], disk::startstate::restorable);
    n = deleted.capacity();
    d.listDirectoryEntries(0, tree.sectors[0], n, deleted);
    ASSERT_EQ(n, 1);
    // The entry is still in the root for every image, even where its cluster was taken again and
    // the tree no longer shows the directory.
    EXPECT_EQ(text(deleted.names[0]), "?MP");
    EXPECT_EQ(text(deleted.attributes[0]), "-D----");
    // The count is both capacity and result, so it is set again before each listing; otherwise the
    // 1 from the last call would be the limit.
    n = deleted.capacity();
    d.listDirectoryEntries(1, tree.sectors[0], n, deleted);
    auto readme = std::find_if(deleted.names.begin(), deleted.names.begin() + n,
                               [](const auto& name) { return text(name) == "README.TXT"; });
    ASSERT_NE(readme, deleted.names.begin() + n);
    EXPECT_EQ(text(deleted.attributes[readme - deleted.names.begin()]), "A---HR");
    d.closeDrive();
    EXPECT_TRUE(fattools::fsckCheck(image).ok()) << "reading changed nothing";
    // The device works on this vector, not on the file, so a write made while reading would show
    // up as a difference here.
    EXPECT_EQ(bytes, fattools::readFile(image));
  }
}

}  // namespace
