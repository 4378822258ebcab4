// Folders of more than one cluster removed whole, on volumes mtools wrote: the FAT no longer links
// the folder's clusters, its content does. The folder lists every file it held and comes back
// whole by its letter, with its files and the folder inside it, their entries live (Windows'
// removal) or marked (mtools', Linux'), each under its long name also where that begins in the
// cluster before. Checked with fsck.fat -n, mdir and mtype; the undo gives the image of before.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>

#include "disk/directory_walk.h"
#include "disk/recovery_tree.h"
#include "storage/transaction.h"
#include "tests/support/disk_rig.h"
#include "tests/support/fat_tools.h"

namespace {

using diskrig::DiskRig;
using fattools::pattern;
using Drive = diskrig::ScannedDrive;
namespace startstate = disk::startstate;

bool toolsAvailable() {
  return fattools::available("mtype") && fattools::available("mdeltree") && fattools::available("fsck.fat");
}

enum class Removal {
  Mdeltree,  // every entry inside marked E5h, as mtools removes a tree
  Linux,     // the files deleted one by one, then the folder: what rm -r leaves
  Windows,   // only the folder's own entry marked, the entries inside left as they were
  FatLost,   // nothing marked: the FAT lost the folder's chains (its entry live, its clusters free)
};

struct FolderCase {
  const char* what;
  std::uint32_t sizeKb;
  std::vector<std::string> mkfs;
  int files;
  bool longNames;  // "holiday picture number N.txt" with a long name each, else F01.TXT ...
  Removal removal;
};

std::string hostName(const FolderCase& k, int i) {
  return k.longNames ? "holiday picture number " + std::to_string(i) + ".txt" : "F" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".TXT";
}

std::string content(int i) { return pattern(static_cast<char>('a' + i % 26), 700 + 130 * static_cast<std::size_t>(i)); }
const std::string nested = pattern('n', 1800);
const std::string nestedPath = "/PHOTOS/Inner folder/nested note.txt";

std::string dosName(const FolderCase& k, int i) { return "/PHOTOS/" + hostName(k, i); }

bool marksInside(Removal r) { return r == Removal::Mdeltree || r == Removal::Linux; }

// The folder PHOTOS written by mcopy (with long names of three parts where the case has them), a file after it,
// then the folder removed.
void buildVolume(DiskRig& rig, const FolderCase& k) {
  ASSERT_TRUE(rig.format(k.sizeKb, k.mkfs).ok());
  ASSERT_TRUE(fattools::mmd(rig.image, "/PHOTOS").ok());
  fattools::TempDir host;
  for (int i = 1; i <= k.files; ++i) {
    std::ofstream(host / hostName(k, i), std::ios::binary) << content(i);
    ASSERT_TRUE(fattools::run("env", {"-u", "MTOOLS_NO_VFAT", "mcopy", "-i", rig.image.string(), (host / hostName(k, i)).string(),
                                      "::/PHOTOS/"})
                    .ok());
  }
  ASSERT_TRUE(fattools::mmd(rig.image, "/PHOTOS/Inner folder").ok());
  ASSERT_TRUE(fattools::putFile(rig.image, nestedPath, nested).ok());
  ASSERT_TRUE(fattools::putFile(rig.image, "/AFTER.TXT", pattern('z', 3000)).ok());
  ASSERT_TRUE(fattools::putFile(rig.image, "/GONE.TXT", pattern('g', 600)).ok());
  ASSERT_TRUE(fattools::mdel(rig.image, "/GONE.TXT").ok());
  std::ifstream in(rig.image, std::ios::binary);
  std::vector<std::uint8_t> before((std::istreambuf_iterator<char>(in)), {});
  if (k.removal == Removal::Linux) {
    ASSERT_TRUE(fattools::mdel(rig.image, nestedPath).ok());
    ASSERT_TRUE(fattools::mrd(rig.image, "/PHOTOS/Inner folder").ok());
    for (int i = k.files; i >= 1; --i) ASSERT_TRUE(fattools::mdel(rig.image, dosName(k, i)).ok());
    ASSERT_TRUE(fattools::mrd(rig.image, "/PHOTOS").ok());
  } else {
    ASSERT_TRUE(fattools::run("mdeltree", {"-i", rig.image.string(), "::/PHOTOS"}).ok());
  }
  rig.load();
  if (!marksInside(k.removal)) {
    // The folder's clusters as they were before: the entries inside stay live.
    Drive drive(rig);
    auto root = drive.list("A:");
    if (k.removal == Removal::FatLost)
      rig.bytes.at(std::uint64_t{static_cast<std::uint32_t>(drive.lists.chunkSectors[root.at("?HOTOS")])} * 512 +
                   static_cast<std::uint32_t>(drive.lists.offsets[root.at("?HOTOS")])) = 'P';
    const std::uint32_t first = static_cast<std::uint32_t>(drive.tree.at("A:\\?HOTOS"));
    const diskrig::VolumeFacts f = diskrig::factsOf(rig.bytes);
    const std::uint32_t dataStart = f.reservedSectors + f.fatCount * f.sectorsPerFat + f.rootEntries * 32 / f.bytesPerSector;
    const std::uint64_t clusterBytes = std::uint64_t{f.bytesPerSector} * f.sectorsPerCluster;
    // FAT copy 1 before the removal links the folder's chain.
    auto fat = diskrig::fatCopy(before, 0);
    const bool fat12 = k.mkfs[1] == "12", fat32 = k.mkfs[1] == "32";
    auto next = [&](std::uint32_t c) -> std::uint32_t {
      if (fat12) {
        std::uint32_t v = fat[c * 3 / 2] | fat[c * 3 / 2 + 1] << 8;
        return c & 1 ? v >> 4 : v & 0xFFF;
      }
      if (fat32) return (fat[4 * c] | fat[4 * c + 1] << 8 | fat[4 * c + 2] << 16 | std::uint32_t{fat[4 * c + 3]} << 24) & 0x0FFFFFFF;
      return fat[2 * c] | fat[2 * c + 1] << 8;
    };
    const std::uint32_t end = fat12 ? 0xFF8 : fat32 ? 0x0FFFFFF8 : 0xFFF8;
    for (std::uint32_t c = (first - dataStart) / f.sectorsPerCluster + 2; c >= 2 && c < end; c = next(c)) {
      const std::uint64_t at = std::uint64_t{(c - 2) * f.sectorsPerCluster + dataStart} * f.bytesPerSector;
      std::copy_n(before.begin() + static_cast<std::ptrdiff_t>(at), clusterBytes, rig.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    rig.load(rig.bytes);
  }
}

const FolderCase cases[] = {
    {"FAT12 floppy, 12 files with long names, mdeltree", 1440, {"-F", "12"}, 12, true, Removal::Mdeltree},
    {"FAT16 card of 512-byte clusters, 40 files with long names, mdeltree", 16384, {"-F", "16", "-s", "1"}, 40, true,
     Removal::Mdeltree},
    {"FAT12 floppy, 12 files with long names, deleted one by one and the folder removed", 1440, {"-F", "12"}, 12, true,
     Removal::Linux},
    {"FAT32 card of 512-byte clusters, 40 files, mdeltree", 40960, {"-F", "32", "-s", "1"}, 40, false, Removal::Mdeltree},
    {"FAT12 floppy, 40 files, removed as Windows removes", 1440, {"-F", "12"}, 40, false, Removal::Windows},
    {"FAT32 card, 12 files with long names, removed as Windows removes", 40960, {"-F", "32", "-s", "1"}, 12, true,
     Removal::Windows},
    {"FAT32 card, 40 files with long names, deleted one by one and the folder removed", 40960, {"-F", "32", "-s", "1"}, 40,
     true, Removal::Linux},
    {"FAT16 card, a live folder of 40 files whose chains the FAT lost", 16384, {"-F", "16", "-s", "1"}, 40, false,
     Removal::FatLost},
};

// What the folder's listing shows for file i: "?" for the lost first character, or its own name.
std::string shownName(const FolderCase& k, int i, const std::map<std::string, int>& listing) {
  if (!k.longNames) {
    std::string name = hostName(k, i);
    if (marksInside(k.removal)) name[0] = '?';
    return name;
  }
  // mtools' short names of the long ones: HOLIDA~1.TXT ... in the order written.
  const std::string first = marksInside(k.removal) ? "?" : "H";
  std::string name = first + "OLIDA~" + std::to_string(i) + ".TXT";
  if (i >= 10) name = first + "OLID~" + std::to_string(i) + ".TXT";
  return listing.contains(name) ? name : "";
}


TEST(DeletedFolder, EveryFileOfARemovedFolderIsListedAndComesBack) {
  if (!toolsAvailable()) GTEST_SKIP() << "mtools or dosfstools missing";
  for (const FolderCase& k : cases) {
    SCOPED_TRACE(k.what);
    DiskRig rig;
    buildVolume(rig, k);
    if (testing::Test::HasFatalFailure()) return;
    Drive drive(rig);
    const std::string folder = k.removal == Removal::FatLost ? "PHOTOS" : "?HOTOS";
    ASSERT_TRUE(drive.tree.contains("A:\\" + folder));
    auto listing = drive.list("A:\\" + folder);
    for (int i = 1; i <= k.files; ++i) {
      const std::string shown = shownName(k, i, listing);
      ASSERT_FALSE(shown.empty()) << "file " << i << " not listed";
      EXPECT_EQ(drive.lists.startStates[listing.at(shown)], startstate::restorable) << shown;
      // The long name as the screen's row shows it, also where it begins in the cluster before.
      if (k.longNames && marksInside(k.removal)) {
        std::u16string longName;
        std::uint8_t firstCharacter = 0;
        std::int32_t status = -1;
        rig.disk->longNameOfEntry(drive.lists.chunkSectors[listing.at(shown)], drive.lists.offsets[listing.at(shown)], longName,
                                  firstCharacter, status);
        EXPECT_EQ(status, 0) << shown;
        EXPECT_EQ(std::string(longName.begin(), longName.end()), hostName(k, i));
      }
    }
    // A file restored first: the claims are gathered again without a scan.
    rig.useJournal();
    ASSERT_EQ(drive.restore("A:", "?ONE.TXT", 'G'), 0);
    rig.save();
    const std::vector<std::uint8_t> before = fattools::readFile(rig.image);
    auto root = drive.list("A:");
    disk::TreeFiles counted;
    std::int32_t status = -1;
    rig.disk->treeFilesOfRestore(drive.lists.chunkSectors[root.at(folder)], drive.lists.offsets[root.at(folder)], counted,
                                 status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(counted.determined, k.files + 1);
    EXPECT_EQ(counted.undetermined, 0);
    // What the copy-out gives of the folder, each file by the name it gives it there.
    std::map<std::string, std::string> copied;
    const std::string copiedFolder = k.removal == Removal::FatLost ? "/PHOTOS/" : "/_HOTOS/";
    {
      disk::RecoveryTree tree(*rig.drives);
      std::string error;
      ASSERT_TRUE(tree.open(rig.letter, false, error)) << error;
      for (std::size_t e = 0; e < tree.entries().size(); ++e) {
        const disk::TreeEntry& entry = tree.entries()[e];
        const std::string path = tree.path(e);
        if (entry.directory || entry.rating != disk::Rating::Restorable || path.rfind(copiedFolder, 0) != 0) continue;
        std::string bytes(entry.size, '\0');
        ASSERT_TRUE(tree.read(e, 0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())));
        copied[path.substr(copiedFolder.size() - 1)] = bytes;
      }
    }
    EXPECT_EQ(copied.size(), static_cast<std::size_t>(counted.determined));
    ASSERT_EQ(drive.restore("A:", folder, 'P'), 0);
    auto fsck = rig.fsck();
    ASSERT_TRUE(fsck.ok()) << fsck.output;
    const std::string listed = fattools::mdir(rig.image, "/PHOTOS").output;
    // A marked file without a long name comes back as "_" and the rest of its 8.3 name.
    for (int i = 1; i <= k.files; ++i) {
      const std::string name = k.longNames || !marksInside(k.removal) ? dosName(k, i) : "/PHOTOS/_" + hostName(k, i).substr(1);
      EXPECT_TRUE(fattools::mtype(rig.image, name).output == content(i)) << name;
    }
    EXPECT_TRUE(fattools::mtype(rig.image, nestedPath).output == nested);
    EXPECT_TRUE(fattools::mtype(rig.image, "/AFTER.TXT").output == pattern('z', 3000));
    EXPECT_TRUE(fattools::mtype(rig.image, "/GONE.TXT").output == pattern('g', 600));
    EXPECT_NE(listed.find(std::to_string(k.files + 3) + " files"), std::string::npos) << listed;
    // The folder's letter brings back what the copy-out gives, under the same names.
    for (const auto& [path, bytes] : copied) EXPECT_TRUE(fattools::mtype(rig.image, "/PHOTOS" + path).output == bytes) << path;
    // Nothing is left to restore in it.
    drive.scan();
    EXPECT_TRUE(drive.list("A:\\PHOTOS").empty());
    ASSERT_TRUE(platform::undoLastOperation(*rig.drives).ok);
    rig.save();
    EXPECT_TRUE(fattools::readFile(rig.image) == before) << "the undo gives the image of before";
  }
}

// Text that fills the fields an entry has (a blank for the attribute, dates and times that can
// be, a start inside the volume) is still no directory's later cluster: stored 8.3 names are
// upper case and byte 12 holds only the case bits. The same entries in capitals are one.
TEST(DeletedFolder, TextIsNoLaterClusterOfADirectory) {
  const std::string text = "jekt Termin ok Projekt Termin ok";
  std::vector<std::uint8_t> cluster;
  for (int k = 0; k < 16; ++k) cluster.insert(cluster.end(), text.begin(), text.end());
  EXPECT_FALSE(disk::soundDirectoryContinuation(cluster, 100000, false));
  std::vector<std::uint8_t> entries(512, 0);
  for (std::size_t at = 0; at < 256; at += 32) {
    std::copy_n("FILE0001TXT", 11, entries.begin() + static_cast<std::ptrdiff_t>(at));
    entries[at + 11] = 0x20;
    entries[at + 12] = 0x18;  // both parts shown in small letters, as Linux keeps them
    entries[at + 24] = 0x21;  // 1980-01-01
    entries[at + 26] = 5;
    entries[at + 28] = 100;
  }
  EXPECT_TRUE(disk::soundDirectoryContinuation(entries, 100000, false));
}

// A deleted folder whose first cluster another file took and gave up again no longer begins with
// its "." entry: it is rated overwritten, and its letter writes nothing (restored there it would
// be no directory).
TEST(DeletedFolder, AFolderWhoseFirstClusterWasWrittenOverIsNotRestored) {
  if (!toolsAvailable()) GTEST_SKIP() << "mtools or dosfstools missing";
  DiskRig rig;
  ASSERT_TRUE(rig.format(1440, {"-F", "12"}).ok());
  ASSERT_TRUE(fattools::mmd(rig.image, "/FOTOS").ok());
  ASSERT_TRUE(fattools::mrd(rig.image, "/FOTOS").ok());
  // A file's bytes in the folder's cluster (2, the first sector of the floppy's data area, 33),
  // as a file written there and deleted leaves them: mtools would take the folder's slot too.
  std::vector<std::uint8_t> bytes = fattools::readFile(rig.image);
  const std::string over = pattern('o', 512);
  std::copy(over.begin(), over.end(), bytes.begin() + 33 * 512);
  fattools::writeFile(rig.image, bytes);
  rig.load();
  Drive drive(rig);
  const auto listing = drive.list("A:");
  ASSERT_TRUE(listing.contains("?OTOS"));
  EXPECT_EQ(drive.lists.startStates[listing.at("?OTOS")], startstate::overwritten);
  const std::vector<std::uint8_t> before = fattools::readFile(rig.image);
  EXPECT_NE(drive.restore("A:", "?OTOS", 'F'), 0);
  rig.save();
  EXPECT_EQ(fattools::readFile(rig.image), before);
  EXPECT_TRUE(rig.fsck().ok());
}

}  // namespace
