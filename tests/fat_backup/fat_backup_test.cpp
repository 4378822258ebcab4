// The FAT backup file: the save as a step of its own, the write-back into every FAT copy, and
// what survives when the drive fails at each step.

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <memory>

#include "storage/fat_layout.h"
#include "storage/fat_volume.h"
#include "tests/support/disk_rig.h"
#include "tests/support/fat_tools.h"
#include "tests/support/volume_builder.h"

namespace {

using diskrig::DiskRig;
using diskrig::fatCopy;
using platform::TransferKind;

bool toolsPresent() { return fattools::available("mkfs.fat") && fattools::available("mtype"); }

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

std::string pattern(std::size_t n, char seed) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

// Some live and deleted files, so that the FAT holds chains and free gaps.
void populate(const std::filesystem::path& image, std::uint64_t offset = 0) {
  ASSERT_TRUE(fattools::putFile(image, "/README.TXT", pattern(3000, 'a'), offset).ok());
  ASSERT_TRUE(fattools::mmd(image, "/DOCS", offset).ok());
  ASSERT_TRUE(fattools::putFile(image, "/DOCS/LETTER.DOC", pattern(9000, 'A'), offset).ok());
  ASSERT_TRUE(fattools::putFile(image, "/GONE.TXT", pattern(5000, '0'), offset).ok());
  ASSERT_TRUE(fattools::mdel(image, "/GONE.TXT", offset).ok());
}

std::int32_t restore(DiskRig& rig) {
  std::uint8_t l = rig.letterByte();
  std::int32_t status = 99;
  rig.disk->restoreFatFromBackup(l, status);
  return status;
}

std::string backupPath(const DiskRig& rig) { return std::string("/TRAMBIN") + rig.letter + ".FAT"; }

bool backupExists(DiskRig& rig) {
  rig.save();
  return fattools::mdir(rig.image, backupPath(rig)).ok();
}

// Fails the first transfer of kind and exactly this range (the disk layer moves a whole FAT
// part at once, the file services single sectors); every other one succeeds.
platform::TransferHook failOnce(TransferKind kind, std::uint64_t offset, std::size_t length) {
  auto fired = std::make_shared<bool>(false);
  return [=](TransferKind k, std::uint64_t at, std::size_t bytes) -> std::size_t {
    if (!*fired && k == kind && at == offset && bytes == length) {
      *fired = true;
      return 0;
    }
    return std::numeric_limits<std::size_t>::max();
  };
}

// Fails every transfer of kind that touches [from, to).
platform::TransferHook failAlways(TransferKind kind, std::uint64_t from, std::uint64_t to) {
  return [=](TransferKind k, std::uint64_t offset, std::size_t length) -> std::size_t {
    if (k == kind && offset < to && offset + length > from) return 0;
    return std::numeric_limits<std::size_t>::max();
  };
}

struct RealVolume {
  const char* name;
  std::uint32_t sizeKb;
  std::vector<std::string> options;
  std::uint32_t expectedFatBytes;
};
void PrintTo(const RealVolume& c, std::ostream* os) { *os << c.name; }

class RealVolumes : public testing::TestWithParam<RealVolume> {};

// Save and write-back on images made by mkfs.fat: the file holds FAT copy 1 as it was, the
// volume stays clean, and the write-back restores every copy and consumes the file.
TEST_P(RealVolumes, SaveThenRestoreRoundTrip) {
  if (!toolsPresent()) GTEST_SKIP() << "dosfstools/mtools missing";
  const RealVolume& v = GetParam();
  DiskRig rig('A');
  ASSERT_TRUE(rig.format(v.sizeKb, v.options).ok());
  populate(rig.image);
  rig.load();
  const std::vector<std::uint8_t> before = fatCopy(rig.bytes, 0);
  ASSERT_EQ(before.size(), v.expectedFatBytes);

  EXPECT_TRUE(rig.saveFat());
  rig.save();
  auto saved = fattools::mtype(rig.image, backupPath(rig));
  ASSERT_TRUE(saved.ok()) << saved.output;
  EXPECT_EQ(bytesOf(saved.output), before);
  auto listing = fattools::mdir(rig.image, backupPath(rig));
  EXPECT_NE(listing.output.find("TRAMBINA FAT"), std::string::npos) << listing.output;
  EXPECT_TRUE(fattools::fsckCheck(rig.image).ok()) << fattools::fsckCheck(rig.image).output;
  EXPECT_NE(fatCopy(rig.bytes, 0), before) << "the file's own clusters are allocated after the save";

  EXPECT_EQ(restore(rig), 0);
  for (std::uint32_t k = 0; k < diskrig::factsOf(rig.bytes).fatCount; ++k)
    EXPECT_EQ(fatCopy(rig.bytes, k), before) << "FAT copy " << k + 1;
  EXPECT_FALSE(backupExists(rig));
  auto check = rig.fsck();
  EXPECT_TRUE(check.ok()) << check.output;
  EXPECT_EQ(restore(rig), -1) << "the file was consumed";
}

INSTANTIATE_TEST_SUITE_P(
    Images, RealVolumes,
    testing::Values(RealVolume{"Fat12Floppy", 1440, {"-F", "12"}, 9 * 512},
                    // 248 FAT sectors: the table crosses byte 65,536 into the second part.
                    RealVolume{"Fat16TwoParts", 32000, {"-F", "16", "-s", "1"}, 248 * 512},
                    // More than 65,535 sectors: the 32-bit sector count and the packet form.
                    RealVolume{"Fat16Large", 80000, {"-F", "16", "-s", "4"}, 156 * 512},
                    // 129,936 clusters of one sector: a table of 28-bit entries in 1,016 sectors.
                    RealVolume{"Fat32", 66000, {"-F", "32"}, 1016 * 512}),
    [](const auto& info) { return std::string(info.param.name); });

// A FAT16 partition (type 06h) and a FAT32 one (0Ch) of a whole-disk image.
TEST(FatBackupPartition, SaveAndRestoreOnAnMbrPartitionThroughTheFileBackend) {
  if (!toolsPresent()) GTEST_SKIP() << "tools missing";
  struct Case {
    std::uint8_t type;
    std::uint32_t sectors;
    std::vector<std::string> options;
  };
  for (const Case& c : {Case{0x06, 40960, {"-F", "16"}}, Case{0x0C, 67000, {"-F", "32", "-s", "1"}}}) {
    SCOPED_TRACE(c.type);
    fattools::TempDir dir;
    auto disk = dir / "hd.img";
    fattools::writeFile(disk, volumebuilder::diskImage(2048 + c.sectors + 1024, {{c.type, 2048, c.sectors, {}}}));
    ASSERT_TRUE(fattools::mkfsPartition(disk, 2048, c.sectors / 2, c.options).ok());
    const std::uint64_t offset = 2048 * 512;
    populate(disk, offset);
    auto partitionBytes = [&] {
      auto all = fattools::readFile(disk);
      return std::vector<std::uint8_t>(all.begin() + offset, all.begin() + offset + std::uint64_t{c.sectors} * 512);
    };
    const std::vector<std::uint8_t> before = fatCopy(partitionBytes(), 0);

    auto cycle = [&](auto&& body) {
      std::string error;
      platform::DriveMapping mapping{'C', disk.string(), 0, false};
      auto drives = platform::Drives::open(std::span(&mapping, 1), {}, error);
      ASSERT_TRUE(drives) << error;
      platform::FileServices files(*drives);
      disk::DiskAccess access(*drives);
      access.attachFileServices(files);
      body(access);
    };
    cycle([&](disk::DiskAccess& access) {
      std::uint8_t c = 'C';
      std::int32_t status = -1;
      std::vector<std::uint32_t> taken;
      access.saveFatBackup(c, {}, status, taken);
      EXPECT_EQ(status, 0);
    });
    auto saved = fattools::mtype(disk, "/TRAMBINC.FAT", offset);
    ASSERT_TRUE(saved.ok()) << saved.output;
    EXPECT_EQ(bytesOf(saved.output), before);
    fattools::writeFile(dir / "part.img", partitionBytes());
    EXPECT_TRUE(fattools::fsckCheck(dir / "part.img").ok());

    cycle([&](disk::DiskAccess& access) {
      std::uint8_t c = 'C';
      std::int32_t status = 99;
      access.restoreFatFromBackup(c, status);
      EXPECT_EQ(status, 0);
    });
    auto after = partitionBytes();
    EXPECT_EQ(fatCopy(after, 0), before);
    EXPECT_EQ(fatCopy(after, 1), before);
    EXPECT_FALSE(fattools::mdir(disk, "/TRAMBINC.FAT", false, offset).ok());
    fattools::writeFile(dir / "part.img", after);
    EXPECT_TRUE(fattools::fsckCheck(dir / "part.img").ok());
  }
}

// ---- FAT32: the copies the flags name, the top four bits, the FS information sector ----

std::uint32_t load32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void store32At(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The write-back onto a FAT32 drive whose table has since been damaged (entries 3 to 40 cleared,
// with top four bits set, that the table does not have): each copy that takes the table gets its 28-bit
// entries and keeps its own top bits; a copy the flags leave out is not touched; the FS
// information sector gets the true free count and an unknown hint; the backup boot sector and
// its FS information copy stay as they are.
TEST(FatBackupFat32, WriteBackKeepsTopBitsAndFollowsTheActiveCopyFlags) {
  if (!toolsPresent() || !fattools::available("fsck.fat")) GTEST_SKIP();
  struct Case {
    const char* what;
    std::uint16_t flags;        // at 40: 0 mirrored, 0x81 copy 2 alone
    std::uint32_t staleCount;   // put into the FS information sector before the write-back
  };
  const Case cases[] = {{"mirrored copies", 0x0000, 5}, {"copy 2 active alone", 0x0081, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiskRig rig('A');
    ASSERT_TRUE(rig.format(66000, {"-F", "32"}).ok());
    populate(rig.image);
    auto volume = fattools::readFile(rig.image);
    volume[40] = static_cast<std::uint8_t>(c.flags);
    rig.load(volume);
    const auto facts = diskrig::factsOf(rig.bytes);
    const std::uint32_t active = c.flags ? 1 : 0;
    ASSERT_TRUE(rig.saveFat());
    rig.save();
    const auto table = bytesOf(fattools::mtype(rig.image, backupPath(rig)).output);
    ASSERT_EQ(table, fatCopy(volume, active)) << "the backup holds the active copy";

    auto damaged = rig.bytes;
    for (std::uint32_t k = 0; k < facts.fatCount; ++k) {
      const std::size_t copy = std::size_t{facts.reservedSectors + k * facts.sectorsPerFat} * facts.bytesPerSector;
      for (std::uint32_t n = 3; n <= 40; ++n) store32At(damaged, copy + 4 * n, 0xA0000000u);
    }
    const std::size_t info = 512;  // mkfs.fat puts it into sector 1, its copy into sector 7
    store32At(damaged, info + 488, c.staleCount);
    store32At(damaged, info + 492, 7);
    const std::vector<std::uint8_t> backupSectors(damaged.begin() + 6 * 512, damaged.begin() + 9 * 512);
    const auto untouchedCopy1 = fatCopy(damaged, 0);
    rig.load(damaged);

    ASSERT_EQ(restore(rig), 0);
    for (std::uint32_t k = 0; k < facts.fatCount; ++k) {
      SCOPED_TRACE("copy " + std::to_string(k + 1));
      const auto copy = fatCopy(rig.bytes, k);
      if (c.flags && k != active) {
        EXPECT_EQ(copy, untouchedCopy1) << "a copy the flags leave out was written";
        continue;
      }
      const auto own = fatCopy(damaged, k);
      for (std::size_t at = 0; at < table.size(); at += 4) {
        const std::uint32_t expected = (load32At(table, at) & 0x0FFFFFFF) | (load32At(own, at) & 0xF0000000);
        ASSERT_EQ(load32At(copy, at), expected) << "entry " << at / 4;
      }
    }
    EXPECT_EQ(std::vector<std::uint8_t>(rig.bytes.begin() + 6 * 512, rig.bytes.begin() + 9 * 512), backupSectors);
    EXPECT_EQ(load32At(rig.bytes, info + 492), 0xFFFFFFFFu) << "the hint";
    rig.save();
    EXPECT_EQ(fattools::mtype(rig.image, "/DOCS/LETTER.DOC").output, pattern(9000, 'A'));
    if (!c.flags) {
      // fsck.fat reads copy 1 and says whether the free count is the true one.
      auto check = fattools::fsckCheck(rig.image);
      EXPECT_TRUE(check.ok()) << check.output;
      EXPECT_EQ(check.output.find("Free cluster summary"), std::string::npos) << check.output;
    }
  }
}

// A table of more sectors than one request moves (65,535): a sparse 34 GB card with 4 KB
// clusters, through the file backend. The save holds all of it, and the write-back puts it back.
TEST(FatBackupFat32, ATableOfMoreThan65535SectorsGoesWhole) {
  if (!toolsPresent() || !fattools::available("fsck.fat")) GTEST_SKIP();
  fattools::TempDir dir;
  const auto image = dir / "card.img";
  ASSERT_TRUE(fattools::mkfs(image, 34u << 20, {"-F", "32", "-s", "8"}).ok());
  ASSERT_TRUE(fattools::putFile(image, "/README.TXT", pattern(30000, 'a')).ok());
  auto fatBytesAt = [&](std::uint64_t offset, std::size_t length) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> bytes(length);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    return bytes;
  };
  const auto boot = fatBytesAt(0, 512);
  const std::uint32_t sectorsPerFat = load32At(boot, 36);
  ASSERT_GT(sectorsPerFat, 0xFFFFu);
  const std::uint64_t fat1 = 32 * 512, fatBytes = std::uint64_t{sectorsPerFat} * 512;
  const auto before = fatBytesAt(fat1, fatBytes);
  auto withDrive = [&](auto&& body) {
    std::string error;
    platform::DriveMapping mapping{'C', image.string(), 0, false};
    auto drives = platform::Drives::open(std::span(&mapping, 1), {}, error);
    ASSERT_TRUE(drives) << error;
    platform::FileServices files(*drives);
    disk::DiskAccess access(*drives, files);
    body(access);
  };
  withDrive([&](disk::DiskAccess& access) {
    std::int32_t status = -1;
    std::vector<std::uint32_t> taken;
    access.saveFatBackup('C', {}, status, taken);
    EXPECT_EQ(status, 0);
  });
  auto listing = fattools::mdir(image, "/TRAMBINC.FAT");
  EXPECT_NE(listing.output.find(std::to_string(fatBytes)), std::string::npos) << listing.output;
  // README.TXT's chain (clusters 3 to 10) cleared in both copies.
  {
    std::fstream io(image, std::ios::in | std::ios::out | std::ios::binary);
    const std::vector<char> zeros(8 * 4, 0);
    for (std::uint64_t copy : {fat1, fat1 + fatBytes}) {
      io.seekp(static_cast<std::streamoff>(copy + 3 * 4));
      io.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
  }
  withDrive([&](disk::DiskAccess& access) {
    std::int32_t status = 99;
    access.restoreFatFromBackup('C', status);
    EXPECT_EQ(status, 0);
  });
  EXPECT_TRUE(fatBytesAt(fat1, fatBytes) == before);
  EXPECT_TRUE(fatBytesAt(fat1 + fatBytes, fatBytes) == before);
  EXPECT_EQ(fattools::mtype(image, "/README.TXT").output, pattern(30000, 'a'));
  auto check = fattools::fsckCheck(image);
  EXPECT_TRUE(check.ok()) << check.output;
}

// What mkfs.fat -F 32 -s 64 makes of 2 GiB: 65,518 clusters, FAT32 by its own fields though short
// of 65,525 by the count, as Linux and fsck.fat take it. TRAMBIN lists and restores on it, BRIXEL
// saves its table, and the platform's parse, which MELDON takes the entry width from, says FAT32.
TEST(FatBackupFat32, AVolumeJustShortOf65525ClustersIsFat32) {
  if (!toolsPresent() || !fattools::available("fsck.fat")) GTEST_SKIP();
  fattools::TempDir dir;
  const auto image = dir / "card.img";
  ASSERT_TRUE(fattools::mkfs(image, 2u << 20, {"-F", "32", "-s", "64"}).ok());
  ASSERT_NE(fattools::fsckCheck(image).output.find("/65518 clusters"), std::string::npos);
  // mtools takes the type by the count and cannot write it: KEPT.TXT (clusters 3 to 5) and the
  // deleted GONE.TXT (6 and 7) put in place byte by byte.
  const std::string kept = pattern(70000, 'k'), gone = pattern(40000, 'g');
  {
    std::fstream io(image, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<std::uint8_t> boot(512);
    io.read(reinterpret_cast<char*>(boot.data()), 512);
    const std::uint64_t fatBytes = std::uint64_t{load32At(boot, 36)} * 512, fat1 = (boot[14] | boot[15] << 8) * 512;
    const auto clusterAt = [&](std::uint32_t c) { return fat1 + 2 * fatBytes + std::uint64_t{c - 2} * 32768; };
    auto write = [&](std::uint64_t at, const void* bytes, std::size_t n) {
      io.seekp(static_cast<std::streamoff>(at));
      io.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(n));
    };
    for (std::uint64_t copy : {fat1, fat1 + fatBytes})
      for (std::uint32_t c = 3; c <= 5; ++c) {
        std::vector<std::uint8_t> entry(4);
        store32At(entry, 0, c == 5 ? 0x0FFFFFFF : c + 1);
        write(copy + 4 * c, entry.data(), 4);
      }
    write(clusterAt(3), kept.data(), kept.size());
    write(clusterAt(6), gone.data(), gone.size());
    auto entryOf = [](const char* name, std::uint32_t start, std::size_t size) {
      std::vector<std::uint8_t> e(32, 0);
      std::copy_n(name, 11, e.begin());
      e[11] = 0x20;
      e[24] = 0x21;  // 1980-01-01
      e[26] = static_cast<std::uint8_t>(start);
      store32At(e, 28, static_cast<std::uint32_t>(size));
      return e;
    };
    auto goneEntry = entryOf("GONE    TXT", 6, gone.size());
    goneEntry[0] = 0xE5;
    write(clusterAt(2), entryOf("KEPT    TXT", 3, kept.size()).data(), 32);
    write(clusterAt(2) + 32, goneEntry.data(), 32);
    const std::uint32_t unknown = 0xFFFFFFFF;
    write(512 + 488, &unknown, 4);  // the FS information sector's free count
  }
  ASSERT_TRUE(fattools::fsckCheck(image).ok()) << fattools::fsckCheck(image).output;
  {
    auto opened = platform::openFileDevice(image.string(), false);
    ASSERT_TRUE(opened.device) << opened.error;
    const auto parsed = platform::readFatGeometry(*opened.device);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value.kind, platform::FatWidth::Fat32);
    EXPECT_EQ(parsed.value.clusterCount, 65518u);
  }
  std::string error;
  platform::DriveMapping mapping{'C', image.string(), 0, false};
  auto drives = platform::Drives::open(std::span(&mapping, 1), {}, error);
  ASSERT_TRUE(drives) << error;
  platform::FileServices files(*drives);
  disk::DiskAccess access(*drives, files);
  {
    disk::DirectoryTree tree(8);
    std::int32_t count = tree.capacity();
    std::uint8_t letter = 'C';
    access.openDriveAndScanTree(letter, tree, count);
    ASSERT_EQ(count, 1);
    std::int32_t major, minor, bytesPerSector, spc, total, fats, fatType, perFat, fatBytes, reserved, root, rootEntries, data;
    access.getDriveParameters(major, minor, bytesPerSector, spc, total, fats, fatType, perFat, fatBytes, reserved, root,
                              rootEntries, data);
    EXPECT_EQ(fatType, 32);
    disk::EntryLists lists(8);
    std::int32_t listed = lists.capacity();
    access.listDirectoryEntries(0, tree.sectors[0], listed, lists);
    ASSERT_EQ(listed, 1);
    EXPECT_EQ(lists.startStates[0], disk::startstate::restorable);
    std::int32_t status = 99;
    access.restoreDeletedEntry('G', lists.chunkSectors[0], lists.offsets[0], status);
    EXPECT_EQ(status, 0);
    access.closeDrive();
  }
  std::int32_t status = -1;
  std::vector<std::uint32_t> taken;
  access.saveFatBackup('C', {}, status, taken);
  EXPECT_EQ(status, 0);
  // mtools reads it as FAT16 too: fsck.fat, which takes it as FAT32, checks it and names its files.
  auto check = fattools::run("fsck.fat", {"-n", "-l", image.string()});
  EXPECT_TRUE(check.ok()) << check.output;
  for (const char* name : {"/KEPT.TXT", "/GONE.TXT", "/TRAMBINC.FAT"})
    EXPECT_NE(check.output.find(name), std::string::npos) << name << check.output;
  std::ifstream in(image, std::ios::binary);
  std::vector<std::uint8_t> bytes(64 << 10);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const std::uint64_t fat1 = (bytes[14] | bytes[15] << 8) * 512;
  EXPECT_EQ(load32At(bytes, fat1 + 4 * 6), 7u) << "GONE.TXT's chain";
  EXPECT_EQ(load32At(bytes, fat1 + 4 * 7) & 0x0FFFFFFF, 0x0FFFFFFFu);
}

// The save writes the drive it names, and only when no drive is open; it opens and closes the
// drive itself.
TEST(FatBackupSave, SavesTheNamedDriveOnlyFromClosed) {
  if (!toolsPresent()) GTEST_SKIP();
  DiskRig c('C'), d('D');
  ASSERT_TRUE(c.format(1440, {"-F", "12"}).ok());
  ASSERT_TRUE(d.format(720, {"-F", "12"}).ok());
  c.load();
  d.load();
  platform::Drives drives;
  drives.mapVolume('C', *c.device);
  drives.mapVolume('D', *d.device);
  platform::FileServices files(drives);
  disk::DiskAccess access(drives);
  access.attachFileServices(files);
  const auto fatD = fatCopy(d.bytes, 0);
  std::vector<std::uint32_t> taken;
  std::int32_t status = 0;

  access.saveFatBackup('Z', {}, status, taken);  // not mapped
  EXPECT_EQ(status, -1);
  disk::DirectoryTree tree(2);
  status = 2;
  access.openDriveAndScanTree('C', tree, status);
  ASSERT_EQ(status, 1);
  access.saveFatBackup('d', {}, status, taken);  // a drive is open
  EXPECT_EQ(status, -1);
  EXPECT_EQ(access.state(), disk::DriveState::TreeScanned);
  access.closeDrive();

  access.saveFatBackup('d', {}, status, taken);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(access.state(), disk::DriveState::Closed);
  d.save();
  c.save();
  EXPECT_EQ(bytesOf(fattools::mtype(d.image, "/TRAMBIND.FAT").output), fatD);
  EXPECT_FALSE(fattools::mdir(c.image, "/TRAMBINC.FAT").ok());
  EXPECT_FALSE(fattools::mdir(d.image, "/TRAMBINC.FAT").ok());
}

// Restores from files that are not a complete table write nothing and keep the file.
TEST(FatBackupRestore, FileLengthAndFirstWordRules) {
  if (!toolsPresent()) GTEST_SKIP();
  struct Case {
    const char* what;
    std::size_t length;
    bool zeroFirstWord;
    std::int32_t status;
  };
  const Case cases[] = {{"shorter than fatBytes", 4000, false, -1},
                        {"longer: the first fatBytes used", 5000, false, 0},
                        {"exactly fatBytes", 4608, false, 0},
                        {"first word 0", 4608, true, -1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    DiskRig rig('A');
    ASSERT_TRUE(rig.format(1440, {"-F", "12"}).ok());
    populate(rig.image);
    auto volume = fattools::readFile(rig.image);
    // A table that differs from the drive's: README.TXT's chain cut to its first cluster.
    std::vector<std::uint8_t> table = fatCopy(volume, 0);
    table[4] = 0xFF;
    table[5] = table[5] | 0x0F;
    std::string content(table.begin(), table.end());
    content.resize(k.length, '\x77');
    if (k.zeroFirstWord) content[0] = content[1] = 0;
    ASSERT_TRUE(fattools::putFile(rig.image, "/TRAMBINA.FAT", content).ok());
    rig.load();
    const auto untouched = rig.bytes;
    EXPECT_EQ(restore(rig), k.status);
    if (k.status == 0) {
      EXPECT_EQ(fatCopy(rig.bytes, 0), table);
      EXPECT_EQ(fatCopy(rig.bytes, 1), table);
      EXPECT_FALSE(backupExists(rig));
    } else {
      EXPECT_EQ(rig.bytes, untouched);
    }
  }
}

TEST(FatBackupRestore, RefusedWithoutFileOrWithADriveOpen) {
  if (!toolsPresent()) GTEST_SKIP();
  DiskRig rig('A');
  ASSERT_TRUE(rig.format(1440, {"-F", "12"}).ok());
  rig.load();
  EXPECT_EQ(restore(rig), -1);
  ASSERT_TRUE(rig.saveFat());
  disk::DirectoryTree tree(2);
  std::uint8_t a = 'A';
  std::int32_t count = 2;
  rig.disk->openDriveAndScanTree(a, tree, count);
  const auto untouched = rig.bytes;
  EXPECT_EQ(restore(rig), -1);
  EXPECT_EQ(rig.bytes, untouched);
  EXPECT_EQ(rig.disk->state(), disk::DriveState::TreeScanned);
}

// ---- a drive that fails at each step ----

struct FloppyFacts {
  static constexpr std::uint64_t fat1 = 512, fat2 = 10 * 512, root = 19 * 512, data = 33 * 512;
  static constexpr std::uint64_t end = 2880 * 512;
};

class FaultyFloppy : public testing::Test {
 protected:
  void SetUp() override {
    if (!toolsPresent()) GTEST_SKIP();
    ASSERT_TRUE(rig.format(1440, {"-F", "12"}).ok());
    populate(rig.image);
    rig.load();
    fatBefore = fatCopy(rig.bytes, 0);
  }
  DiskRig rig{'A'};
  std::vector<std::uint8_t> fatBefore;
};

TEST_F(FaultyFloppy, SaveThatFailsLeavesNoFileAndACleanVolume) {
  struct Case {
    const char* what;
    platform::TransferHook hook;
  };
  const Case cases[] = {
      // The disk layer reads FAT copy 1 in one transfer of all its sectors.
      {"FAT copy 1 unreadable",
       [](TransferKind k, std::uint64_t offset, std::size_t length) -> std::size_t {
         return k == TransferKind::Read && offset == FloppyFacts::fat1 && length == 9 * 512
                    ? 0
                    : std::numeric_limits<std::size_t>::max();
       }},
      {"file data not written", failAlways(TransferKind::Write, FloppyFacts::data, FloppyFacts::end)},
      {"short write of the data", [](TransferKind k, std::uint64_t offset, std::size_t length) -> std::size_t {
         return k == TransferKind::Write && offset >= FloppyFacts::data ? length / 2
                                                                        : std::numeric_limits<std::size_t>::max();
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    rig.load(fattools::readFile(rig.image));
    rig.device->setTransferHook(k.hook);
    EXPECT_FALSE(rig.saveFat());
    EXPECT_EQ(rig.disk->state(), disk::DriveState::Closed);
    rig.device->setTransferHook({});
    EXPECT_FALSE(backupExists(rig));
    auto check = rig.fsck();
    EXPECT_TRUE(check.ok()) << check.output;
  }
}

// FAT copy 1 damaged (every data cluster marked bad, so the backup file's chain is gone from
// it), copy 2 sound: the save fails and writes nothing, so the earlier backup file and copy 2
// are as they were and fsck.fat says what it said before.
TEST_F(FaultyFloppy, SaveOverADamagedFirstFatCopyKeepsTheEarlierFileAndTheSecondCopy) {
  ASSERT_TRUE(rig.saveFat());
  rig.save();
  const auto saved = fattools::mtype(rig.image, "/TRAMBINA.FAT");
  ASSERT_TRUE(saved.ok()) << saved.output;
  auto volume = fattools::readFile(rig.image);
  for (std::uint32_t c = 2; c < 2849; ++c) {
    const std::size_t at = FloppyFacts::fat1 + c + c / 2;
    if (c & 1) {
      volume[at] = static_cast<std::uint8_t>((volume[at] & 0x0F) | 0x70);
      volume[at + 1] = 0xFF;
    } else {
      volume[at] = 0xF7;
      volume[at + 1] = static_cast<std::uint8_t>((volume[at + 1] & 0xF0) | 0x0F);
    }
  }
  fattools::writeFile(rig.image, volume);
  const auto checkBefore = fattools::fsckCheck(rig.image);
  ASSERT_FALSE(checkBefore.ok());
  rig.load(volume);
  EXPECT_FALSE(rig.saveFat());
  EXPECT_EQ(rig.bytes, volume);
  EXPECT_EQ(rig.fsck().output, checkBefore.output);

  // With copy 1 sound again (as copy 2), a save overwrites the file in place with the table.
  std::copy_n(volume.begin() + FloppyFacts::fat2, 9 * 512, volume.begin() + FloppyFacts::fat1);
  rig.load(volume);
  EXPECT_TRUE(rig.saveFat());
  rig.save();
  const auto again = fattools::mtype(rig.image, "/TRAMBINA.FAT");
  EXPECT_EQ(bytesOf(again.output), fatCopy(volume, 0));
  EXPECT_EQ(fatCopy(rig.bytes, 0), fatCopy(volume, 0)) << "nothing was allocated";
  auto check = rig.fsck();
  EXPECT_TRUE(check.ok()) << check.output;
}

TEST_F(FaultyFloppy, SaveOnAReadOnlyDriveKeepsTheEarlierFile) {
  ASSERT_TRUE(rig.saveFat());
  rig.save();
  auto earlier = rig.bytes;
  auto readOnly = std::make_unique<platform::MemoryDevice>(rig.bytes, false);
  rig.drives->unmap('A');
  rig.drives->mapVolume('A', *readOnly);
  EXPECT_FALSE(rig.saveFat());
  EXPECT_EQ(rig.bytes, earlier);
  EXPECT_EQ(restore(rig), -1) << "the file cannot be deleted: nothing is written";
  EXPECT_EQ(rig.bytes, earlier);
  rig.drives->unmap('A');
}

TEST_F(FaultyFloppy, RestoreThatCannotReadOrDeleteTheFileWritesNothing) {
  ASSERT_TRUE(rig.saveFat());
  struct Step {
    const char* what;
    platform::TransferHook hook;
  };
  const Step steps[] = {
      {"file data unreadable", failAlways(TransferKind::Read, FloppyFacts::data, FloppyFacts::end)},
      {"directory entry not writable", failAlways(TransferKind::Write, FloppyFacts::root, FloppyFacts::data)},
  };
  const auto withFile = rig.bytes;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    rig.load(withFile);
    rig.device->setTransferHook(s.hook);
    EXPECT_EQ(restore(rig), -1);
    rig.device->setTransferHook({});
    EXPECT_EQ(rig.bytes, withFile);
  }
}

// A FAT write that fails after the file was deleted: the table goes into a new backup file.
TEST_F(FaultyFloppy, RestoreWhoseFatWriteFailsKeepsTheTableInANewFile) {
  ASSERT_TRUE(rig.saveFat());
  rig.device->setTransferHook(failOnce(TransferKind::Write, FloppyFacts::fat2, 9 * 512));
  EXPECT_EQ(restore(rig), -1);
  rig.device->setTransferHook({});
  rig.save();
  auto saved = fattools::mtype(rig.image, "/TRAMBINA.FAT");
  ASSERT_TRUE(saved.ok()) << saved.output;
  EXPECT_EQ(bytesOf(saved.output), fatBefore);
  auto check = rig.fsck();
  EXPECT_TRUE(check.ok()) << check.output;
  // And the rescued file restores the drive.
  EXPECT_EQ(restore(rig), 0);
  EXPECT_EQ(fatCopy(rig.bytes, 0), fatBefore);
  EXPECT_EQ(fatCopy(rig.bytes, 1), fatBefore);
}

}  // namespace

// Whether a save takes clusters it does not have decides whether BRIXEL works out the claims at
// all: a file that holds the table already is overwritten in place.
TEST(FatBackupSave, TakesClustersOnlyWhenTheFileCannotHoldTheTable) {
  if (!toolsPresent()) GTEST_SKIP();
  constexpr std::size_t table = 9 * 512, cluster = 512;  // a 1.44 MB diskette's FAT
  struct Case {
    const char* what;
    long fileBytes;  // -1: no file
    bool takes;
  };
  for (const Case& k : {Case{"no file", -1, true}, Case{"a cluster short", table - cluster, true},
                        Case{"a byte short, the same clusters", table - 1, false},
                        Case{"as long as the table", table, false}, Case{"longer", 3 * table, false}}) {
    SCOPED_TRACE(k.what);
    DiskRig rig('A');
    ASSERT_TRUE(rig.format(1440, {"-F", "12"}).ok());
    populate(rig.image);
    if (k.fileBytes >= 0) {
      ASSERT_TRUE(fattools::putFile(rig.image, backupPath(rig), pattern(static_cast<std::size_t>(k.fileBytes), 'x')).ok());
    }
    rig.load();
    bool takes = !k.takes;
    std::int32_t status = 99;
    rig.disk->fatBackupTakesClusters(rig.letterByte(), takes, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(takes, k.takes);
    EXPECT_EQ(rig.disk->state(), disk::DriveState::Closed);
    // Saved without a spare set when it takes nothing: the volume stays sound, the file holds
    // the table and the deleted file's clusters are still free.
    const auto before = fatCopy(rig.bytes, 0);
    std::vector<std::uint32_t> taken;
    if (!k.takes) {
      rig.disk->saveFatBackup(rig.letterByte(), {}, status, taken);
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(taken.empty());
      EXPECT_TRUE(rig.fsck().ok()) << rig.fsck().output;
      const auto saved = bytesOf(fattools::mtype(rig.image, backupPath(rig)).output);
      EXPECT_EQ(saved, std::vector<std::uint8_t>(before.begin(), before.end()));
      if (k.fileBytes <= static_cast<long>(table)) {
        EXPECT_EQ(fatCopy(rig.bytes, 0), before) << "no cluster taken";
      }
    }
  }
}

namespace {

// A FAT32 volume of 40,000 KB with 512-byte clusters (a 308 KB table, 616 clusters of file).
void formatSmallFat32(DiskRig& rig) { ASSERT_TRUE(rig.format(40000, {"-F", "32", "-s", "1"}).ok()); }

// The FS information sector's next-free hint set to FFFFFFFFh, unknown.
void setFsInfoHintUnknown(const std::string& image) {
  std::fstream io(image, std::ios::in | std::ios::out | std::ios::binary);
  std::uint8_t field[2] = {};
  io.seekg(platform::bootsector::fat32FsInfoSector);
  io.read(reinterpret_cast<char*>(field), 2);
  const std::streamoff sector = field[0] | field[1] << 8;
  io.seekp(sector * 512 + static_cast<std::streamoff>(platform::fsinfo::nextFree));
  const char unknown[4] = {'\xFF', '\xFF', '\xFF', '\xFF'};
  io.write(unknown, 4);
  ASSERT_TRUE(io.good());
}

// Image bytes of clusters [from, to) (512-byte clusters, the data region after the two FATs).
std::vector<std::uint8_t> clusterBytes(const std::vector<std::uint8_t>& volume, std::uint32_t from, std::uint32_t to) {
  const auto f = diskrig::factsOf(volume);
  const std::uint64_t data = std::uint64_t{f.reservedSectors} + std::uint64_t{f.fatCount} * f.sectorsPerFat;
  const auto at = [&](std::uint32_t c) { return static_cast<std::ptrdiff_t>((data + c - 2) * 512); };
  return {volume.begin() + at(from), volume.begin() + at(to)};
}

}  // namespace

// On FAT32 the save leaves the claims alone when the table fits above everything ever written
// (the highest cluster in use or named by the FS information sector's hint) with a sixteenth of
// the volume to spare; below that it needs them, as on a volume without a hint.
TEST(FatBackupSave, Fat32TakesNoClaimedClusterWhenTheTopAboveTheWrittenDataHoldsTheTable) {
  if (!toolsPresent() || !fattools::available("fsck.fat")) GTEST_SKIP();
  // 30,000,000 bytes: clusters 3 to 58,596 of 78,735.
  const std::string big = pattern(30'000'000, 'b');
  struct Case {
    const char* what;
    bool deleteBig;  // mtools keeps the hint past the deleted file
    bool takes;
  };
  for (const Case& k : {Case{"nothing written", false, false}, Case{"a large file deleted below the hint", true, false},
                        Case{"less than a sixteenth free above the live data", false, true},
                        Case{"a file that reached the top deleted, the hint unknown", false, true}}) {
    SCOPED_TRACE(k.what);
    DiskRig rig('C');
    formatSmallFat32(rig);
    if (std::string_view(k.what) != "nothing written") {
      ASSERT_TRUE(fattools::putFile(rig.image, "/BIG.BIN", big).ok());
      if (k.deleteBig) {
        ASSERT_TRUE(fattools::mdel(rig.image, "/BIG.BIN").ok());
      } else if (std::string_view(k.what).starts_with("a file that reached the top")) {
        // Clusters 58,597 to the last, 78,736; then deleted, as a camera leaves its card.
        ASSERT_TRUE(fattools::putFile(rig.image, "/TOP.BIN", pattern(20'140 * 512, 't')).ok());
        ASSERT_TRUE(fattools::mdel(rig.image, "/TOP.BIN").ok());
        setFsInfoHintUnknown(rig.image);
      } else {
        ASSERT_TRUE(fattools::putFile(rig.image, "/FILL.BIN", pattern(8'000'000, 'f')).ok());
      }
    }
    rig.load();
    const auto before = fatCopy(rig.bytes, 0);
    bool takes = !k.takes;
    std::int32_t status = 99;
    rig.disk->fatBackupTakesClusters(rig.letterByte(), takes, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(takes, k.takes);
    if (takes) continue;
    const auto deletedData = clusterBytes(rig.bytes, 3, 58'597);
    std::vector<std::uint32_t> taken;
    rig.disk->saveFatBackup(rig.letterByte(), {}, status, taken);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(rig.fsck().ok()) << rig.fsck().output;
    EXPECT_EQ(bytesOf(fattools::mtype(rig.image, backupPath(rig)).output), before);
    EXPECT_TRUE(clusterBytes(rig.bytes, 3, 58'597) == deletedData) << "the deleted file's clusters are untouched";
  }
}

// The save writes what changes, in large writes: the file's data in runs of contiguous clusters,
// the FAT sectors that change once per copy and per part of the table, the FS information sector
// and the entry; without the journal it flushes before it reports success.
TEST(FatBackupSave, WritesOnlyWhatChangesInLargeWrites) {
  if (!toolsPresent() || !fattools::available("fsck.fat")) GTEST_SKIP();
  for (const bool journal : {false, true}) {
    SCOPED_TRACE(journal ? "journal" : "no journal");
    DiskRig rig('C');
    formatSmallFat32(rig);
    populate(rig.image);
    rig.load();
    if (journal) rig.useJournal();
    const auto before = fatCopy(rig.bytes, 0);
    const platform::MemoryDeviceStats start = rig.device->stats();
    ASSERT_TRUE(rig.saveFat());
    const std::uint64_t writes = rig.device->stats().writes - start.writes;
    // Two parts, each: data, two FAT copies, FS information sector, entry; the entry's creation.
    EXPECT_LE(writes, 14u);
    EXPECT_GE(rig.device->stats().flushes - start.flushes, 1u);
    EXPECT_TRUE(rig.fsck().ok()) << rig.fsck().output;
    EXPECT_EQ(bytesOf(fattools::mtype(rig.image, backupPath(rig)).output), before);
  }
}
