// F8: the drive information table.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/fat_tools.h"
#include "tests/support/volume_builder.h"
#include "tests/trambin_screens/screen_rig.h"
#include "trambin/drive_information.h"

namespace {

using screenrig::drive;
using screenrig::Rig;

// Checks the F8 table by drawing it into a rig's in-memory screen and comparing fixed rows and
// columns with figures worked out from the boot sector. Each test builds one or more disk images,
// creates a Rig on them, normally calls list() to open the drive, and then has show() run the
// screen on a given directory sector and path. The name "none" matches no entry, so list() serves
// there only for its side effect. Leaving list() out is how the failure box is provoked. SetUp
// makes an empty 1.44 MB diskette that several tests share.
class DriveInformation : public testing::Test {
 protected:
  void SetUp() override {
    if (!fattools::available("mkfs.fat")) GTEST_SKIP() << "dosfstools missing";
    // The 1.44 MB diskette: 2,880 sectors, 1 per cluster, 2 FATs of 9, 224 root entries.
    floppy = screenrig::makeImage(dir, "a.img", 1440, {"-F", "12", "-r", "224", "-f", "2"});
  }

  void show(Rig& r, std::int32_t sector, const std::string& path = "A:") {
    trambin::PathText p;
    p.assign(std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()));
    trambin::driveInformationScreen(*r.program, sector, p);
  }

  fattools::TempDir dir;
  std::filesystem::path floppy;
};

TEST_F(DriveInformation, FloppyRootShowsEveryRowEndingInColumn72) {
  Rig r({drive('A', floppy)}, 'A');
  ASSERT_TRUE(r.list('A', "A:", 0, "none") == std::nullopt);  // opens the drive
  show(r, 19);
  struct Row {
    int row;
    std::string label, value;
    int width;
  };
  // The figures follow from the layout: the root starts at 1 + 2 × 9 = 19 and takes 224 × 32 / 512
  // = 14 sectors, so data starts at 33. Row 9 takes one sector off before dividing, (2880 - 33 -
  // 1) / 1 = 2846, while row 20 counts all 2847 data sectors, × 512 = 1457664. The volume is
  // empty, so row 21 equals row 20.
  const Row rows[] = {
      {5, "DOS-Versionsnummer:", "5.00", 4},
      {6, "Anzahl der Bytes pro Sektor:", "512", 6},
      {7, "Anzahl der Sektoren pro Belegungseinheit:", "1", 2},
      {8, "Gesamtzahl der Sektoren:", "2880", 8},
      {9, "Gesamtzahl der Belegungseinheiten:", "2846", 7},
      {10, "Anzahl der Dateibelegungstabellen:", "2", 2},
      {11, "Anzahl Bits pro Eintrag in der Dateibelegungstabelle:", "12", 2},
      {12, "Anzahl der Sektoren pro Dateibelegungstabelle:", "9", 4},
      {13, "Anzahl der Byte pro Dateibelegungstabelle:", "4608", 8},
      {14, "Anzahl der reservierten Sektoren:", "1", 4},
      {15, "Startsektor des Stammverzeichnisses:", "19", 5},
      {16, "Mögliche Anzahl Einträge im Stammverzeichnis:", "224", 5},
      {17, "Startsektor des Datenbereichs:", "33", 5},
      {18, "Startsektor dieses Verzeichnisses:", "19", 8},
      {19, "Startbelegungseinheit dieses Verzeichnisses:", "Stammverzeichnis", 16},
      {20, "Speichervermögen des Laufwerks in Byte:", "1457664", 10},
      {21, "Freier Speicherplatz im Laufwerk in Byte:", "1457664", 10},
  };
  for (const auto& row : rows) {
    const std::string shown = r.row(row.row, 8, 72);
    // Compared as a prefix, since the value shares the row. Both sides are UTF-8, so the length in
    // bytes fits labels with umlauts too.
    EXPECT_EQ(shown.substr(0, row.label.size()), row.label) << "row " << row.row;
    // The field is read over its full width, so a leftover character in its padding fails as well
    // as a wrong value. Counting bytes as columns works because the values are plain ASCII.
    EXPECT_EQ(r.row(row.row, 73 - row.width, 72),
              std::string(static_cast<std::size_t>(row.width) - row.value.size(), ' ') + row.value)
        << "row " << row.row;
  }
  std::string doubleLines;
  // Columns 5 to 78 are 74 cells. The line character takes several bytes in UTF-8, so the string
  // is built by appending instead of with a fill count.
  for (int i = 0; i < 74; ++i) doubleLines += "═";
  EXPECT_EQ(r.row(3, 5, 78), doubleLines);
  EXPECT_EQ(r.video.attribute(9, 72), 0x1E);
  EXPECT_TRUE(r.tones().empty());
}

TEST_F(DriveInformation, SubdirectoryClusterAndTwoDigitMinorVersions) {
  struct Case {
    platform::DosVersion version;
    const char* shown;
  };
  // The minor version is padded to two digits: 3 must show as "3.03", which keeps it apart from
  // 30, shown as "3.30".
  const Case cases[] = {{{3, 30}, "3.30"}, {{3, 3}, "3.03"}, {{4, 0}, "4.00"}};
  for (const auto& c : cases) {
    Rig r({drive('A', floppy)}, 'A', c.version);
    r.list('A', "A:", 0, "none");
    // The diskette holds no SUB directory; the start cluster on row 19 is derived from the sector
    // passed in.
    show(r, 49, "A:\\SUB");
    EXPECT_EQ(r.row(5, 69, 72), c.shown);
    EXPECT_EQ(r.row(18, 65, 72), "      49");
    EXPECT_EQ(r.row(19, 65, 72), "      18");  // (49 - 33) div 1 + 2
  }
}

TEST_F(DriveInformation, HardDiskRootAndTheClusterCountBeforeDivision) {
  // 16 sectors per cluster, 512 root entries: still "Stammverzeichnis" for the root.
  const auto hd = screenrig::makeImage(dir, "c.img", 32768, {"-F", "16", "-s", "16", "-r", "512"});
  Rig r({drive('C', hd)});
  r.list('C', "C:", 0, "none");
  std::int32_t root = 0;
  {
    const auto bytes = fattools::readFile(hd);
    const std::int32_t reserved = bytes[14] | bytes[15] << 8, perFat = bytes[22] | bytes[23] << 8;
    root = reserved + bytes[16] * perFat;
    // The conditional binds more loosely than | and <<, so the whole 16-bit total is tested. When
    // it is zero, the total is in the field at offset 32, of which three bytes are ample for 32
    // MB.
    const std::int32_t total = bytes[19] | bytes[20] << 8 ? bytes[19] | bytes[20] << 8
                                                          : bytes[32] | bytes[33] << 8 | bytes[34] << 16;
    // 512 root entries of 32 bytes fill 32 sectors.
    const std::int32_t data = root + 32;
    show(r, root, "C:");
    EXPECT_EQ(r.row(19, 57, 72), "Stammverzeichnis");
    // One sector comes off before the division: 64 data sectors would give 63 / 16 = 3, and 65
    // would give 4. stoi skips the padding blanks.
    EXPECT_EQ(std::stoi(r.row(9, 66, 72)), (total - data - 1) / 16);
    EXPECT_EQ(std::stoi(r.row(20, 63, 72)), (total - data) * 512);
  }
}

// FAT32: 32 bits an entry, the 32-bit FAT size, the root's first sector from its cluster and no
// fixed number of root entries; on a 60 GB card the figures too wide for their fields in the
// compact form of the listings (whole units of 1,024, rounded down).
TEST_F(DriveInformation, Fat32FiguresAndTheCompactFormOfWideOnes) {
  // The text must not be longer than width: the subtraction is unsigned and would wrap to a huge
  // count.
  auto right = [](const std::string& s, std::size_t width) { return std::string(width - s.size(), ' ') + s; };
  auto kilo = [](std::uint64_t n) { return std::to_string(n / 1024) + "K"; };
  struct Case {
    const char* what;
    std::uint32_t sizeKb;
    std::vector<std::string> options;
    bool wide;  // the sector total, the FAT size and the capacity beyond their fields
  };
  const Case cases[] = {
      {"66 MB", 66000, {"-F", "32", "-n", "CARD"}, false},
      {"60 GB, 32 KB clusters", 62914560, {"-F", "32", "-s", "64"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto image = screenrig::makeImage(dir, "card.img", c.sizeKb, c.options);
    // Only the boot sector is read, because the larger image is 60 GB.
    std::array<std::uint8_t, 512> b{};
    std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(b.data()), b.size());
    // The top byte is widened before the shift, since a value of 80h or more shifted by 24 would
    // not fit a signed int.
    auto at32 = [&](int i) { return std::uint32_t{b[i]} | b[i + 1] << 8 | b[i + 2] << 16 | std::uint32_t{b[i + 3]} << 24; };
    const std::uint32_t reserved = b[14] | b[15] << 8, total = at32(32), perFat = at32(36), spc = b[13];
    const std::uint32_t root = reserved + 2 * perFat;  // cluster 2, the first of the data area
    // Widened before multiplying: about 125 million sectors × 512 exceeds 32 bits.
    const std::uint64_t capacity = std::uint64_t{total - root} * 512;
    // The limits are the largest numbers that fit 8, 4 and 10 columns. A wide case must exceed all
    // three, because rows 8, 12 and 20 then expect the compact form.
    ASSERT_EQ(c.wide, total > 99999999u && perFat > 9999u && capacity > 9999999999u);
    Rig r({drive('C', image)});
    ASSERT_TRUE(r.list('C', "C:", 0, "none") == std::nullopt);
    show(r, static_cast<std::int32_t>(root), "C:");
    EXPECT_EQ(r.row(8, 65, 72), right(c.wide ? kilo(total) : std::to_string(total), 8));
    EXPECT_EQ(r.row(9, 66, 72), right(std::to_string((total - root - 1) / spc), 7));
    EXPECT_EQ(r.row(11, 71, 72), "32");
    EXPECT_EQ(r.row(12, 69, 72), right(c.wide ? kilo(perFat) : std::to_string(perFat), 4));
    EXPECT_EQ(r.row(15, 68, 72), right(std::to_string(root), 5));
    EXPECT_EQ(r.row(16, 68, 72), "    0");
    // Same sector as row 15, since a FAT32 root lies inside the data area.
    EXPECT_EQ(r.row(17, 68, 72), right(std::to_string(root), 5));
    EXPECT_EQ(r.row(19, 65, 72), "       2") << "the root's cluster";
    EXPECT_EQ(r.row(20, 63, 72), right(c.wide ? kilo(capacity) : std::to_string(capacity), 10));
    // The boot sector's label in FAT32's own place, the root's label entry in its chain.
    EXPECT_EQ(r.row(22, 55, 72), c.wide ? "NO NAME / (keiner)" : "       CARD / CARD");
  }
}

// Row 22: the boot sector's label and the root's label entry, each as the volume holds it.
TEST_F(DriveInformation, LabelsOfTheBootSectorAndTheRootOnALineOfTheirOwn) {
  // The root's label comes after a long-name entry and a deleted label, which carry the label bit
  // too; the boot sector says another name.
  volumebuilder::VolumeBuilder v(volumebuilder::Layout::floppy1440());
  v.put8(38, 0x29);
  // The label field is 11 bytes, padded with blanks.
  for (int i = 0; i < 11; ++i) v.put8(43 + i, static_cast<std::uint8_t>("BOOTNAME   "[i]));
  volumebuilder::Entry longName;
  longName.attribute = 0x0F;
  v.rootEntry(0, longName);
  volumebuilder::Entry oldLabel{"OLD", 0x08};
  v.rootEntry(1, volumebuilder::deleted(oldLabel));
  v.rootEntry(2, volumebuilder::Entry{"ROOTNAME", 0x08});
  const auto built = dir / "built.img";
  // The temporary stream closes at the end of this statement, so the image is complete before a
  // Rig opens it.
  std::ofstream(built, std::ios::binary).write(reinterpret_cast<const char*>(v.bytes().data()),
                                               static_cast<std::streamsize>(v.bytes().size()));
  const auto named = screenrig::makeImage(dir, "named.img", 1440, {"-F", "12", "-n", "DATEN"});

  struct Case {
    std::filesystem::path image;
    std::string shown;
  };
  const Case cases[] = {
      {floppy, "NO NAME / (keiner)"},  // mkfs.fat names no root label without -n
      {named, "DATEN / DATEN"},
      {built, "BOOTNAME / ROOTNAME"},
  };
  for (const Case& c : cases) {
    Rig r({drive('A', c.image)}, 'A');
    ASSERT_TRUE(r.list('A', "A:", 0, "none") == std::nullopt);
    show(r, 19);
    const std::string label = "Datenträgername Bootsektor/Stammverz.:";
    const auto width = static_cast<int>(c.shown.size());
    EXPECT_EQ(r.row(22, 8, 45), label) << c.shown;
    // 27 columns lie between the label's end and column 72. "NO NAME / (keiner)" takes 18, leaving
    // 9 blanks in columns 46 to 54.
    EXPECT_EQ(r.row(22, 46, 72 - width), std::string(static_cast<std::size_t>(27 - width), ' ')) << c.shown;
    EXPECT_EQ(r.row(22, 73 - width, 72), c.shown);
  }
}

TEST_F(DriveInformation, ClosedDriveShowsTheFailureBoxAndNoTable) {
  Rig r({drive('A', floppy)}, 'A');
  // No list() call came first, so the drive is not open.
  show(r, 19);
  EXPECT_EQ(r.row(11, 19, 62), "│      Die Übergabe der Werte aus dem      │");
  EXPECT_EQ(r.row(13, 24, 56), "Biosparameterblock ist mißlungen!");
  // These 19 columns are where the table's first label, "DOS-Versionsnummer:", would stand.
  EXPECT_EQ(r.row(5, 8, 26), std::string(19, ' '));
  EXPECT_EQ(r.tones(), (std::vector<platform::ToneRecord>{{880, 5}}));
  EXPECT_EQ(r.clock.totalWaited(), 5 + 54);
}

}  // namespace

// Every FAT partition of a whole disk is a drive: F8 names which one, and a volume image none.
TEST_F(DriveInformation, APartitionOfAWholeDiskShowsItsNumber) {
  if (!fattools::available("sfdisk")) GTEST_SKIP() << "sfdisk missing";
  const auto disk = dir / "disk.img";
  fattools::makeSparseFile(disk, 24ull << 20);
  ASSERT_TRUE(fattools::sfdisk(disk, "label: dos\nstart=2048, size=16384, type=6\nstart=18432, size=16384, type=6\n").ok());
  // Each partition has 16384 sectors, which is 8192 KB.
  for (std::uint64_t start : {2048u, 18432u}) ASSERT_TRUE(fattools::mkfsPartition(disk, start, 8192, {"-F", "12"}).ok());
  {
    // Only C is mapped, to the whole disk; its second partition is reached as D.
    Rig r({drive('C', disk)}, 'D');
    r.list('D', "D:", 0, "none");
    show(r, 0, "D:");
    // 27 bytes for 26 characters, as the umlaut takes two.
    EXPECT_EQ(r.row(4, 8, 72).substr(0, 27), "Partition des Datenträgers");
    EXPECT_EQ(r.row(4, 70, 72), "  2");
  }
  Rig floppyOnly({drive('A', floppy)}, 'A');
  floppyOnly.list('A', "A:", 0, "none");
  show(floppyOnly, 19);
  EXPECT_EQ(floppyOnly.row(4, 8, 72), std::string(65, ' '));
}
