// MELDON's table view: the grid, its colours, the checks of a new value, the write-back and the
// moves, headless on backup files inside mkfs.fat floppies.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "brixel/brixel.h"
#include "disk/disk_access.h"
#include "meldon/table_view.h"
#include "tests/support/meldon_rig.h"

namespace meldontest {
namespace {

bool fatToolsMissing() { return !fattools::available("mkfs.fat") || !fattools::available("mcopy"); }

#define SKIP_WITHOUT_FAT_TOOLS() \
  if (fatToolsMissing()) GTEST_SKIP() << "mkfs.fat or mtools missing"

const std::string backupPath = "/TRAMBINA.FAT";

// A built table: 12-bit entries below 8192 bytes, 16-bit from there; media F0h in the reserved
// entries, then the given entries from cluster 2 on.
std::vector<std::uint8_t> builtTable(std::size_t size, const std::vector<std::uint32_t>& entries) {
  std::vector<std::uint8_t> table(size, 0);
  const bool wide = size >= 8192;
  auto put = [&](std::uint32_t k, std::uint32_t v) {
    if (wide) {
      table[2 * k] = static_cast<std::uint8_t>(v);
      table[2 * k + 1] = static_cast<std::uint8_t>(v >> 8);
    } else {
      const std::size_t at = k * 3 / 2;
      std::uint32_t word = table[at] | (table[at + 1] << 8);
      word = k % 2 == 0 ? (word & 0xF000) | v : (word & 0x000F) | (v << 4);
      table[at] = static_cast<std::uint8_t>(word);
      table[at + 1] = static_cast<std::uint8_t>(word >> 8);
    }
  };
  put(0, wide ? 0xFFF0 : 0xFF0);
  put(1, wide ? 0xFFFF : 0xFFF);
  for (std::size_t i = 0; i < entries.size(); ++i) put(static_cast<std::uint32_t>(i + 2), entries[i]);
  return table;
}

// Drive A: holding table as its backup file; MELDON started on A.
void startWith(MeldonRig& rig, const std::vector<std::uint8_t>& table) {
  rig.format('A', 1440, {"-F", "12"});
  rig.putFile('A', backupPath, table);
  rig.load('A');
}

std::uint32_t entryInFile(MeldonRig& rig, std::uint32_t k) {
  auto file = rig.fileOnImage('A', backupPath);
  return file.size() >= 8192 ? fat16Entry(file, k) : fat12Entry(file, k);
}

TEST(MeldonTable, FirstPageOfARealFloppyTable) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  rig.format('A', 1440, {"-F", "12"});
  rig.putFile('A', "/DATA.BIN", std::vector<std::uint8_t>(1536, 'x'));  // clusters 2, 3, 4
  const auto table = rig.fatCopy('A');
  rig.putFile('A', backupPath, table);
  rig.load('A');
  rig.check([&] {
    // The cursor waits on entry 2, the first data cluster.
    EXPECT_EQ(rig.video.cursorRow(), 4);
    EXPECT_EQ(rig.video.cursorColumn(), 24);
  });
  rig.type("{Esc}");
  EXPECT_EQ(rig.run(), 0);

  EXPECT_EQ(rig.row(4, 3, 79),
            "    0 =>  4080  4095     3     4  4095     0     0     0     0     0 <==>9   ");
  EXPECT_EQ(rig.row(5, 3, 79),
            "   10 =>     0     0     0     0     0     0     0     0     0     0 <==>19  ");
  EXPECT_EQ(rig.row(22, 3, 7), "  180");
  EXPECT_EQ(rig.row(22, 76, 78), "189");
  EXPECT_EQ(rig.attributes(4, 3, 10), "1717171717171717");
  struct Cell {
    int column;
    const char* attribute;
  };
  for (const Cell& cell : {Cell{12, "28"}, Cell{18, "28"}, Cell{24, "47"}, Cell{30, "47"},
                           Cell{36, "4F"}, Cell{42, "57"}, Cell{72, "17"}, Cell{76, "17"}})
    EXPECT_EQ(rig.attributes(4, cell.column, cell.column), cell.attribute) << cell.column;
}

struct EditCase {
  const char* name;
  std::size_t size;
  const char* keys;        // from the start position (record 1, entry 2)
  std::uint32_t entry;     // the FAT entry the keys aim at
  std::uint32_t expected;  // its value in the file afterwards
  int errorTones;
  const char* attribute;   // of the entry's cell afterwards
};

// Every value is typed as five characters, so the field ends full and the cursor moves on to
// the next entry of the row.
TEST(MeldonTable, NewValuesAreCheckedAndColoured) {
  SKIP_WITHOUT_FAT_TOOLS();
  const EditCase cases[] = {
      {"entry 0 refused", 4608, "{ShiftTab}{ShiftTab}7{Return}", 0, 0xFF0, 1, "28"},
      {"entry 1 refused", 4608, "{ShiftTab}7{Return}", 1, 0xFFF, 1, "28"},
      {"entry 1 unchanged is fine", 4608, "{ShiftTab}4095{Return}", 1, 0xFFF, 0, "28"},
      {"4095 is the end of a chain", 4608, "04095{Return}", 2, 0xFFF, 0, "4F"},
      {"4096 refused", 4608, "4096{Return}", 2, 3, 1, "47"},
      {"4080 reserved", 4608, "4080{Return}", 2, 0xFF0, 0, "67"},
      {"0 is free", 4608, "0{Return}", 2, 0, 0, "57"},
      {"no minus sign", 4608, "-{Return}", 2, 3, 1, "47"},
      {"a sixth digit is refused", 8192, "123456{Return}", 2, 12345, 1, "47"},
      {"65535 on 16 bits", 8192, "65535{Return}", 2, 0xFFFF, 0, "4F"},
      {"65536 refused", 8192, "65536{Return}", 2, 3, 1, "47"},
      {"4095 on 16 bits is a chain", 8192, "4095{Return}", 2, 0xFFF, 0, "47"},
      {"an entry of the second record", 4608, "{Down}{Tab}{Tab}{Tab}100{Return}", 15, 100, 0, "47"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    MeldonRig rig;
    startWith(rig, builtTable(c.size, {3, 4, 0xFFF}));
    rig.type(c.keys);
    rig.type("{Esc}");
    EXPECT_EQ(rig.run(), 0);
    EXPECT_EQ(entryInFile(rig, c.entry), c.expected);
    EXPECT_EQ(rig.tones().errors, c.errorTones);
    const int record = static_cast<int>(c.entry / 10);
    const int column = 12 + 6 * static_cast<int>(c.entry % 10);
    EXPECT_EQ(rig.attributes(4 + record, column, column), c.attribute);
    // Nothing else of the table moved.
    auto file = rig.fileOnImage('A', backupPath);
    auto expected = builtTable(c.size, {3, 4, 0xFFF});
    ASSERT_EQ(file.size(), expected.size());
    for (std::uint32_t k = 0; k < 30; ++k) {
      if (k == c.entry) continue;
      EXPECT_EQ(c.size >= 8192 ? fat16Entry(file, k) : fat12Entry(file, k),
                  c.size >= 8192 ? fat16Entry(expected, k) : fat12Entry(expected, k))
            << "entry " << k;
    }
  }
}

// The cursor moves as in a grid: Left and Right go from entry to entry and on across the rows,
// typing replaces the value under the cursor, Backspace edits it, Escape brings it back.
TEST(MeldonTable, TheGridMovesAndEditsAsAGridDoes) {
  SKIP_WITHOUT_FAT_TOOLS();
  const struct {
    const char* name;
    const char* keys;
    std::uint32_t entry, expected;
    int errorTones;
  } cases[] = {
      {"typing after Right replaces the value there", "{Right}{Right}{Right}4087{Down}", 5, 4087, 0},
      {"Right past entry 9 is entry 10", "{Right}{Right}{Right}{Right}{Right}{Right}{Right}{Right}5{Up}", 10, 5, 0},
      {"Left before entry 10 is entry 9", "{Down}{Left}{Left}{Left}7{Down}", 9, 7, 0},
      {"Left before entry 0 gives the tone", "{Left}{Left}{Left}", 0, 0xFF0, 1},
      {"Backspace edits the value", "{Right}{Right}{Backspace}{Backspace}{Down}", 4, 40, 0},
      {"Escape brings the old value back", "77{Esc}{Down}", 2, 3, 0},
      {"an emptied field keeps its value", "{Backspace}{Down}", 2, 3, 0},
      {"letters are no value", "x{Down}", 2, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeldonRig rig;
    startWith(rig, builtTable(4608, {3, 4, 0xFFF}));
    rig.type(c.keys);
    rig.type("{Esc}");
    EXPECT_EQ(rig.run(), 0);
    EXPECT_EQ(entryInFile(rig, c.entry), c.expected);
    EXPECT_EQ(rig.tones().errors, c.errorTones);
  }
}

// A refused value: the tone, the old value, the cursor on the entry, and the allowed range on
// the message line until the next key.
TEST(MeldonTable, ARefusedValueSaysTheAllowedRange) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  startWith(rig, builtTable(4608, {3, 4, 0xFFF}));
  std::string before;
  rig.check([&] { before = rig.row(2, 2, 79); });
  rig.type("40950{Return}");
  rig.check([&] {
    EXPECT_NE(rig.row(2).find("Erlaubt: 0 bis 4095; die Einträge 0 und 1 sind nicht änderbar!"),
              std::string::npos)
        << rig.row(2);
    EXPECT_EQ(rig.row(4, 24, 28), "    3");
    EXPECT_EQ(rig.video.cursorColumn(), 24);
    EXPECT_EQ(rig.tones().errors, 1);
  });
  rig.type("9");
  rig.check([&] { EXPECT_EQ(rig.row(2, 2, 79), before); });
  rig.type("{Down}{Esc}");
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(entryInFile(rig, 2), 9u);
}

// Both entries of a 12-bit pair share the middle byte: each change must keep the other's nibble.
TEST(MeldonTable, BothEntriesOfATwelveBitPairReachTheirBytes) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  startWith(rig, builtTable(4608, {0x123, 0x456, 0x789, 0xABC}));
  rig.type("2748{Tab}{Tab}{Tab}3567{Down}{Esc}");  // entries 2 and 5 of record 1
  EXPECT_EQ(rig.run(), 0);
  auto file = rig.fileOnImage('A', backupPath);
  EXPECT_EQ(fat12Entry(file, 2), 2748u);   // 0xABC
  EXPECT_EQ(fat12Entry(file, 3), 0x456u);
  EXPECT_EQ(fat12Entry(file, 4), 0x789u);
  EXPECT_EQ(fat12Entry(file, 5), 3567u);   // 0xDEF
  // Entries 2 and 3 are bytes 3-5, entries 4 and 5 bytes 6-8.
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 3, file.begin() + 9),
            (std::vector<std::uint8_t>{0xBC, 0x6A, 0x45, 0x89, 0xF7, 0xDE}));
}

TEST(MeldonTable, ARowIsWrittenWhenTheCursorLeavesItNotBefore) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  startWith(rig, builtTable(4608, {3, 4, 0xFFF}));
  rig.type("9{Right}");  // entry 2, then on to entry 3 of the same row
  rig.check([&] { EXPECT_EQ(entryInFile(rig, 2), 3u); });
  rig.type("{Down}");
  rig.check([&] { EXPECT_EQ(entryInFile(rig, 2), 9u); });
  rig.type("5{Up}");  // entry 13, then back to record 1
  rig.check([&] { EXPECT_EQ(entryInFile(rig, 13), 5u); });
  rig.type("6{Return}{Esc}");  // entry 3: Escape writes it too
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(entryInFile(rig, 3), 6u);
  EXPECT_EQ(rig.fileOnImage('A', backupPath).size(), 4608u);
}

// A table of 1024 bytes with 12-bit entries: 68 records of 15 bytes and a 69th of 4 bytes.
TEST(MeldonTable, CursorAndPagingStopAtBothEnds) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  startWith(rig, builtTable(1024, {}));
  int tones = 0;
  auto at = [&](int row, int tonesAdded, const char* label) {
    rig.check([&, row, tonesAdded, label] {
      tones += tonesAdded;
      EXPECT_EQ(rig.video.cursorRow(), row) << label;
      EXPECT_EQ(rig.tones().errors, tones) << label;
    });
  };
  rig.type("{Up}");
  at(4, 1, "up on record 1");
  rig.type("{PgUp}");
  at(4, 1, "page up on record 1");
  rig.type("{ShiftTab}{ShiftTab}");
  at(4, 0, "back to entry 0");
  rig.type("{ShiftTab}");
  at(4, 1, "before entry 0");
  rig.type("{PgDn}");
  at(22, 0, "page down: 18 steps");
  rig.type("{Down}");
  at(22, 0, "scrolled");
  rig.check([&] {
    EXPECT_EQ(rig.row(4, 3, 7), "   10");
    EXPECT_EQ(rig.row(22, 3, 7), "  190");
  });
  rig.type("{PgDn}{PgDn}{PgDn}");
  at(22, 0, "page down stops silently at the last record");
  rig.check([&] { EXPECT_EQ(rig.row(22, 3, 7), "  680"); });
  rig.type("{Down}");
  at(22, 1, "down on the last record");
  rig.type("{PgDn}");
  at(22, 1, "page down on the last record");
  rig.type("{PgUp}");
  at(4, 0, "page up: 18 steps");
  rig.check([&] { EXPECT_EQ(rig.row(4, 3, 7), "  500"); });
  rig.type("{Tab}{Tab}{End}");  // entry position 3 asked for in a record of two entries
  rig.check([&] {
    // The last record alone on row 4: its two entries, nothing below.
    EXPECT_EQ(rig.video.cursorRow(), 4);
    EXPECT_EQ(rig.video.cursorColumn(), 18);  // on its last entry
    EXPECT_EQ(rig.row(4, 3, 23), "  680 =>     0     0 ");
    EXPECT_EQ(rig.row(4, 24, 71), std::string(48, ' '));
    EXPECT_EQ(rig.row(4, 72, 78), "<==>689");
    EXPECT_EQ(rig.row(5, 2, 79), std::string(78, ' '));
  });
  rig.type("{Tab}");
  at(4, 1, "past the last entry");
  rig.type("{Home}");
  rig.check([&] {
    EXPECT_EQ(rig.video.cursorRow(), 4);
    EXPECT_EQ(rig.row(4, 3, 7), "    0");
    EXPECT_EQ(rig.row(22, 3, 7), "  180");
  });
  rig.type("{Esc}");
  EXPECT_EQ(rig.run(), 0);
}

// The short last record is saved with its own length; the byte that holds no whole entry stays.
TEST(MeldonTable, AChangeToTheShortLastRecordIsSaved) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  auto table = builtTable(1024, {});
  table[1020] = 0x21;
  table[1021] = 0x43;
  table[1022] = 0x65;
  table[1023] = 0x87;
  startWith(rig, table);
  rig.type("{End}7{Right}");  // entry 681, the last one: Right leaves the row
  rig.type("{Esc}");
  EXPECT_EQ(rig.run(), 0);
  auto file = rig.fileOnImage('A', backupPath);
  ASSERT_EQ(file.size(), 1024u);
  EXPECT_EQ(fat12Entry(file, 680), 0x321u);
  EXPECT_EQ(fat12Entry(file, 681), 7u);
  EXPECT_EQ(file[1023], 0x87);
  EXPECT_EQ(rig.tones().errors, 1);  // no record after it
}

// The largest 12-bit file ends in a byte that holds no whole entry: End shows the record before.
TEST(MeldonTable, ATrailingByteWithoutAnEntryIsNoRecord) {
  SKIP_WITHOUT_FAT_TOOLS();
  for (std::size_t size : {std::size_t{8191}, std::size_t{8192}}) {
    SCOPED_TRACE(size);
    MeldonRig rig;
    startWith(rig, builtTable(size, {3}));
    rig.type("{End}{Esc}");
    EXPECT_EQ(rig.run(), 0);
    // 8191: 546 full records of 12-bit entries and one byte; 8192: 410 records of 16-bit
    // entries, the last holding 6 entries.
    EXPECT_EQ(rig.row(4, 3, 8), size == 8191 ? " 5450 " : " 4090 ");
    EXPECT_EQ(rig.row(4, 72, 80), size == 8191 ? "<==>5459║" : "<==>4099║");
  }
}

TEST(MeldonTable, TheEntryWidthFollowsTheFileSize) {
  SKIP_WITHOUT_FAT_TOOLS();
  for (std::size_t size : {std::size_t{8191}, std::size_t{8192}}) {
    SCOPED_TRACE(size);
    MeldonRig rig;
    std::vector<std::uint8_t> table(size, 0);
    // 12-bit: entries 2 and 3 are 3 and 4; 16-bit: entry 2 is 0040h.
    table[3] = 0x03;
    table[4] = 0x40;
    startWith(rig, table);
    rig.type("{Esc}");
    EXPECT_EQ(rig.run(), 0);
    EXPECT_EQ(rig.row(4, 24, 34), size == 8191 ? "    3     4" : "   64     0");
  }
}

TEST(MeldonTable, AFailedWriteIsReportedAndTheRowShowsTheFile) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  startWith(rig, builtTable(4608, {3, 4, 0xFFF}));
  rig.check([&] {
    auto* device = static_cast<platform::MemoryDevice*>(rig.drives.device(0));
    device->setTransferHook([](platform::TransferKind kind, std::uint64_t, std::size_t length) {
      return kind == platform::TransferKind::Write ? std::size_t{0} : length;
    });
  });
  rig.type("00009{Down}");
  rig.check([&] {
    EXPECT_EQ(rig.row(2, 2, 79).substr(0, 66),
              "                Fehler beim Schreiben in der Datei A:\\TRAMBINA.FAT");
    EXPECT_EQ(rig.tones().errors, 1);
    EXPECT_EQ(rig.row(4, 24, 28), "    3");
  });
  rig.type("{Esc}");
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(entryInFile(rig, 2), 3u);
}

// A backup file (read-only too) on a drive that refuses writes is shown; a correction fails with
// the write failure's message and the file stays as it was.
TEST(MeldonTable, AReadOnlyDriveShowsTheTableAndRefusesCorrections) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  rig.format('A', 1440, {"-F", "12"});
  rig.putFile('A', backupPath, builtTable(4608, {3, 4, 0xFFF}), {"+r"});
  rig.readOnly('A');
  rig.load('A');
  const auto before = rig.volumes['A'];
  rig.check([&] { EXPECT_EQ(rig.row(4, 24, 34), "    3     4"); });
  rig.type("00009{Down}");
  rig.check([&] {
    EXPECT_EQ(rig.row(2, 2, 79).substr(0, 66),
              "                Fehler beim Schreiben in der Datei A:\\TRAMBINA.FAT");
    EXPECT_EQ(rig.row(4, 24, 28), "    3");
  });
  rig.type("{Esc}");
  EXPECT_EQ(rig.run(), 0);
  for (const auto& message : rig.clock.messages)
    EXPECT_EQ(message.find("nicht im Stammverzeichnis"), std::string::npos) << message;
  EXPECT_EQ(rig.volumes['A'], before);
}

// Values that were not read from the file must never be written into it.
TEST(MeldonTable, ARecordThatCannotBeReadEndsTheView) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  startWith(rig, builtTable(4608, {3, 4, 0xFFF}));
  rig.type("00009");  // a change in record 1, written when the row is left
  rig.check([&] {
    // The file is the floppy's first: clusters 2 to 10 from byte 16896. Its last cluster fails.
    auto* device = static_cast<platform::MemoryDevice*>(rig.drives.device(0));
    device->setTransferHook([](platform::TransferKind kind, std::uint64_t offset, std::size_t length) {
      const bool lastCluster = offset < 21504 && offset + length > 20992;
      return kind == platform::TransferKind::Read && lastCluster ? std::size_t{0} : std::max<std::size_t>(length, 1);
    });
  });
  rig.type("{End}");
  rig.check([&] {
    static_cast<platform::MemoryDevice*>(rig.drives.device(0))->setTransferHook({});
  });
  rig.type("{Esc}");  // at the prompt that follows
  EXPECT_EQ(rig.run(), 0);
  const auto& messages = rig.clock.messages;
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "                  Fehler beim Lesen in der Datei A:\\TRAMBINA.FAT              "),
            messages.end());
  EXPECT_EQ(entryInFile(rig, 2), 9u);
  EXPECT_EQ(rig.tones().errors, 1);  // the read; A is the only drive: the prompt follows
}

TEST(MeldonTable, CtrlCInAnEntryEndsWithStatusOne) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  startWith(rig, builtTable(4608, {3}));
  rig.type("{Ctrl-C}");
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.exits, std::vector<int>{1});
}

// From a saved FAT to the drive: the backup of a volume whose FAT lost the chain of a file is
// mended in MELDON, written back with the disk layer's restore as TRAMBIN's F10 does, and the
// volume is sound again with the file whole.
TEST(MeldonTable, ACorrectionReachesTheDriveThroughTheRestore) {
  SKIP_WITHOUT_FAT_TOOLS();
  if (!fattools::available("fsck.fat")) GTEST_SKIP() << "fsck.fat missing";
  MeldonRig rig;
  rig.format('A', 1440, {"-F", "12"});
  std::vector<std::uint8_t> content(1536);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
  rig.putFile('A', "/DATA.BIN", content);  // clusters 2, 3, 4
  rig.load('A');

  const auto before = rig.fatCopy('A');
  // The backup as BRIXEL saves it.
  disk::DiskAccess disk(rig.drives);
  disk.attachFileServices(*rig.files);
  std::int32_t status = -1;
  std::vector<std::uint32_t> taken;
  disk.saveFatBackup('A', {}, status, taken);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(rig.fileOnImage('A', backupPath), before);

  // The damage, in the backup: cluster 3 ends the chain, so DATA.BIN loses its last cluster.
  {
    auto file = rig.fileOnImage('A', backupPath);
    file[4] = static_cast<std::uint8_t>((file[4] & 0x0F) | 0xF0);
    file[5] = 0xFF;
    auto mended = fattools::mdel(rig.image('A'), backupPath);
    ASSERT_TRUE(mended.ok()) << mended.output;
    rig.putFile('A', backupPath, file);
  }
  MeldonRig fresh;  // a new run on the damaged backup
  fresh.images_ = rig.images_;
  fresh.load('A');
  fresh.type("{Tab}00004{Down}{Esc}");  // entry 3 becomes 4 again
  EXPECT_EQ(fresh.run(), 0);
  fresh.save();
  auto saved = fresh.fileOnImage('A', backupPath);
  EXPECT_EQ(fat12Entry(saved, 2), 3u);
  EXPECT_EQ(fat12Entry(saved, 3), 4u);
  EXPECT_EQ(fat12Entry(saved, 4), 0xFFFu);

  disk::DiskAccess restorer(fresh.drives);
  restorer.attachFileServices(*fresh.files);
  restorer.restoreFatFromBackup('A', status);
  ASSERT_EQ(status, 0);
  fresh.save();
  EXPECT_EQ(fresh.fatCopy('A', 0), saved);
  EXPECT_EQ(fresh.fatCopy('A', 1), saved);
  auto fsck = fattools::fsckCheck(fresh.image('A'));
  EXPECT_TRUE(fsck.ok()) << fsck.output;
  EXPECT_EQ(fresh.fileOnImage('A', "/DATA.BIN"), content);
  auto listing = fattools::mdir(fresh.image('A'), "/", true);
  EXPECT_EQ(listing.output.find("TRAMBINA"), std::string::npos) << listing.output;
}

// A 16-bit table that BRIXEL saved from a FAT16 volume: a free cluster marked bad in MELDON is
// taken out of the free space once TRAMBIN's restore writes the table back.
TEST(MeldonTable, ABrixelSavedSixteenBitTableCorrectedAndRestored) {
  SKIP_WITHOUT_FAT_TOOLS();
  if (!fattools::available("fsck.fat")) GTEST_SKIP() << "fsck.fat missing";
  MeldonRig rig;
  rig.format('C', 16384, {"-F", "16", "-s", "4"});
  rig.putFile('C', "/DATA.BIN", std::vector<std::uint8_t>(5000, 'z'));  // clusters 2, 3, 4
  const auto before = rig.fatCopy('C');
  const auto freeBefore = fattools::mdir(rig.image('C'), "/").output;
  {
    const std::vector<std::string> args = {"--drive", "C=" + rig.image('C').string(), "C"};
    std::ostringstream out, err;
    ASSERT_EQ(brixel::runBrixel(args, nullptr, nullptr, out, err), 0) << out.str() << err.str();
  }
  ASSERT_EQ(rig.fileOnImage('C', "/TRAMBINC.FAT"), before);
  ASSERT_GE(before.size(), 8192u);

  rig.load('C');
  rig.type("{Tab}{Tab}{Tab}65527{Down}{Esc}");  // entry 5, free, becomes FFF7h: bad
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.row(4, 3, 46), "    0 => 65528 65535     3     4 65535 65527");
  EXPECT_EQ(rig.attributes(4, 42, 42), "67");
  EXPECT_EQ(rig.attributes(4, 36, 36), "4F");
  EXPECT_EQ(rig.tones().errors, 0);
  auto saved = rig.fileOnImage('C', "/TRAMBINC.FAT");
  EXPECT_EQ(fat16Entry(saved, 5), 0xFFF7u);
  EXPECT_EQ(std::vector<std::uint8_t>(saved.begin(), saved.begin() + 10),
            std::vector<std::uint8_t>(before.begin(), before.begin() + 10));

  disk::DiskAccess disk(rig.drives);
  disk.attachFileServices(*rig.files);
  std::int32_t status = -1;
  disk.restoreFatFromBackup('C', status);
  ASSERT_EQ(status, 0);
  rig.save();
  EXPECT_EQ(fat16Entry(rig.fatCopy('C', 1), 5), 0xFFF7u);
  auto fsck = fattools::fsckCheck(rig.image('C'));
  EXPECT_TRUE(fsck.ok()) << fsck.output;
  // One cluster of 2048 bytes less free than before the backup file was written.
  // mdir's last line: "1 453 056 bytes free", digits grouped by blanks.
  auto free = [](const std::string& listing) {
    const auto at = listing.find(" bytes free");
    EXPECT_NE(at, std::string::npos) << listing;
    const auto start = listing.rfind('\n', at) + 1;
    std::string digits;
    for (char c : listing.substr(start, at - start))
      if (c >= '0' && c <= '9') digits += c;
    return std::stoll(digits);
  };
  EXPECT_EQ(free(freeBefore) - free(fattools::mdir(rig.image('C'), "/").output), 2048);
}

}  // namespace
}  // namespace meldontest
