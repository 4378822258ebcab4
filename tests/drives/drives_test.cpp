// The drive table on Linux: host options, image and partition mapping, locks, and the rules of
// the absolute sector services.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "disk/disk_access.h"
#include "system/host_options.h"
#include "storage/fat_volume.h"
#include "storage/mbr.h"
#include "tests/support/fat_tools.h"
#include "tests/support/volume_builder.h"

namespace {

using platform::DriveKind;
using platform::DriveMapping;
using platform::SectorForm;

// Host options are parsed into drive mappings, partition tables are read from built disks, and the
// resulting drive table is checked for what it opens, refuses, locks and shares. parse() fixes the
// home folder, so a path with a tilde has a known result. Some tests map memory devices by hand,
// to follow single sector transfers; others write images to a temporary folder and go through
// Drives::open, which returns null and fills the error text on failure. Letters name drives when
// mapping, while the sector calls and source() take an index with A as 0. Writable mappings lock
// their image until the table is destroyed, so the order in which tables live and die matters.
platform::HostOptionsResult parse(std::vector<std::string> args, const char* dosDrives = nullptr) {
  return platform::parseHostOptions(args, dosDrives, "/home/u");
}

TEST(HostOptions, DriveMappingsAndTail) {
  auto r = parse({"--drive", "A=f.img", "--drive=c=hd.img,partition=2", "AC", "--mono", "--drive", "B=",
                  "--drive", "R=~/rec", "--quiet", "x,y", "--dos-version", "3.3", "--", "--mono"},
                 "A=other.img;D=/dev/sdb1,ro; E=a,b.img ");
  ASSERT_TRUE(r.ok()) << r.error;
  const auto& o = r.options;
  // The result is in letter order, whatever order the mappings came in. A is given twice and the
  // command line wins over the environment string. Blanks around the entries of that string are
  // dropped, and a,b.img stays one path because b.img is no option.
  std::vector<DriveMapping> expected = {{'A', "f.img", 0, false}, {'B', "", 0, false}, {'C', "hd.img", 2, false},
                                     {'D', "/dev/sdb1", 0, true},  {'E', "a,b.img", 0, false},
                                     {'R', "/home/u/rec", 0, false}};
  EXPECT_EQ(o.drives, expected);
  // Words that are not options keep their order. The second --mono comes after the bare -- and is
  // therefore a plain word, not an option.
  EXPECT_EQ(o.tail, (std::vector<std::string>{"AC", "x,y", "--mono"}));
  EXPECT_EQ(o.commandTail(), " AC x,y --mono");
  EXPECT_TRUE(o.mono);
  EXPECT_TRUE(o.quiet);
  // A single digit after the point counts as tens: 3.3 is stored as minor version 30, as DOS
  // reports it.
  EXPECT_EQ(o.dosVersion, (platform::DosVersion{3, 30}));

  auto current = parse({"--current", "d:\\dos\\util\\", "--dos-version=6.22", "--help", "--version"});
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(current.options.currentDrive, 'D');
  // The directory is kept in upper case, without the drive, the leading backslash or the trailing
  // one.
  EXPECT_EQ(current.options.currentDirectory, "DOS\\UTIL");
  EXPECT_EQ(current.options.dosVersion, (platform::DosVersion{6, 22}));
  EXPECT_TRUE(current.options.help && current.options.version);
  EXPECT_EQ(parse({}).options.dosVersion, (platform::DosVersion{5, 0}));
  EXPECT_TRUE(parse({"--undo"}).options.undo);
  EXPECT_TRUE(parse({"--no-journal"}).options.noJournal);
}

TEST(HostOptions, BadOptionsGiveOneLine) {
  // Among these, partition numbers start at 1, ro is recognised in lower case only, an empty path
  // takes no options, and --undo cannot be combined with --no-journal.
  const std::vector<std::vector<std::string>> bad = {
      {"--drive"}, {"--drive", "AA=x"}, {"--drive", "1=x"}, {"--drive", "A=x,partition=0"},
      {"--drive", "A=x,partition=q"}, {"--drive", "A=,ro"}, {"--current", "C"}, {"--dos-version", "five"},
      {"--dos-version", "1.0"}, {"--colour"}, {"--drive", "A=x,bogus"}, {"--drive", "A=x,RO"},
      {"--undo", "--no-journal"},
  };
  for (const auto& args : bad) {
    auto r = parse(args);
    EXPECT_FALSE(r.ok()) << args.back();
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
  }
  // The environment string follows the same rules: one entry without an equals sign fails the
  // parse, even though the entry before it is good.
  EXPECT_FALSE(parse({}, "A=x;Q").ok());
  EXPECT_EQ(parse({"--drive", "A=disk.img,bogus"}).error,
            "--drive: drive A: unknown mapping option 'bogus' (ro and partition=N are known)");
}

TEST(HostOptions, ShortHelpAndCommasInPaths) {
  EXPECT_TRUE(parse({"-h"}).options.help);
  auto ended = parse({"--", "-h"});
  EXPECT_FALSE(ended.options.help);
  EXPECT_EQ(ended.options.tail, (std::vector<std::string>{"-h"}));
  // A word after a comma that names a file or folder belongs to the path.
  auto paths = parse({"--drive", "A=old,disk.img,ro", "--drive", "B=x,y/z"});
  ASSERT_TRUE(paths.ok()) << paths.error;
  EXPECT_EQ(paths.options.drives[0], (DriveMapping{'A', "old,disk.img", 0, true}));
  EXPECT_EQ(paths.options.drives[1].path, "x,y/z");
}

TEST(Mbr, PrimaryAndLogicalPartitionsAndFloppyBootSectors) {
  using namespace volumebuilder;
  std::vector<std::uint8_t> disk = diskImage(20000, {{0x83, 100, 1000, {}}, {0x06, 2000, 8000, {}}, {0x05, 12000, 8000, {}}});
  // Extended chain: EBR at 12000 -> logical at +63, next EBR at +4000 -> logical, then a loop back.
  auto ebr = [&](std::uint32_t at, std::uint8_t type, std::uint32_t rel, std::uint32_t count, std::uint32_t next) {
    // An extended boot record uses two slots of the ordinary partition table: the one at 446
    // describes the logical partition, the one at 462 links to the next record. In each, the type
    // is at +4, the first sector at +8 and the sector count at +12, both little-endian.
    std::size_t base = std::size_t{at} * 512;
    disk[base + 446 + 4] = type;
    for (int b = 0; b < 4; ++b) {
      disk[base + 446 + 8 + b] = static_cast<std::uint8_t>(rel >> (8 * b));
      disk[base + 446 + 12 + b] = static_cast<std::uint8_t>(count >> (8 * b));
      // The link counts from the start of the extended partition, not from this record: 4000 leads
      // to 12000 + 4000 = 16000. The logical partition's start, in contrast, counts from its own
      // record.
      disk[base + 462 + 8 + b] = static_cast<std::uint8_t>(next >> (8 * b));
      disk[base + 462 + 12 + b] = static_cast<std::uint8_t>(next ? 100 : 0);
    }
    disk[base + 462 + 4] = next ? 0x05 : 0;
    // Without the 55 AA signature the sector would not pass for a partition table and the chain
    // would end here.
    disk[base + 510] = 0x55;
    disk[base + 511] = 0xAA;
  };
  ebr(12000, 0x04, 63, 3000, 4000);
  ebr(16000, 0x0E, 63, 3000, 0 + 0);
  platform::MemoryDevice device(disk);
  auto parts = platform::readPartitionTable(device);
  // Two primary partitions and two logical ones. The extended partition is a container and is not
  // reported itself.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].number, 1);
  EXPECT_EQ(parts[1].number, 2);
  // Logical partitions are numbered from 5, however few primary ones there are. This one starts at
  // 12000 + 63, the next at 16000 + 63.
  EXPECT_EQ(parts[2].number, 5);
  EXPECT_EQ(parts[2].firstSector, 12063u);
  EXPECT_EQ(parts[3].number, 6);
  EXPECT_EQ(parts[3].firstSector, 16063u);

  ebr(16000, 0x0E, 63, 3000, 0);  // now a loop: the second EBR points back to the first
  std::size_t base = 16000 * 512;
  disk[base + 462 + 4] = 0x05;
  // Relative sector 0 is the start of the extended partition, 12000, where the first record lies.
  // The device reads this same vector, so the change takes effect at once.
  disk[base + 462 + 8] = 0;
  disk[base + 462 + 12] = 100;
  // The walk has to end when it meets a record again, and must not list its partition twice.
  EXPECT_EQ(platform::readPartitionTable(device).size(), 4u);

  VolumeBuilder floppy(Layout::floppy1440());
  platform::MemoryDevice floppyDevice(floppy.bytes());
  EXPECT_TRUE(platform::readPartitionTable(floppyDevice).empty()) << "a boot sector is no partition table";
}

// The drive of a whole disk is its first FAT partition: FAT12/16 and FAT32 ids alike, behind
// others.
TEST(Mbr, FatPartitionTypesAreChosenForTheDrive) {
  using namespace volumebuilder;
  struct Case {
    std::uint8_t type;
    bool fat;
  };
  const Case cases[] = {{0x01, true},  {0x04, true},  {0x06, true},  {0x0B, true}, {0x0C, true},
                        {0x0E, true},  {0x07, false}, {0x83, false}, {0x1C, false}};
  fattools::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.type));
    EXPECT_EQ(platform::isFatPartitionType(c.type), c.fat);
    // The partition under test comes second, behind one of a type that is not FAT, so a drive that
    // simply took the first partition would be noticed.
    fattools::writeFile(dir / "hd.img", diskImage(4000, {{0x83, 64, 1000, {}}, {c.type, 2048, 1000, {}}}));
    std::string error;
    auto drives = platform::Drives::open(std::vector<DriveMapping>{{'C', (dir / "hd.img").string(), 0, true}}, {}, error);
    // With no partition number given and no FAT partition on the disk, the open has to fail
    // instead of falling back on another type.
    ASSERT_EQ(drives != nullptr, c.fat) << error;
    if (drives) {
      EXPECT_EQ(drives->source(2)->partition, 2);
    }
  }
}

// A disk whose first FAT partition is FAT32, a FAT16 one after it: the drive is the FAT32 one,
// and the disk layer opens and lists it.
TEST(Mbr, AFirstFat32PartitionIsTheDriveAndOpens) {
  using namespace volumebuilder;
  VolumeBuilder card(Layout::fat32(70000));
  card.rootEntry(0, file("PHOTO.JPG", 3, 100));
  card.setFatEntry(3, card.endMark());
  VolumeBuilder other(Layout::fat16(20000, 4));
  other.rootEntry(0, file("OTHER.TXT", 2, 100));
  other.setFat(2, 0xFFFF);
  fattools::TempDir dir;
  // The first partition ends at sector 72,048, before the second starts at 74,000. Each holds a
  // file of its own, so the listing tells which volume was opened.
  fattools::writeFile(dir / "hd.img", diskImage(100000, {{0x0C, 2048, 70000, card.bytes()}, {0x06, 74000, 20000, other.bytes()}}));
  std::string error;
  auto drives = platform::Drives::open(std::vector<DriveMapping>{{'C', (dir / "hd.img").string(), 0, true}}, {}, error);
  ASSERT_TRUE(drives) << error;
  EXPECT_EQ(drives->source(2)->partition, 1);
  disk::DiskAccess d(*drives);
  disk::DirectoryTree tree;
  std::int32_t count = tree.capacity();
  d.openDriveAndScanTree('C', tree, count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(disk::driveParameters(d).fatType, 32);
  disk::EntryLists lists(8);
  std::int32_t listed = lists.capacity();
  d.listDirectoryEntries(1, tree.sectors[0], listed, lists);
  ASSERT_EQ(listed, 1);
  EXPECT_EQ(std::string(lists.names[0].bytes.begin(), lists.names[0].bytes.begin() + 9), "PHOTO.JPG");
}

TEST(Drives, AbsoluteTransfersFollowTheRules) {
  using namespace volumebuilder;
  VolumeBuilder small(Layout::floppy1440());
  VolumeBuilder big(Layout::fat16(70000, 4));
  platform::MemoryDevice smallDevice(small.bytes()), bigDevice(big.bytes());
  std::vector<std::uint8_t> roBytes = small.bytes();
  // Built on a copy of the floppy's bytes and marked as not writable, so a refused write is down
  // to the device and not to its contents.
  platform::MemoryDevice roDevice(roBytes, false);
  platform::Drives drives;
  drives.mapVolume('A', smallDevice);
  drives.mapVolume('C', bigDevice);
  drives.mapVolume('D', roDevice);
  drives.mapNoMedium('B');
  drives.mapHostFolder('R', "/tmp");
  std::vector<std::uint8_t> buffer(1024);
  std::vector<platform::DriveEvent> events;
  drives.addListener([&](const platform::DriveEvent& e) { events.push_back(e); });

  EXPECT_TRUE(drives.absoluteRead(0, SectorForm::Classic, 0, 2, buffer));
  // Sectors 2878 and 2879 are the last two of 2,880; starting one sector later runs past the end.
  EXPECT_TRUE(drives.absoluteRead(0, SectorForm::Packet, 2878, 2, buffer));
  EXPECT_FALSE(drives.absoluteRead(0, SectorForm::Packet, 2879, 2, buffer)) << "past the end";
  // Three sectors need 1,536 bytes and the buffer holds 1,024. The size is checked before anything
  // is copied.
  EXPECT_FALSE(drives.absoluteRead(0, SectorForm::Classic, 0, 3, buffer)) << "short buffer";
  EXPECT_FALSE(drives.absoluteRead(2, SectorForm::Classic, 0, 1, buffer)) << "classic above 65,535 sectors";
  EXPECT_TRUE(drives.absoluteRead(2, SectorForm::Packet, 69999, 1, buffer));
  // In turn: a drive without a medium, a host folder, a letter that is not mapped, and an index
  // beyond either end of the table.
  for (int drive : {1, 17, 5, 26, -1}) EXPECT_FALSE(drives.absoluteRead(drive, SectorForm::Packet, 0, 1, buffer));
  EXPECT_FALSE(drives.absoluteWrite(3, SectorForm::Classic, 5, 1, buffer)) << "read-only";
  // 65,541 is cut to its low 16 bits, which leaves sector 5, so the request stays within the disk.
  EXPECT_TRUE(drives.absoluteWrite(0, SectorForm::Classic, 65536 + 5, 1, buffer)) << "classic takes 16 bits";
  EXPECT_EQ(small.bytes()[5 * 512], 0);
  drives.setDosVersion({3, 30});
  EXPECT_FALSE(drives.absoluteRead(0, SectorForm::Packet, 0, 1, buffer)) << "packet form needs DOS 4";

  // The one successful write to this drive has been counted; the reads before it have not.
  EXPECT_EQ(drives.changeCount(0), 1u);
  EXPECT_TRUE(drives.resetDisk());
  // A reset counts as a change as well, so whatever was remembered about the drive before it is
  // out of date. It also flushes the device once.
  EXPECT_EQ(drives.changeCount(0), 2u);
  EXPECT_EQ(smallDevice.stats().flushes, 1u);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, platform::DriveEventKind::DiskReset);
  // Drives without a medium and host folders count as mapped letters too.
  EXPECT_EQ(drives.letters(), "ABCDR");
  EXPECT_EQ(drives.kind('b'), DriveKind::NoMedium);
  EXPECT_EQ(drives.sectorSize(0), 512u);
}

TEST(Drives, OpenMapsImagesPartitionsFoldersAndRefusesWhatIsUnusable) {
  using namespace volumebuilder;
  fattools::TempDir dir;
  VolumeBuilder floppy(Layout::floppy1440());
  fattools::writeFile(dir / "floppy.img", floppy.bytes());
  VolumeBuilder part(Layout::fat16(8000, 4));
  fattools::writeFile(dir / "hd.img", diskImage(20000, {{0x83, 64, 1000, {}}, {0x06, 2048, 8000, part.bytes()}}));
  std::filesystem::create_directory(dir / "rec");
  ::mkfifo((dir / "fifo").c_str(), 0600);

  // C and D are two views of one image. C names no partition and gets the first FAT one; D asks
  // for partition 1, which is accepted although its type is not FAT. D is read-only, so it does
  // not compete with C for the write lock.
  std::vector<DriveMapping> mappings = {{'A', (dir / "floppy.img").string(), 0, false},
                                  {'B', "", 0, false},
                                  {'C', (dir / "hd.img").string(), 0, false},
                                  {'D', (dir / "hd.img").string(), 1, true},
                                  {'R', (dir / "rec").string(), 0, false}};
  std::string error;
  auto drives = platform::Drives::open(mappings, {}, error);
  ASSERT_TRUE(drives) << error;
  EXPECT_EQ(drives->kind('A'), DriveKind::FatVolume);
  EXPECT_EQ(drives->kind('B'), DriveKind::NoMedium);
  EXPECT_EQ(drives->kind('R'), DriveKind::HostFolder);
  auto c = drives->source(2);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->offset, 2048u * 512);
  EXPECT_EQ(c->partition, 2) << "the first FAT partition";
  std::vector<std::uint8_t> sector(512);
  ASSERT_TRUE(drives->absoluteRead(2, SectorForm::Classic, 0, 1, sector));
  // Byte 21 of a boot sector is the media descriptor, F8 for a hard disk. Finding it in sector 0
  // shows that sectors are counted from the start of the partition, not of the image.
  EXPECT_EQ(sector[21], 0xF8);
  EXPECT_FALSE(drives->absoluteWrite(3, SectorForm::Classic, 0, 1, sector)) << "partition 1 mapped read-only";
  EXPECT_TRUE(drives->absoluteWrite(2, SectorForm::Classic, 100, 1, sector)) << "the same image, writable for C:";

  // A second writer of the same image is refused while the first holds it.
  auto second = platform::Drives::open(std::vector<DriveMapping>{{'E', (dir / "floppy.img").string(), 0, false}}, {}, error);
  EXPECT_FALSE(second);
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  auto reader = platform::Drives::open(std::vector<DriveMapping>{{'E', (dir / "floppy.img").string(), 0, true}}, {}, error);
  EXPECT_TRUE(reader) << error;
  // This releases the write locks. Otherwise the cases below that open the same images for writing
  // would fail as in use and not for the reason they test.
  drives.reset();

  const std::pair<DriveMapping, std::string> unusable[] = {
      {{'A', (dir / "missing.img").string(), 0, false}, "file not found"},
      {{'A', (dir / "fifo").string(), 0, false}, "not a regular file or block device"},
      {{'A', (dir / "hd.img").string(), 3, false}, "partition 3 does not exist"},
      {{'A', (dir / "floppy.img").string(), 1, false}, "no partition table"},
      {{'A', (dir / "rec").string(), 1, false}, "a folder has no partitions"},
  };
  for (const auto& [mapping, phrase] : unusable) {
    auto d = platform::Drives::open(std::vector<DriveMapping>{mapping}, {}, error);
    EXPECT_FALSE(d);
    // The message has a fixed form: the drive, the path as it was given, then the reason.
    EXPECT_EQ(error, "drive A: " + mapping.path + ": " + phrase);
  }
  // Root is not bound by the permission bits, so these checks would mean nothing for it.
  if (::geteuid() != 0) {
    ::chmod((dir / "floppy.img").c_str(), 0);
    auto d = platform::Drives::open(std::vector<DriveMapping>{{'A', (dir / "floppy.img").string(), 0, false}}, {}, error);
    EXPECT_FALSE(d);
    EXPECT_NE(error.find("permission denied"), std::string::npos);
    ::chmod((dir / "floppy.img").c_str(), 0400);
    d = platform::Drives::open(std::vector<DriveMapping>{{'A', (dir / "floppy.img").string(), 0, false}}, {}, error);
    ASSERT_TRUE(d) << "a file that may only be read is a write-protected drive";
    EXPECT_FALSE(d->absoluteWrite(0, SectorForm::Classic, 1, 1, sector));
  }
}

// Whether a file written on one drive lands in another's bytes: the same letter, an alias of the
// image, the same partition; not another image, another partition of the disk or a folder that
// lives on no device of the table.
// The share of the pages of [offset, offset + length) of the file that the page cache holds.
double residentShare(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t length) {
  // The result runs from 0 to 1, and -1 says it could not be measured. Mapping the file does not
  // touch its pages, so the measurement does not itself load what it looks for.
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // mmap needs an offset on a page boundary, so the range is widened to whole pages. With
  // 4,096-byte pages, 100 bytes at offset 5,000 become the single page from 4,096 to 8,192.
  const std::uint64_t from = offset / page * page, to = (offset + length + page - 1) / page * page;
  void* map = ::mmap(nullptr, to - from, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(from));
  ::close(fd);
  if (map == MAP_FAILED) return -1;
  std::vector<unsigned char> held((to - from) / page);
  const bool ok = ::mincore(map, to - from, held.data()) == 0;
  ::munmap(map, to - from);
  if (!ok) return -1;
  // mincore fills one byte for each page, and its lowest bit says whether the page is in memory;
  // the other bits are masked out.
  return static_cast<double>(std::count_if(held.begin(), held.end(), [](unsigned char b) { return b & 1; })) /
         static_cast<double>(held.size());
}

// A card read cold: its table and root are asked for when the drive is mapped, so the kernel
// fetches them while the program sets up, not when the first listing waits for them.
TEST(Drives, MappingAVolumeAsksAheadForItsTableAndRoot) {
  fattools::TempDir dir;
  const std::filesystem::path image = dir / "card.img";
  ASSERT_TRUE(fattools::mkfs(image, 1024 * 1024, {"-F", "32", "-s", "8"}).ok());
  platform::FatGeometry g;
  {
    // Once the boot sector is read, the image is dropped from the page cache. The sync comes first
    // because the kernel drops only pages already written out, and those left from mkfs would make
    // the table look fetched before the drive is mapped.
    std::vector<std::uint8_t> boot(512);
    const int fd = ::open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pread(fd, boot.data(), boot.size(), 0), 512);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    const auto parsed = platform::parseFatBootSector(boot, std::filesystem::file_size(image));
    ASSERT_TRUE(parsed.ok());
    g = parsed.value;
  }
  // The end of the table, beyond what the first sector's read brings along, and the root.
  const std::uint64_t fatBytes = std::uint64_t{g.sectorsPerFat} * g.bytesPerSector;
  // The last 64 KB of the first FAT copy.
  const std::uint64_t tableEnd = std::uint64_t{g.reservedSectors} * g.bytesPerSector + fatBytes - 65536;
  const std::uint64_t root = std::uint64_t{g.firstRootSector} * g.bytesPerSector;
  // Any other value, including the -1 of a failed measurement, means there is no cold start to
  // test from.
  if (residentShare(image, tableEnd, 65536) != 0) GTEST_SKIP() << "this file system keeps the image's pages";

  const std::vector<DriveMapping> mapping = {{'C', image.string(), 0, true}};
  std::string error;
  // Nothing is read through the drive after this call, so pages that turn up in the cache come
  // from the mapping itself.
  auto drives = platform::Drives::open(mapping, {}, error);
  ASSERT_TRUE(drives) << error;
  // The fetch runs in the background: up to 2 s for it.
  double table = 0, rootShare = 0;
  // At most 200 waits of 10 ms, ending early once both ranges are completely in memory.
  for (int i = 0; i < 200 && (table < 1 || rootShare < 1); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    table = residentShare(image, tableEnd, 65536);
    rootShare = residentShare(image, root, g.bytesPerCluster());
  }
  EXPECT_EQ(table, 1);
  EXPECT_EQ(rootShare, 1);
}

TEST(Drives, SharesVolumeWhereTheBytesAreTheSame) {
  using namespace volumebuilder;
  fattools::TempDir dir;
  VolumeBuilder floppy(Layout::floppy1440());
  fattools::writeFile(dir / "a.img", floppy.bytes());
  // Same contents as a.img but a separate file: equal bytes alone must not count as a shared
  // volume.
  fattools::writeFile(dir / "b.img", floppy.bytes());
  std::filesystem::create_symlink(dir / "a.img", dir / "alias.img");
  VolumeBuilder part(Layout::fat16(8000, 4));
  // Both partitions hold the same volume too, one in sectors 64 to 8,063 and the other in 9,000 to
  // 16,999, so they are told apart by where they lie.
  fattools::writeFile(dir / "hd.img", diskImage(20000, {{0x06, 64, 8000, part.bytes()}, {0x06, 9000, 8000, part.bytes()}}));
  std::filesystem::create_directory(dir / "rec");
  // A second writer of one image is refused by its lock: the aliases read only.
  const std::vector<DriveMapping> mappings = {{'A', (dir / "a.img").string(), 0, false},
                                              {'B', (dir / "b.img").string(), 0, false},
                                              {'C', (dir / "alias.img").string(), 0, true},
                                              {'D', (dir / "hd.img").string(), 1, false},
                                              {'E', (dir / "hd.img").string(), 2, true},
                                              {'F', (dir / "hd.img").string(), 1, true},
                                              {'R', (dir / "rec").string(), 0, false}};
  std::string error;
  auto drives = platform::Drives::open(mappings, {}, error);
  ASSERT_TRUE(drives) << error;
  struct Case {
    char source, target;
    bool shared;
  };
  // The relation holds in both directions, as A with C and C with A show. D and F are one
  // partition mapped twice, while D and E share the image file but not the sectors.
  const Case cases[] = {{'A', 'A', true},  {'A', 'C', true},  {'C', 'A', true},  {'A', 'B', false},
                        {'D', 'F', true},  {'D', 'E', false}, {'A', 'R', false}, {'R', 'A', false}};
  for (const Case& c : cases)
    EXPECT_EQ(drives->sharesVolume(c.source, c.target), c.shared) << c.source << " and " << c.target;
}

}  // namespace
