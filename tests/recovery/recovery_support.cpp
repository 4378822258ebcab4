/*
 * Test volumes come from real external tools, and the order of the writes and deletions in
 * makeFixture decides which deleted files stay intact and which one loses its clusters. Its
 * Fixture records the path, content and time of what was deleted, so that a test can compare a
 * recovery byte for byte. The two counting helpers reduce the disk layer's listing and the JSON
 * output to the same map from rating word to count, which lets them be compared directly.
 */
#include "tests/recovery/recovery_support.h"

#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "disk/disk_access.h"
#include "storage/drives.h"

namespace recovery {

std::string trambin() { return std::string(FATRESCUE_BINARY_DIR) + "/trambin/trambin"; }

fattools::ToolResult runTrambin(const std::vector<std::string>& args) { return fattools::run(trambin(), args); }

namespace {

// mcopy with long names and the host file's time kept.
void putLong(const std::filesystem::path& image, const std::filesystem::path& host, const std::string& dosPath) {
  // fattools::run gives its children MTOOLS_NO_VFAT=1 and LC_ALL=C. Going through env removes the
  // first and replaces the second, so mixed-case names get long-name entries and letters such as ü
  // are read as UTF-8.
  const auto r = fattools::run("env", {"-u", "MTOOLS_NO_VFAT", "LC_ALL=C.UTF-8", "mcopy", "-m", "-i", image.string(),
                                       host.string(), "::" + dosPath});
  ASSERT_TRUE(r.ok()) << r.output;
}

void mtools(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"-u", "MTOOLS_NO_VFAT", "LC_ALL=C.UTF-8", tool};
  words.insert(words.end(), args.begin(), args.end());
  const auto r = fattools::run("env", words);
  ASSERT_TRUE(r.ok()) << tool << ": " << r.output;
}

}  // namespace

Fixture makeFixture(const fattools::TempDir& dir) {
  Fixture f;
  f.image = dir / "vol.img";
  // Four sectors of 512 bytes make a 2,048-byte cluster, so the 6,000 bytes of OLD.TXT and of
  // NEW.BIN need three clusters each.
  EXPECT_TRUE(fattools::mkfs(f.image, 16384, {"-F", "16", "-s", "4"}).ok());
  const std::string img = f.image.string();
  mtools("mmd", {"-i", img, "::/DCIM", "::/DCIM/100CAM", "::/Tree", "::/Tree/Inner", "::/SUB"});
  // Deleted, then its clusters given to a newer file of the same size in another directory (a
  // new entry in its own would take its slot).
  EXPECT_TRUE(fattools::putFile(f.image, "/SUB/OLD.TXT", fattools::pattern('o', 6000)).ok());
  mtools("mdel", {"-i", img, "::/SUB/OLD.TXT"});
  EXPECT_TRUE(fattools::putFile(f.image, "/DCIM/NEW.BIN", fattools::pattern('w', 6000)).ok());
  // A FAT deletion overwrites the first byte of the short name. OLD.TXT is a plain 8.3 name with
  // no long-name entry to keep the O, so an underscore stands in its place.
  f.overwritten = "/SUB/_LD.TXT";

  std::string photo;
  const std::filesystem::path jpeg = dir / "photo.jpg";
  if (fattools::available("convert") &&
      fattools::run("convert", {"-size", "160x120", "plasma:fractal", "-seed", "7", jpeg.string()}).ok()) {
    photo = readText(jpeg);
  } else {
    photo = fattools::pattern('J', 9000);
  }
  struct Planned {
    std::string path, content;
    std::time_t time;
  };
  // The times are even numbers because FAT keeps modification times in steps of two seconds; an
  // odd one would not come back equal.
  const std::vector<Planned> planned = {
      {"/DCIM/100CAM/Sommerfest am See.jpg", photo, 1622903530},
      {"/Notizen für später.txt", fattools::pattern('n', 5000), 1600000000},
      {"/Tree/Erste Seite.txt", fattools::pattern('a', 3000), 1500000000},
      {"/Tree/Inner/Tiefer Text.txt", fattools::pattern('d', 2100), 1500000002},
      {"/keep.txt", fattools::pattern('k', 700), 1500000004},
  };
  int n = 0;
  for (const Planned& p : planned) {
    const std::filesystem::path host = dir / ("host" + std::to_string(n++));
    fattools::writeFile(host, std::vector<std::uint8_t>(p.content.begin(), p.content.end()));
    // The time has to be on the host file before the copy, since mcopy -m takes it from there.
    const utimbuf times{p.time, p.time};
    ::utime(host.c_str(), &times);
    putLong(f.image, host, p.path);
    if (p.path != "/keep.txt") f.deleted.push_back({p.path, p.content, p.time});
  }
  // Deleting starts only after the last copy. A file written after a deletion could take the freed
  // clusters and make a file listed in f.deleted unrecoverable.
  mtools("mdel", {"-i", img, "::/DCIM/100CAM/Sommerfest am See.jpg", "::/Notizen für später.txt"});
  mtools("mdeltree", {"-i", img, "::/Tree"});
  return f;
}

std::map<std::string, int> screenCounts(const std::filesystem::path& image, char letter) {
  std::string error;
  const std::vector<platform::DriveMapping> mappings = {{letter, image.string(), 0, true}};
  auto drives = platform::Drives::open(mappings, {}, error);
  std::map<std::string, int> counts;
  // A drive that does not open gives an empty map, and the error text is dropped.
  if (!drives) return counts;
  disk::DiskAccess disk(*drives);
  disk::DirectoryTree tree;
  // The count goes in by reference and afterwards holds the number of directories to walk; the
  // entry count below works the same way.
  std::int32_t directories = 100000;
  disk.openDriveAndScanTree(static_cast<std::uint8_t>(letter), tree, directories);
  for (std::int32_t d = 0; d < directories; ++d) {
    disk::EntryLists lists;
    std::int32_t count = 100000;
    disk.listDirectoryEntries(0, tree.sectors[static_cast<std::size_t>(d)], count, lists);
    for (std::int32_t k = 0; k < count; ++k) {
      const std::int32_t s = lists.startStates[static_cast<std::size_t>(k)];
      // States other than restorable and fragmented are all counted as overwritten.
      ++counts[s == disk::startstate::restorable ? "restorable" : s == disk::startstate::fragmented ? "fragmented" : "overwritten"];
    }
  }
  return counts;
}

// Python prints one word per rating, such as "restorable=4 overwritten=1", and the loop splits
// each at its equals sign into a map entry. Blank input lines are skipped, and a rating that does
// not occur has no key.
std::map<std::string, int> jsonCounts(const std::string& lines) {
  const auto r = fattools::run("python3", {"-c",
                                           "import json, sys, collections\n"
                                           "c = collections.Counter(json.loads(l)['rating'] for l in sys.stdin if l.strip())\n"
                                           "print(' '.join(f'{k}={v}' for k, v in c.items()))\n"},
                               lines);
  std::map<std::string, int> counts;
  EXPECT_TRUE(r.ok()) << r.output;
  std::istringstream in(r.output);
  for (std::string word; in >> word;) {
    const auto eq = word.find('=');
    if (eq != std::string::npos) counts[word.substr(0, eq)] = std::stoi(word.substr(eq + 1));
  }
  return counts;
}

std::string sha256(const std::filesystem::path& file) {
  return fattools::run("sha256sum", {file.string()}).output.substr(0, 64);
}

// Reads in binary, so the bytes compare exactly with KnownFile::content; a file that cannot be
// opened gives an empty string.
std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file that cannot be examined gives 0, which matches none of the fixture's times.
std::time_t modified(const std::filesystem::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mtime : 0;
}

}  // namespace recovery
