// The file services on real volumes made by mkfs.fat, checked from outside with mtools and
// fsck.fat after every change, and the reverse: what mtools wrote, the services find and read.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "storage/block_device.h"
#include "storage/drives.h"
#include "storage/fat_volume.h"
#include "storage/file_services.h"
#include "tests/support/fat_tools.h"

namespace {

using platform::DosAttribute;
using platform::DosError;

// One row of the parameter table. sizeKb counts units of 1024 bytes, so twice that is the number
// of 512-byte sectors; for a partitioned image it is the size of the partition, not of the whole
// disk. partitionType has a default so that a row can leave it out, and it is read only when
// partitioned is true.
struct VolumeKind {
  const char* label;
  std::uint32_t sizeKb;
  std::vector<std::string> mkfsOptions;
  bool partitioned;  // inside an MBR disk image
  std::uint8_t partitionType = 0x06;
};
// GoogleTest finds this by argument-dependent lookup and uses it wherever it prints the parameter;
// without it the struct would appear as raw bytes.
void PrintTo(const VolumeKind& kind, std::ostream* os) { *os << kind.label; }

// In bytes 2048 * 512 = 1,048,576; offset() turns it into that for the tools and the slices.
constexpr std::uint64_t partitionStart = 2048;  // sectors

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// 131 is odd, so the first term alone repeats every 256 bytes and all sectors would look alike.
// The i / 977 term shifts the run by one every 977 bytes, so the first two sectors differ from
// their byte 465 on, and swapped or repeated sectors show up in a comparison. The seed moves the
// start: byte 0 is 7 for seed 1 and 14 for seed 2.
std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 977) & 0xFF);
  return s;
}

// One image mapped as drive A:, reopened around every look from outside (the drive table holds
// an exclusive lock on the image while it is open).
class FatImage {
 public:
  // Formats the image once and leaves it closed; the drive is opened by the first call of
  // services().
  explicit FatImage(const VolumeKind& kind) : kind_(kind), image_(dir_ / "disk.img") {
    if (kind.partitioned) {
      // The sectors before the partition come on top of its size: 40960 KB gives 2048 + 81920 =
      // 83968 sectors.
      const std::uint64_t sectors = partitionStart + std::uint64_t{kind.sizeKb} * 2;
      fattools::makeSparseFile(image_, sectors * 512);
      std::vector<std::uint8_t> mbr = fattools::readFile(image_);
      // One primary partition from sector 2048.
      std::uint8_t* e = mbr.data() + 0x1BE;
      // Within the 16-byte entry, byte 4 is the type, bytes 8 to 11 the first sector and bytes 12
      // to 15 the sector count, both little-endian. The cylinder/head/sector fields are left as
      // they are, so the partition is described by its linear sectors alone.
      e[4] = kind.partitionType;
      auto put32 = [](std::uint8_t* p, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
      };
      put32(e + 8, partitionStart);
      put32(e + 12, kind.sizeKb * 2);
      // The signature in the last two bytes of sector 0 marks it as a master boot record.
      mbr[510] = 0x55;
      mbr[511] = 0xAA;
      fattools::writeFile(image_, mbr);
      // Formatting has to follow the write above: that write puts back the whole image as it was
      // read before, and would wipe a file system made earlier.
      EXPECT_TRUE(fattools::mkfsPartition(image_, partitionStart, kind.sizeKb, kind.mkfsOptions).ok());
    } else {
      EXPECT_TRUE(fattools::mkfs(image_, kind.sizeKb, kind.mkfsOptions).ok());
    }
  }

  // Byte position of the volume within the image, 0 when the image is the volume itself. Every
  // look from outside needs it, since the tools get the image and not the partition.
  std::uint64_t offset() const { return kind_.partitioned ? partitionStart * 512 : 0; }

  // Opens the drive on first use and again after each release(). The reference it returns dies
  // with the next release(), which nearly every other helper here calls, so a test must fetch it
  // anew after a look from outside. write() and read() go through this method and leave the
  // reference valid.
  platform::FileServices& services() {
    if (!services_) {
      platform::DriveMapping mapping{'A', image_.string(), 0, false};
      std::string error;
      drives_ = platform::Drives::open(std::span(&mapping, 1), {}, error);
      EXPECT_TRUE(drives_) << error;
      // The clock is a fixed moment, so the timestamps the services write do not depend on when
      // the test runs.
      services_ = std::make_unique<platform::FileServices>(
          *drives_, [] { return platform::makeDosTimestamp(1993, 5, 17, 15, 18, 30); });
    }
    return *services_;
  }
  // The services go first because they were built on *drives_; dropping the drives then gives up
  // the lock on the image. Handles still open are gone afterwards. Calling it twice in a row does
  // no harm, as resetting an empty pointer does nothing.
  void release() {
    services_.reset();
    drives_.reset();
  }

  fattools::ToolResult mtype(const std::string& path) { release(); return fattools::mtype(image_, path, offset()); }
  fattools::ToolResult mdir(const std::string& path) { release(); return fattools::mdir(image_, path, false, offset()); }
  // An ASSERT in a void helper leaves just that helper: the failure is recorded, but the calling
  // test runs on. The same holds for mdel, mmd, mattrib and write.
  void put(const std::string& path, const std::string& content) {
    release();
    ASSERT_TRUE(fattools::putFile(image_, path, content, offset()).ok());
  }
  void mdel(const std::string& path) { release(); ASSERT_TRUE(fattools::mdel(image_, path, offset()).ok()); }
  void mmd(const std::string& path) { release(); ASSERT_TRUE(fattools::mmd(image_, path, offset()).ok()); }
  void mattrib(const std::string& path, const std::vector<std::string>& flags) {
    release();
    ASSERT_TRUE(fattools::mattrib(image_, path, flags, offset()).ok());
  }
  // With no flags to change, mattrib prints the attributes instead of setting them.
  fattools::ToolResult mattribShow(const std::string& path) {
    release();
    return fattools::mattrib(image_, path, {}, offset());
  }
  // fsck.fat -n of the volume (for a partition: of its bytes copied out).
  fattools::ToolResult fsck() {
    release();
    // The checker is given a file whose volume starts at byte 0, so a bare volume is checked in
    // place and a partition as a copy without the sectors before it.
    if (!kind_.partitioned) return fattools::fsckCheck(image_);
    std::vector<std::uint8_t> all = fattools::readFile(image_);
    const std::filesystem::path part = dir_ / "part.img";
    fattools::writeFile(part, std::vector<std::uint8_t>(all.begin() + static_cast<long>(offset()), all.end()));
    return fattools::fsckCheck(part);
  }
  // Changes the volume's bytes from outside (a boot sector field, a FAT entry).
  template <class Edit>
  void patch(Edit edit) {
    // Releasing first means the next services() call opens the volume anew from the changed bytes.
    // The span handed to edit begins at the volume's boot sector, so offsets such as 512 + 488
    // mean the same with and without a partition table.
    release();
    std::vector<std::uint8_t> all = fattools::readFile(image_);
    edit(std::span(all).subspan(static_cast<std::size_t>(offset())));
    fattools::writeFile(image_, all);
  }
  // A snapshot from the boot sector to the end of the image. It does not follow later changes, so
  // a test takes a new one after each.
  std::vector<std::uint8_t> volumeBytes() {
    release();
    std::vector<std::uint8_t> all = fattools::readFile(image_);
    return {all.begin() + static_cast<long>(offset()), all.end()};
  }

  // Writes content through the services in pieces of the given size.
  void write(const std::string& path, const std::string& content, std::size_t piece = 512) {
    // Truncate makes this serve for new files and for replacing old ones. Empty content skips the
    // loop and leaves a file of length 0.
    auto& fs = services();
    auto h = fs.create(path, platform::CreateMode::Truncate);
    ASSERT_TRUE(h.ok()) << path << " error " << static_cast<int>(h.error);
    for (std::size_t at = 0; at < content.size(); at += piece) {
      // substr cuts the last piece to what is left: 70000 bytes in pieces of 512 make 136 full
      // writes and one of 368. The count is compared with the piece's own size, so a short write
      // is caught at once.
      const auto bytes = bytesOf(content.substr(at, piece));
      auto n = fs.write(h.value, bytes);
      ASSERT_TRUE(n.ok());
      ASSERT_EQ(n.value, bytes.size());
    }
    ASSERT_EQ(fs.close(h.value), DosError::None);
  }
  // Reads to the end in pieces of the given size. It returns a value, so it can only use EXPECT,
  // and has to test the result itself before going on; a failed open yields an empty string.
  std::string read(const std::string& path, std::size_t piece) {
    auto& fs = services();
    auto h = fs.open(path, platform::OpenAccess::Read);
    EXPECT_TRUE(h.ok()) << path;
    if (!h.ok()) return {};
    std::string out;
    std::vector<std::uint8_t> buffer(piece);
    for (;;) {
      auto n = fs.read(h.value, buffer);
      EXPECT_TRUE(n.ok());
      // A read of 0 bytes is the end of the file. The read before it may be short, which is why
      // only n.value bytes are appended: 50001 bytes in pieces of 333 end with one of 51.
      if (!n.ok() || n.value == 0) break;
      out.append(buffer.begin(), buffer.begin() + n.value);
    }
    fs.close(h.value);
    return out;
  }

 private:
  VolumeKind kind_;
  // The order of these members matters. image_ is built from dir_, so dir_ must be declared before
  // it; and as members are destroyed in reverse, the services and then the drives let go of the
  // image before its directory goes.
  fattools::TempDir dir_;
  std::filesystem::path image_;
  std::unique_ptr<platform::Drives> drives_;
  std::unique_ptr<platform::FileServices> services_;
};

class FatImages : public testing::TestWithParam<VolumeKind> {
 protected:
  // GTEST_SKIP returns from SetUp and the test body is then not run, so a machine without the
  // tools reports skipped tests and not failed ones.
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mtype", "mcopy"})
      if (!fattools::available(tool)) GTEST_SKIP() << tool << " missing";
  }
};

TEST_P(FatImages, WrittenFilesAreSeenByMtoolsAndTheVolumeStaysClean) {
  FatImage img(GetParam());
  img.mmd("/TEXTE");
  // More than 65535 bytes, so neither the file size nor the position while writing fits in 16
  // bits.
  const std::string big = pattern(70000, 1);
  img.write("A:\\TEXTE\\brief.doc", big);          // folded to BRIEF.DOC
  img.write("A:/TRAMBINA.FAT", pattern(4608, 2));
  EXPECT_EQ(img.mtype("/TEXTE/BRIEF.DOC").output, big);
  EXPECT_EQ(img.mtype("/TRAMBINA.FAT").output, pattern(4608, 2));
  EXPECT_TRUE(img.fsck().ok()) << img.fsck().output;

  // Truncating create of a larger file gives its clusters back.
  img.write("A:\\TEXTE\\BRIEF.DOC", "kurz");
  EXPECT_EQ(img.mtype("/TEXTE/BRIEF.DOC").output, "kurz");
  // Clusters of the former 70000 bytes that were still marked in the FAT would be reported here,
  // as the four-byte file no longer owns them.
  auto check = img.fsck();
  EXPECT_TRUE(check.ok()) << check.output;

  // Seek, overwrite in the middle, extend past the end through a gap that reads as zeros.
  auto& fs = img.services();
  auto h = fs.open("A:\\TRAMBINA.FAT", platform::OpenAccess::ReadWrite);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(fs.seek(h.value, 100, platform::SeekOrigin::Start).value, 100u);
  EXPECT_EQ(fs.write(h.value, bytesOf("XYZ")).value, 3u);
  // The result is the absolute position, 4608 + 10. The old size is exactly nine sectors, so the
  // gap begins in a sector the file had not used, and whatever that sector held must not show
  // through.
  EXPECT_EQ(fs.seek(h.value, 10, platform::SeekOrigin::End).value, 4618u);
  EXPECT_EQ(fs.write(h.value, bytesOf("END")).value, 3u);
  fs.close(h.value);
  std::string expected = pattern(4608, 2);
  expected.replace(100, 3, "XYZ");
  // The gap and the new bytes bring the length to 4608 + 10 + 3 = 4621.
  expected += std::string(10, '\0') + "END";
  EXPECT_EQ(img.mtype("/TRAMBINA.FAT").output, expected);
  check = img.fsck();
  EXPECT_TRUE(check.ok()) << check.output;
}

TEST_P(FatImages, ReadsWhatMtoolsWrote) {
  FatImage img(GetParam());
  img.mmd("/DOS");
  const std::string content = pattern(50001, 3);
  img.put("/DOS/DATA.BIN", content);
  // Pieces of 333 bytes straddle sector borders at changing places, while 65536 takes the whole
  // file in one call; both must give the same content. The first path is in lower case as well, so
  // it tests the folding on the way to an entry mtools made.
  EXPECT_EQ(img.read("a:\\dos\\data.bin", 333), content);
  EXPECT_EQ(img.read("A:/DOS/DATA.BIN", 65536), content);

  auto& fs = img.services();
  auto h = fs.open("A:\\DOS\\DATA.BIN", platform::OpenAccess::Read);
  ASSERT_TRUE(h.ok());
  std::vector<std::uint8_t> tail(10);
  // Four bytes before the end of 50001 is 49997. The buffer holds ten, so the read returns the
  // four that are left, without an error.
  EXPECT_EQ(fs.seek(h.value, -4, platform::SeekOrigin::End).value, 49997u);
  EXPECT_EQ(fs.read(h.value, tail).value, 4u);
  EXPECT_EQ(std::string(tail.begin(), tail.begin() + 4), content.substr(49997));
  EXPECT_EQ(fs.write(h.value, tail).error, DosError::AccessDenied);  // opened for reading
  fs.close(h.value);
  EXPECT_EQ(fs.read(h.value, tail).error, DosError::InvalidHandle);
  // Three different answers: a missing last name is FileNotFound, a missing directory on the way
  // is PathNotFound, and a directory opened as a file is AccessDenied.
  EXPECT_EQ(fs.open("A:\\DOS\\NONE.BIN", platform::OpenAccess::Read).error, DosError::FileNotFound);
  EXPECT_EQ(fs.open("A:\\NODIR\\DATA.BIN", platform::OpenAccess::Read).error, DosError::PathNotFound);
  EXPECT_EQ(fs.open("A:\\DOS", platform::OpenAccess::Read).error, DosError::AccessDenied);
}

TEST_P(FatImages, DeleteAndAttributesAgreeWithMtools) {
  FatImage img(GetParam());
  img.put("/KEEP.TXT", "keep");
  img.put("/GONE.TXT", pattern(9000, 4));
  img.put("/SYS.DAT", "s");
  img.mattrib("/SYS.DAT", {"+s"});

  auto& fs = img.services();
  EXPECT_EQ(fs.remove("A:\\GONE.TXT"), DosError::None);
  EXPECT_EQ(fs.remove("A:\\GONE.TXT"), DosError::FileNotFound);
  EXPECT_EQ(fs.getAttributes("A:\\SYS.DAT").value & DosAttribute::System, DosAttribute::System);
  EXPECT_EQ(fs.setAttributes("A:\\KEEP.TXT", DosAttribute::ReadOnly | DosAttribute::Hidden),
            DosError::None);
  // The directory bit cannot be given to a file this way. The refusal must also leave the
  // attributes set just before in place, as the mattrib output below confirms.
  EXPECT_EQ(fs.setAttributes("A:\\KEEP.TXT", DosAttribute::Directory), DosError::AccessDenied);
  // Read-only protects the file from every writer.
  EXPECT_EQ(fs.open("A:\\KEEP.TXT", platform::OpenAccess::ReadWrite).error, DosError::AccessDenied);
  // The refusal has to come before anything is truncated; the content is read back as "keep"
  // further down.
  EXPECT_EQ(fs.create("A:\\KEEP.TXT", platform::CreateMode::Truncate).error, DosError::AccessDenied);
  EXPECT_EQ(fs.remove("A:\\KEEP.TXT"), DosError::AccessDenied);

  const std::string listing = img.mdir("/").output;
  EXPECT_EQ(listing.find("GONE"), std::string::npos) << listing;
  EXPECT_NE(listing.find("KEEP"), std::string::npos) << listing;
  const std::string flags = img.mattribShow("/KEEP.TXT").output;
  // The name KEEP.TXT contains neither R nor H, so it cannot supply the match by itself.
  EXPECT_NE(flags.find('R'), std::string::npos) << flags;
  EXPECT_NE(flags.find('H'), std::string::npos) << flags;
  EXPECT_EQ(img.mtype("/KEEP.TXT").output, "keep");
  auto check = img.fsck();
  EXPECT_TRUE(check.ok()) << check.output;
}

// The deleted entries are what the suite recovers: a new file must not take their slot while a
// never-used one is left.
TEST_P(FatImages, NewEntriesSpareDeletedSlots) {
  FatImage img(GetParam());
  img.put("/FIRST.TXT", pattern(3000, 5));
  img.put("/SECOND.TXT", "2");
  img.mdel("/FIRST.TXT");
  img.write("A:\\THIRD.TXT", "3");

  const std::vector<std::uint8_t> v = img.volumeBytes();
  const auto parsed = platform::parseFatBootSector(v, v.size());
  ASSERT_TRUE(parsed.ok());
  const platform::FatGeometry& g = parsed.value;
  // The fixed root, or the first cluster of a FAT32 root.
  const std::uint32_t entries = g.hasFixedRoot() ? g.rootEntries : g.bytesPerCluster() / 32;
  // -1 stands for not found. It also makes the final comparison fail if the new entry is missing,
  // since -1 is not greater than a slot number.
  int deletedSlot = -1, thirdSlot = -1;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = v.data() + std::uint64_t{g.firstRootSector} * g.bytesPerSector + i * 32;
    // Deleting overwrites the first byte of the name with E5h, so the other ten of the eleven
    // characters have to identify the entry: FIRST.TXT is stored as "FIRST   TXT" and leaves "IRST
    // TXT".
    const std::string name(e + 1, e + 11);
    if (e[0] == 0xE5 && name == "IRST   TXT") deletedSlot = static_cast<int>(i);
    if (e[0] == 'T' && name == "HIRD   TXT") thirdSlot = static_cast<int>(i);
  }
  ASSERT_GE(deletedSlot, 0) << "the deleted entry was overwritten";
  EXPECT_GT(thirdSlot, deletedSlot);
  auto check = img.fsck();
  EXPECT_TRUE(check.ok()) << check.output;
}

// The mask adds kinds to the ordinary files and does not select by them: with Hidden, *.TXT still
// finds A.TXT and B.TXT and finds HIDDEN.TXT besides.
TEST_P(FatImages, FindFollowsDosWildcardsAndAttributeRules) {
  FatImage img(GetParam());
  img.put("/README", "r");
  img.put("/A.TXT", "a");
  img.put("/B.TXT", "b");
  img.put("/LONG.DOC", "l");
  img.put("/HIDDEN.TXT", "h");
  img.mattrib("/HIDDEN.TXT", {"+h"});
  img.put("/SYSTEM.SYS", "s");
  img.mattrib("/SYSTEM.SYS", {"+s"});
  img.mmd("/SUB");
  img.put("/SUB/INNER.TXT", "i");
  img.mmd("/SUB/DEEP");

  struct Case {
    const char* pattern;
    std::uint8_t mask;
    std::set<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"A:\\*.*", 0x00, {"README", "A.TXT", "B.TXT", "LONG.DOC"}},
      {"A:\\*.TXT", 0x00, {"A.TXT", "B.TXT"}},
      {"A:\\*.TXT", DosAttribute::Hidden, {"A.TXT", "B.TXT", "HIDDEN.TXT"}},
      {"A:\\?.TXT", 0x00, {"A.TXT", "B.TXT"}},
      {"A:\\*", 0x00, {"README"}},  // no dot: the extension must be blank
      {"A:\\*.*", DosAttribute::Directory, {"README", "A.TXT", "B.TXT", "LONG.DOC", "SUB"}},
      {"A:\\*.*", DosAttribute::AllKinds,
       {"README", "A.TXT", "B.TXT", "LONG.DOC", "HIDDEN.TXT", "SYSTEM.SYS", "SUB"}},
      {"A:\\sub\\*.*", DosAttribute::Directory, {".", "..", "INNER.TXT", "DEEP"}},
      {"A:\\LONG.DOC", 0x00, {"LONG.DOC"}},
      {"A:\\NOTHING.*", DosAttribute::AllKinds, {}},
  };
  auto& fs = img.services();
  for (const Case& c : cases) {
    std::set<std::string> found;
    platform::SearchArea area;
    // The search area carries the position from one call to the next. A pattern without a match
    // fails in findFirst already, so the body does not run and the set stays empty. Being a set,
    // found ignores the order of the entries on disk.
    for (DosError e = fs.findFirst(c.pattern, c.mask, area); e == DosError::None; e = fs.findNext(area))
      found.insert(area.name);
    EXPECT_EQ(found, c.expected) << c.pattern << " mask " << int(c.mask);
  }
  platform::SearchArea area;
  ASSERT_EQ(fs.findFirst("A:\\SUB\\INNER.TXT", 0, area), DosError::None);
  EXPECT_EQ(area.size, 1u);
  // The file was found with mask 0 although its archive bit is set, so that bit does not keep a
  // file out of a search.
  EXPECT_EQ(area.attributes & DosAttribute::Archive, DosAttribute::Archive);
  EXPECT_EQ(fs.findNext(area), DosError::NoMoreFiles);
  EXPECT_EQ(fs.findFirst("A:\\MISSING\\*.*", 0, area), DosError::PathNotFound);
}

// The last argument turns each label into part of the test's name, so labels must be unique and
// consist of letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(
    Volumes, FatImages,
    testing::Values(VolumeKind{"Fat12Floppy", 1440, {}, false},
                    VolumeKind{"Fat16Volume", 20480, {"-F", "16"}, false},
                    VolumeKind{"Fat16Partition", 40960, {"-F", "16"}, true},
                    VolumeKind{"Fat32Volume", 66000, {"-F", "32"}, false},
                    VolumeKind{"Fat32Partition", 66000, {"-F", "32"}, true, 0x0C}),
    [](const auto& info) { return std::string(info.param.label); });

// Directory and volume limits, on a small FAT12 volume: a root of 16 entries and 512-byte
// clusters (16 entries a cluster in a subdirectory).
TEST(FatLimits, FullRootRefusesFullSubdirectoryGrowsFullVolumeWritesShort) {
  if (!fattools::available("mkfs.fat") || !fattools::available("fsck.fat")) GTEST_SKIP();
  // The options fix the numbers used below: 16 root entries, one sector a cluster, and a label
  // that itself occupies a root entry.
  FatImage img({"Small", 200, {"-F", "12", "-r", "16", "-s", "1", "-n", "LABEL"}, false});
  img.mmd("/SUB");
  auto& fs = img.services();
  platform::SearchArea area;
  ASSERT_EQ(fs.findFirst("A:\\*.*", DosAttribute::VolumeLabel, area), DosError::None);
  EXPECT_EQ(area.name, "LABEL");

  // The label and SUB take two root slots.
  for (int i = 0; i < 14; ++i) {
    auto h = fs.create("A:\\F" + std::to_string(i) + ".TXT", platform::CreateMode::NewOnly);
    ASSERT_TRUE(h.ok()) << i;
    fs.close(h.value);
  }
  // The fixed root cannot grow, so a new name is refused once 2 + 14 = 16 slots are taken. An
  // existing name gets FileExists even then: the name is looked for before a slot is.
  EXPECT_EQ(fs.create("A:\\ONEMORE.TXT", platform::CreateMode::NewOnly).error, DosError::AccessDenied);
  EXPECT_EQ(fs.create("A:\\F0.TXT", platform::CreateMode::NewOnly).error, DosError::FileExists);
  // In a full root a deleted slot is the last resort.
  ASSERT_EQ(fs.remove("A:\\F3.TXT"), DosError::None);
  auto reuse = fs.create("A:\\ONEMORE.TXT", platform::CreateMode::NewOnly);
  ASSERT_TRUE(reuse.ok());
  fs.close(reuse.value);

  // With "." and ".." the 40 files need 42 entries, so the subdirectory has to grow from one
  // cluster to three, which hold 48.
  for (int i = 0; i < 40; ++i) img.write("A:\\SUB\\G" + std::to_string(i) + ".TXT", std::to_string(i));
  const std::string listing = img.mdir("/SUB").output;
  EXPECT_NE(listing.find("G39"), std::string::npos) << listing;
  EXPECT_EQ(img.mtype("/SUB/G39.TXT").output, "39");
  auto check = img.fsck();
  ASSERT_TRUE(check.ok()) << check.output;

  // Fill the volume: the write stops at the last free cluster and says how much it wrote.
  auto& fs2 = img.services();
  // The services are fetched again because the looks from outside closed the earlier ones.
  auto free = fs2.freeSpace('A');
  ASSERT_TRUE(free.ok());
  // Taken before FULL.BIN exists, and still right afterwards: its entry fits in the subdirectory's
  // last cluster and an empty file takes no cluster. So the write below can use exactly this many
  // bytes.
  const std::uint32_t room = free.value.freeBytes();
  auto h = fs2.create("A:\\SUB\\FULL.BIN", platform::CreateMode::NewOnly);
  ASSERT_TRUE(h.ok());
  const std::string big = pattern(room + 5000, 9);
  auto n = fs2.write(h.value, bytesOf(big));
  ASSERT_TRUE(n.ok());
  // A full volume is no error to the caller: the call succeeds with a smaller count, and with 0
  // once nothing is left.
  EXPECT_EQ(n.value, room);
  EXPECT_EQ(fs2.write(h.value, bytesOf("more")).value, 0u);
  EXPECT_EQ(fs2.freeSpace('A').value.freeClusters, 0u);
  // This works with no free cluster: the entry is the 44th of the 48 the directory has room for,
  // and an empty file needs no data.
  EXPECT_EQ(fs2.create("A:\\SUB\\G40.TXT", platform::CreateMode::NewOnly).ok(), true);  // a free slot
  fs2.close(h.value);
  EXPECT_EQ(img.mtype("/SUB/FULL.BIN").output, big.substr(0, room));
  check = img.fsck();
  EXPECT_TRUE(check.ok()) << check.output;
}

// ---- FAT32 ----

std::uint32_t get32(std::span<const std::uint8_t> v, std::size_t at) {
  // The top byte is widened before the shift, because a byte of 80h or more shifted by 24 would
  // not fit in a signed int.
  return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | std::uint32_t{v[at + 3]} << 24;
}
void put32(std::span<std::uint8_t> v, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put16(std::span<std::uint8_t> v, std::size_t at, std::uint16_t value) {
  v[at] = static_cast<std::uint8_t>(value);
  v[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// mkfs.fat's FAT32 of 66,000 KB: 512-byte sectors and clusters (16 entries a directory cluster),
// 32 reserved sectors with the FS information sector at 1 and the backup boot sector at 6.
class Fat32 : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mtype", "mdir"})
      if (!fattools::available(tool)) GTEST_SKIP() << tool << " missing";
  }
  static VolumeKind kind() { return {"Fat32", 66000, {"-F", "32"}, false}; }
  // Goes through the production parser, so the tests address sectors by the same geometry as the
  // volume code.
  static platform::FatGeometry geometry(const std::vector<std::uint8_t>& v) {
    auto parsed = platform::parseFatBootSector(v, v.size());
    EXPECT_TRUE(parsed.ok());
    return parsed.value;
  }
  // Copies count from 0. The top four bits of a FAT32 entry are reserved and masked off. With 32
  // reserved sectors, cluster 2 in copy 0 is at byte 32 * 512 + 4 * 2 = 16392.
  static std::uint32_t fatEntry(const std::vector<std::uint8_t>& v, const platform::FatGeometry& g,
                                std::uint32_t copy, std::uint32_t cluster) {
    return get32(v, (g.reservedSectors + copy * g.sectorsPerFat) * g.bytesPerSector + 4 * cluster) & 0x0FFFFFFF;
  }
};

TEST_F(Fat32, BootSectorFieldsAndRefusals) {
  FatImage img(kind());
  const std::vector<std::uint8_t> v = img.volumeBytes();
  const platform::FatGeometry g = geometry(v);
  EXPECT_EQ(g.kind, platform::FatWidth::Fat32);
  EXPECT_EQ(g.rootCluster, 2u);
  EXPECT_EQ(g.rootEntries, 0u);
  EXPECT_EQ(g.firstRootSector, g.firstDataSector);
  EXPECT_EQ(g.fsInfoSector, 1u);
  EXPECT_TRUE(g.mirrored);
  EXPECT_GE(g.clusterCount, 65525u);

  // Each case overwrites one little-endian field of a good boot sector: at is its byte offset and
  // width its size in bits.
  struct Case {
    const char* what;
    std::size_t at;
    int width;  // 8, 16 or 32
    std::uint32_t value;
    bool accepted;
  };
  // The limits come from the parsed geometry, so the root cluster cases sit exactly on the border:
  // the last cluster is accepted and the one after it refused.
  const Case cases[] = {
      {"root cluster 0", 44, 32, 0, false},
      {"root cluster 1", 44, 32, 1, false},
      {"root cluster past the last", 44, 32, g.lastCluster() + 1, false},
      {"root cluster the last", 44, 32, g.lastCluster(), true},
      {"sectors per FAT 0", 36, 32, 0, false},
      {"sectors per FAT FFFFFFFFh", 36, 32, 0xFFFFFFFF, false},
      {"a fixed root on FAT32", 17, 16, 512, false},
      {"a 16-bit FAT size on FAT32", 22, 16, 100, false},
      {"2^28 clusters", 32, 32, g.firstDataSector + (1u << 28), false},
      // FAT32's own fields decide a count in FAT16's range, as Linux reads it; a FAT12 count does not.
      {"a FAT16 count of clusters with FAT32's fields", 32, 32, g.firstDataSector + 60000 * g.sectorsPerCluster, true},
      {"a FAT12 count of clusters, and no fixed root", 32, 32, g.firstDataSector + 4000 * g.sectorsPerCluster, false},
      {"copy 2 alone active", 40, 16, 0x81, true},
      {"copy 3 alone active of two", 40, 16, 0x82, false},
      {"FS information sector inside the FAT", 48, 16, 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that a refusal comes from that one field and not from an
    // earlier change.
    std::vector<std::uint8_t> sector(v.begin(), v.begin() + 512);
    for (int i = 0; i < c.width / 8; ++i) sector[c.at + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
    // The stated device size of 2^42 bytes is more than any 32-bit count of 512-byte sectors can
    // reach (2^41), so no case is refused merely for not fitting on the device.
    const auto parsed = platform::parseFatBootSector(sector, std::uint64_t{1} << 42);
    EXPECT_EQ(parsed.ok(), c.accepted);
    // In this field bit 7 turns mirroring off and the low four bits name the active copy, counted
    // from 0. 81h therefore means copy 1, the second, and 82h a third that does not exist.
    if (parsed.ok() && c.at == 40) {
      EXPECT_FALSE(parsed.value.mirrored);
      EXPECT_EQ(parsed.value.activeFat, 1u);
    }
    if (parsed.ok() && c.at == 32) {
      EXPECT_EQ(parsed.value.kind, platform::FatWidth::Fat32);
    }
    // Sector 40 lies past the 32 reserved sectors. The volume is still accepted, but without an
    // information sector, since following the field would mean updating a count in the middle of
    // the FAT; 0 can stand for none because sector 0 is the boot sector.
    if (parsed.ok() && c.at == 48) {
      EXPECT_EQ(parsed.value.fsInfoSector, 0u) << "taken as none";
    }
  }

  // A FAT16 boot sector whose 16-bit FAT size is 0 is refused, not read with FAT32's field.
  FatImage fat16({"Fat16", 20480, {"-F", "16"}, false});
  std::vector<std::uint8_t> sector = fat16.volumeBytes();
  sector.resize(512);
  // The unchanged sector has to parse first, so that the refusal after the edit can be put down to
  // the one field.
  ASSERT_TRUE(platform::parseFatBootSector(sector, std::uint64_t{1} << 42).ok());
  put16(sector, 22, 0);
  EXPECT_FALSE(platform::parseFatBootSector(sector, std::uint64_t{1} << 42).ok());
}

// Files in a root that grows past its first cluster and in a subdirectory; fsck.fat, which also
// checks the FS information sector's free count and compares the FAT copies, after each change.
TEST_F(Fat32, RootGrowsAndTheFreeCountStaysRight) {
  FatImage img(kind());
  // Sectors 6 and 7, the backup boot sector and the information sector copy behind it, compared at
  // the end with their state before any file was written.
  const auto backupSectors = [&img] {
    const auto v = img.volumeBytes();
    return std::vector<std::uint8_t>(v.begin() + 6 * 512, v.begin() + 8 * 512);
  };
  const auto backup = backupSectors();
  img.mmd("/SUB");
  // Together with SUB the root holds 41 entries, at 16 a cluster three clusters. Sizes and seeds
  // differ from file to file, so content that ended up under the wrong name is noticed.
  for (int i = 0; i < 40; ++i) img.write("A:\\F" + std::to_string(i) + ".TXT", pattern(700 + i, i));
  img.write("A:\\SUB\\BIG.BIN", pattern(300000, 7));
  EXPECT_EQ(img.mtype("/F39.TXT").output, pattern(739, 39));
  EXPECT_EQ(img.mtype("/SUB/BIG.BIN").output, pattern(300000, 7));
  EXPECT_NE(img.mdir("/").output.find("F39"), std::string::npos);
  auto check = img.fsck();
  ASSERT_TRUE(check.ok()) << check.output;

  std::vector<std::uint8_t> v = img.volumeBytes();
  const platform::FatGeometry g = geometry(v);
  EXPECT_TRUE(platform::FatCodec(g.kind).isEndOfChain(fatEntry(v, g, 0, g.rootCluster)) == false)
      << "the root has more than one cluster";
  auto free = img.services().freeSpace('A');
  ASSERT_TRUE(free.ok());
  // The information sector is sector 1 and holds its free count at byte 488. It must equal what
  // the services themselves report.
  EXPECT_EQ(get32(img.volumeBytes(), 512 + 488), free.value.freeClusters);

  auto& fs = img.services();
  // Every other file goes, which frees clusters scattered between those still in use. Cutting
  // BIG.BIN then gives back all but one of its 586 clusters, and the stored count has to follow
  // both.
  for (int i = 0; i < 40; i += 2) ASSERT_EQ(fs.remove("A:\\F" + std::to_string(i) + ".TXT"), DosError::None);
  img.write("A:\\SUB\\BIG.BIN", "short");
  EXPECT_EQ(img.mtype("/SUB/BIG.BIN").output, "short");
  EXPECT_EQ(img.mtype("/F1.TXT").output, pattern(701, 1));
  check = img.fsck();
  EXPECT_TRUE(check.ok()) << check.output;
  EXPECT_EQ(backupSectors(), backup) << "the backup boot sector and its FS information copy stay";
}

// An FS information sector that cannot be read: its count cannot follow the change, so the write
// that took clusters is reported failed, not as done with a count that is wrong.
TEST_F(Fat32, AnUnreadableFsInformationSectorFailsTheWrite) {
  FatImage img(kind());
  std::vector<std::uint8_t> bytes = img.volumeBytes();
  // Here the volume code runs directly on a device in memory, without drives or services, because
  // the test needs a device whose transfers can be made to fail.
  platform::MemoryDevice device(bytes);
  platform::FatVolume volume(device, geometry(bytes));
  platform::DosName name{};
  ASSERT_TRUE(platform::foldDosName("NEW.TXT", false, name));
  auto created = volume.create({}, name, platform::CreateMode::NewOnly, 0, platform::makeDosTimestamp(2025, 1, 1, 12, 0, 0));
  ASSERT_TRUE(created.ok());
  // Set only after the create, so that the file exists and the failure meets the write alone. The
  // range is sector 1, and only reads of it fail.
  device.setTransferHook(platform::MemoryDevice::failRange(platform::TransferKind::Read, 512, 512));
  const std::string data(5000, 'n');
  auto written = volume.write(created.value, 0, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                              platform::makeDosTimestamp(2025, 1, 1, 12, 0, 0));
  EXPECT_FALSE(written.ok());
}

// A free count known, unknown or beyond the volume; a hint beyond the volume.
TEST_F(Fat32, TheFsInformationSectorIsKeptOrMarkedUnknown) {
  struct Case {
    const char* what;
    std::uint32_t count;  // 0: leave mkfs.fat's
    std::uint32_t hint;   // 0: leave mkfs.fat's
    bool countKnownAfter;
  };
  const Case cases[] = {
      {"as mkfs.fat wrote it", 0, 0, true},
      {"count unknown", 0xFFFFFFFF, 0, false},
      {"count beyond the volume", 0x7FFFFFFF, 0, false},
      {"hint beyond the volume", 0, 0x7FFFFFFF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FatImage img(kind());
    img.patch([&](std::span<std::uint8_t> v) {
      // Byte 488 of the information sector is the free count and byte 492 the hint where to look
      // for the next free cluster.
      if (c.count) put32(v, 512 + 488, c.count);
      if (c.hint) put32(v, 512 + 492, c.hint);
    });
    img.write("A:\\NEW.BIN", pattern(5000, 1));
    const std::uint32_t free = img.services().freeSpace('A').value.freeClusters;
    const auto v = img.volumeBytes();
    const platform::FatGeometry g = geometry(v);
    // A count that was unknown or impossible is not adjusted by the clusters taken, since the
    // result would be as wrong as before; it ends as FFFFFFFFh, the mark for unknown.
    EXPECT_EQ(get32(v, 512 + 488), c.countKnownAfter ? free : 0xFFFFFFFF);
    // The hint is checked in every case: even one that pointed past the volume must have been
    // replaced by a cluster that exists, numbered from 2 on.
    const std::uint32_t hint = get32(v, 512 + 492);
    EXPECT_TRUE(hint >= 2 && hint <= g.lastCluster()) << hint;
    EXPECT_EQ(img.mtype("/NEW.BIN").output, pattern(5000, 1));
    auto check = img.fsck();
    EXPECT_TRUE(check.ok()) << check.output;
  }
}

// With one copy active, only that copy is read and written.
TEST_F(Fat32, OneActiveCopyIsTheOnlyOneWritten) {
  FatImage img(kind());
  // Mirroring off, copy 1 alone active. Both copies are still equal at this point, so any
  // difference later comes from the write.
  img.patch([](std::span<std::uint8_t> v) { put16(v, 40, 0x81); });
  img.write("A:\\NEW.BIN", pattern(2000, 3));
  EXPECT_EQ(img.read("A:\\NEW.BIN", 512), pattern(2000, 3));
  const auto v = img.volumeBytes();
  const platform::FatGeometry g = geometry(v);
  const std::uint32_t bytes = g.sectorsPerFat * g.bytesPerSector;
  const auto copy = [&](std::uint32_t k) {
    const auto* first = v.data() + (g.reservedSectors + k * g.sectorsPerFat) * g.bytesPerSector;
    return std::vector<std::uint8_t>(first, first + bytes);
  };
  EXPECT_NE(copy(0), copy(1));
  const std::uint8_t* entry = v.data() + std::uint64_t{g.firstRootSector} * g.bytesPerSector;
  ASSERT_EQ(std::string(entry, entry + 11), "NEW     BIN");
  // FAT32 splits the first cluster of a file: the low half is at byte 26 of the entry, the high
  // half at byte 20.
  const std::uint32_t start = entry[26] | entry[27] << 8 | (entry[20] | entry[21] << 8) << 16;
  EXPECT_EQ(fatEntry(v, g, 0, start), 0u) << "the inactive copy stays as it was";
  EXPECT_NE(fatEntry(v, g, 1, start), 0u);
}

// A root whose chain loops onto itself: lookups and creates end, the root does not grow, and
// the loop is left for the checker.
TEST_F(Fat32, ARootThatLoopsIsWalkedBoundedAndNotGrown) {
  FatImage img(kind());
  const platform::FatGeometry g = geometry(img.volumeBytes());
  img.patch([&](std::span<std::uint8_t> v) {
    // Makes the root's first cluster its own successor, in the first copy of the FAT. Following
    // the chain then returns to the same 16 entries without ever meeting an end mark.
    put32(v, g.reservedSectors * g.bytesPerSector + 4 * g.rootCluster, g.rootCluster);
  });
  auto& fs = img.services();
  int created = 0;
  for (int i = 0; i < 20; ++i) {
    auto h = fs.create("A:\\F" + std::to_string(i) + ".TXT", platform::CreateMode::NewOnly);
    if (!h.ok()) {
      EXPECT_EQ(h.error, DosError::AccessDenied);
      break;
    }
    fs.close(h.value);
    ++created;
  }
  // The one cluster the root really has holds 16 entries, so the 17th of the 20 attempts is
  // refused. Growing would mean rewriting the link that closes the loop.
  EXPECT_EQ(created, 16);
  platform::SearchArea area;
  int found = 0;
  for (DosError e = fs.findFirst("A:\\*.*", DosAttribute::AllKinds, area); e == DosError::None;
       e = fs.findNext(area))
    ++found;
  EXPECT_EQ(found, 16) << "each entry once, not once a lap";
  // A name that is not there is the hard case for a loop: no match stops the walk, so the bound on
  // it has to.
  EXPECT_EQ(fs.open("A:\\NONE.TXT", platform::OpenAccess::Read).error, DosError::FileNotFound);
  EXPECT_EQ(fatEntry(img.volumeBytes(), g, 0, g.rootCluster), g.rootCluster);
}

}  // namespace
