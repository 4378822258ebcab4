// MELDON on the backup of a FAT32 drive: the entry width from the drive's boot sector, the grid
// of five 28-bit entries a row, corrections that keep the top four bits; and the size rule with
// a word on the message line where the drive has no boot sector to read.

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/meldon_rig.h"

namespace meldontest {
namespace {

bool fatToolsMissing() {
  return !fattools::available("mkfs.fat") || !fattools::available("mcopy") ||
         !fattools::available("fsck.fat");
}

#define SKIP_WITHOUT_FAT_TOOLS() \
  if (fatToolsMissing()) GTEST_SKIP() << "mkfs.fat, fsck.fat or mtools missing"

const std::string backupPath = "/TRAMBINC.FAT";

std::uint32_t raw32(const std::vector<std::uint8_t>& table, std::uint32_t k) {
  return table[4 * k] | table[4 * k + 1] << 8 | table[4 * k + 2] << 16 |
         std::uint32_t{table[4 * k + 3]} << 24;
}

void setRaw32(std::vector<std::uint8_t>& table, std::uint32_t k, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) table[4 * k + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

using TableEdit = std::function<void(std::vector<std::uint8_t>&)>;

// A 34 MB FAT32 volume (512-byte clusters, a FAT of 267,776 bytes) on drive letter: the root in
// cluster 2, DATA.BIN in clusters 3 to 5, and as TRAMBIN<letter>.FAT its FAT copy 1 from before
// the backup was written, changed by edit.
std::vector<std::uint8_t> putFat32Backup(MeldonRig& rig, char letter, const TableEdit& edit = {}) {
  rig.format(letter, 34000, {"-F", "32", "-s", "1"});
  rig.putFile(letter, "/DATA.BIN", std::vector<std::uint8_t>(1536, 'd'));
  auto table = rig.fatCopy(letter);
  EXPECT_EQ(table.size(), 267776u);
  if (edit) edit(table);
  rig.putFile(letter, std::string("/TRAMBIN") + letter + ".FAT", table);
  return table;
}

// The same on C, MELDON started there.
std::vector<std::uint8_t> startOnFat32(MeldonRig& rig, const TableEdit& edit = {}) {
  auto table = putFat32Backup(rig, 'C', edit);
  rig.load('C');
  return table;
}

TEST(MeldonFat32, TheGridShowsFiveTwentyEightBitEntriesARow) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  startOnFat32(rig, [](std::vector<std::uint8_t>& table) {
    setRaw32(table, 7, 0xFFFFFFF7);   // bad, with top bits that are not the entry's
    setRaw32(table, 8, 0x0FFFFFF0);   // reserved
    setRaw32(table, 12, 0xA0000000);  // free, with top bits
  });
  rig.check([&] {
    EXPECT_EQ(rig.video.cursorRow(), 4);
    EXPECT_EQ(rig.video.cursorColumn(), 36);  // on entry 2, the root's cluster
  });
  rig.type("{End}");
  rig.check([&] {
    // 267,776 bytes: 13,389 records, the last of four entries from entry 66,940.
    EXPECT_EQ(rig.row(4, 3, 79),
              "    66940 =>         0         0         0         0           <==>66944     ");
  });
  rig.type("{Home}{Esc}");
  EXPECT_EQ(rig.run(), 0);

  EXPECT_EQ(rig.row(4, 3, 79),
            "        0 => 268435448 268435455 268435448         4         5 <==>4         ");
  EXPECT_EQ(rig.row(5, 3, 79),
            "        5 => 268435455         0 268435447 268435440         0 <==>9         ");
  EXPECT_EQ(rig.row(6, 3, 44), "       10 =>         0         0         0");
  EXPECT_EQ(rig.row(22, 3, 11), "       90");
  EXPECT_EQ(rig.row(22, 66, 79), "<==>94        ");
  EXPECT_EQ(rig.row(2, 2, 79).find("Bootsektor"), std::string::npos);
  struct Cell {
    int row, column;
    const char* attribute;
  };
  for (const Cell& cell : {Cell{4, 16, "28"}, Cell{4, 26, "28"}, Cell{4, 36, "4F"},
                           Cell{4, 46, "47"}, Cell{4, 56, "47"}, Cell{5, 16, "4F"},
                           Cell{5, 26, "57"}, Cell{5, 36, "67"}, Cell{5, 46, "67"},
                           Cell{6, 36, "57"}, Cell{4, 3, "17"}, Cell{4, 66, "17"}})
    EXPECT_EQ(rig.attributes(cell.row, cell.column, cell.column), cell.attribute)
        << cell.row << "," << cell.column;
}

// Corrections typed as nine digits (a full field moves on) into entries whose top four bits
// the file holds as 0101b: the value changes, those bits stay.
TEST(MeldonFat32, CorrectionsAreWrittenBackKeepingTheTopFourBits) {
  SKIP_WITHOUT_FAT_TOOLS();
  struct Case {
    const char* name;
    const char* keys;  // from the start position (record 1, entry 2)
    std::uint32_t entry;
    std::uint32_t expected;  // the whole 32 bits in the file afterwards
    int errorTones;
    int row, column;  // the entry's cell
    const char* attribute;
  };
  const Case cases[] = {
      {"a free cluster marked bad", "{Down}268435447", 7, 0x5FFFFFF7, 0, 5, 36, "67"},
      {"end of a chain", "{Tab}268435455", 3, 0x5FFFFFFF, 0, 4, 46, "4F"},
      {"the next cluster", "{Tab}{Tab}000000100", 4, 0x50000064, 0, 4, 56, "47"},
      {"a chain cut free", "{Tab}000000000", 3, 0x50000000, 0, 4, 46, "57"},
      {"above 28 bits refused", "{Tab}268435456", 3, 0x50000004, 1, 4, 46, "47"},
      {"entry 1 refused", "{ShiftTab}000000002", 1, 0x5FFFFFFF, 1, 4, 26, "28"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeldonRig rig;
    const auto table = startOnFat32(rig, [](std::vector<std::uint8_t>& t) {
      for (std::uint32_t k = 0; k < 10; ++k) t[4 * k + 3] = (t[4 * k + 3] & 0x0F) | 0x50;
    });
    rig.type(c.keys);
    rig.type("{Down}{Esc}");
    EXPECT_EQ(rig.run(), 0);
    EXPECT_EQ(rig.tones().errors, c.errorTones);
    EXPECT_EQ(rig.attributes(c.row, c.column, c.column), c.attribute);
    const auto file = rig.fileOnImage('C', backupPath);
    ASSERT_EQ(file.size(), table.size());
    EXPECT_EQ(raw32(file, c.entry), c.expected) << std::hex << raw32(file, c.entry);
    for (std::uint32_t k = 0; k < 20; ++k) {
      if (k == c.entry) continue;
      EXPECT_EQ(raw32(file, k), raw32(table, k)) << "entry " << k;
    }
    auto fsck = fattools::fsckCheck(rig.image('C'));
    EXPECT_TRUE(fsck.ok()) << fsck.output;
    EXPECT_EQ(fattools::mtype(rig.image('C'), "/DATA.BIN").output, std::string(1536, 'd'));
  }
}

// The width is the drive's that holds the file, not the current drive's: from a FAT12 floppy
// without a backup, the search reaches D.
TEST(MeldonFat32, TheWidthComesFromTheDriveThatHoldsTheFile) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  rig.format('A', 1440, {"-F", "12"});
  putFat32Backup(rig, 'D');
  rig.load('A');
  rig.type("{Esc}");
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.row(4, 3, 79),
            "        0 => 268435448 268435455 268435448         4         5 <==>4         ");
}

// A drive without a boot sector (a host folder): the size decides, as on FAT12 and FAT16, and
// the message line says so.
TEST(MeldonFat32, WithoutABootSectorTheSizeDecidesAndTheMessageLineSaysSo) {
  SKIP_WITHOUT_FAT_TOOLS();
  struct Case {
    std::size_t size;
    const char* entries;  // entries 2 and 3 of the grid
    const char* message;
  };
  const Case cases[] = {
      {8191, "    3     4",
       "Bootsektor des Laufwerks R nicht lesbar: 12-Bit-Einträge nach der Dateigröße!"},
      {8192, "   64     0",
       "Bootsektor des Laufwerks R nicht lesbar: 16-Bit-Einträge nach der Dateigröße!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    MeldonRig rig;
    std::vector<std::uint8_t> table(c.size, 0);
    // 12-bit: entries 2 and 3 are 3 and 4; 16-bit: entry 2 is 0040h.
    table[3] = 0x03;
    table[4] = 0x40;
    rig.putHostFile('R', "TRAMBINR.FAT", table);
    rig.load('R');
    rig.type("{Esc}");
    EXPECT_EQ(rig.run(), 0);
    EXPECT_EQ(rig.row(4, 24, 34), c.entries);
    const std::string line = rig.row(2, 2, 79);
    EXPECT_NE(line.find(c.message), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace meldontest
