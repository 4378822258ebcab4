// MELDON's search for a backup file, the name prompt and the end, headless on mkfs.fat images.

#include <gtest/gtest.h>

#include "meldon/table_view.h"
#include "journal/journal.h"
#include "journal/journal_files.h"
#include "storage/transaction.h"
#include "tests/support/meldon_rig.h"

namespace meldontest {
namespace {

// A floppy whose backup file is its own FAT copy 1, as BRIXEL writes it.
void floppyWithBackup(MeldonRig& rig, char letter, const std::vector<std::string>& attributes = {}) {
  rig.format(letter, 1440, {"-F", "12"});
  rig.putFile(letter, std::string("/TRAMBIN") + letter + ".FAT", rig.fatCopy(letter), attributes);
}

bool fatToolsMissing() { return !fattools::available("mkfs.fat") || !fattools::available("mcopy"); }

#define SKIP_WITHOUT_FAT_TOOLS() \
  if (fatToolsMissing()) GTEST_SKIP() << "mkfs.fat or mtools missing"

std::string shownDrive(MeldonRig& rig) {
  return rig.row(2, 2, 79);
}

std::string tableMessage(char letter) {
  return std::string("         Die Dateibelegungstabelle des Laufwerks ") + letter +
         " wird dargestellt!          ";
}

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::vector<std::string> linesOf(const std::string& screen) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(screen.substr(start, end - start));
  return lines;
}

TEST(MeldonStart, TitleScreen) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  floppyWithBackup(rig, 'A');
  rig.load('A');
  rig.type("{Esc}");
  EXPECT_EQ(rig.run(), 0);
  const auto text = linesOf(rig.clock.firstScreen);
  const auto attributes = linesOf(rig.clock.firstAttributes);
  ASSERT_EQ(text.size(), 25u);
  ASSERT_EQ(attributes.size(), 25u);
  const std::string doubleLine = repeat("═", 78);
  EXPECT_EQ(text[0], "╔" + doubleLine + "╗");
  EXPECT_EQ(text[1], "║             Die im System verfügbaren Laufwerke werden ermittelt!            ║");
  EXPECT_EQ(text[2], "╠" + doubleLine + "╣");
  EXPECT_EQ(text[15], "║               ANSICHT UND KORREKTUR DER DATEIBELEGUNGSDATEIEN                ║");
  EXPECT_EQ(text[16], "║                                Version: 2/93                                 ║");
  EXPECT_EQ(text[22], "╠" + doubleLine + "╣");
  EXPECT_EQ(text[23], "║Bew.:<CURS><BILD><HOME><END> V.Lwk.:<F3> N.Lwk.:<F4> Wahldatei:<F5> Ende:<ESC>║");
  EXPECT_EQ(text[24], "╚" + doubleLine + "╝");
  EXPECT_EQ(attributes[1].substr(2, 156), repeat("5F", 78));
  EXPECT_EQ(attributes[23].substr(2, 4), "4747");
  EXPECT_EQ(attributes[15].substr(32, 4), "1E1E");
  // The banner: MELDON in the system font, 47 columns centred (17 to 63) on rows 6 to 12.
  for (int row = 5; row <= 11; ++row) {
    const std::string& line = text[static_cast<std::size_t>(row)];
    EXPECT_NE(line.find("█"), std::string::npos) << row + 1;
    EXPECT_EQ(attributes[static_cast<std::size_t>(row)].substr(32, 94), repeat("1F", 47)) << row + 1;
  }
  EXPECT_EQ(text[12], "║" + std::string(78, ' ') + "║");
}

TEST(MeldonSearch, GoesForwardFromTheCurrentDriveAndBackwardAfterF3) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  floppyWithBackup(rig, 'A');
  rig.format('C', 1440, {"-F", "12"});
  floppyWithBackup(rig, 'D');
  rig.load('C');
  rig.check([&] {
    // C has no backup file: D, the next drive, is shown.
    EXPECT_EQ(shownDrive(rig), tableMessage('D'));
    EXPECT_EQ(rig.tones().errors, 1);
  });
  // F3 goes back to C, which fails again, and the search runs on backwards to A.
  rig.type("{F3}");
  rig.check([&] {
    EXPECT_EQ(shownDrive(rig), tableMessage('A'));
    EXPECT_EQ(rig.tones().errors, 2);
  });
  // A is the first drive: F3 only sounds the tone.
  rig.type("{F3}");
  rig.check([&] {
    EXPECT_EQ(shownDrive(rig), tableMessage('A'));
    EXPECT_EQ(rig.tones().errors, 3);
  });
  rig.type("{Esc}");
  EXPECT_EQ(rig.run(), 0);
  EXPECT_TRUE(rig.exits.empty());
  // The end: the frame closed on row 23, rows 24-25 cleared, the cursor on row 24.
  EXPECT_EQ(rig.row(23, 1, 1), "╚");
  EXPECT_EQ(rig.row(23, 80, 80), "╝");
  EXPECT_EQ(rig.row(24), std::string(80, ' '));
  EXPECT_EQ(rig.video.cursorRow(), 24);
  EXPECT_EQ(rig.video.cursorColumn(), 1);
}

TEST(MeldonSearch, F4StopsAtTheLastDrive) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  floppyWithBackup(rig, 'A');
  floppyWithBackup(rig, 'C');
  rig.load('A');
  rig.type("{F4}");
  rig.check([&] { EXPECT_EQ(shownDrive(rig), tableMessage('C')); });
  rig.type("{F4}");
  rig.check([&] {
    EXPECT_EQ(shownDrive(rig), tableMessage('C'));
    EXPECT_EQ(rig.tones().errors, 1);
  });
  rig.type("{Esc}");
  EXPECT_EQ(rig.run(), 0);
}

// The current drive may be missing from the list (its image went away, say): the search then
// starts on the first drive, not on one after the missing letter.
TEST(MeldonSearch, StartsOnTheFirstDriveWhenTheCurrentOneIsNotListed) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  floppyWithBackup(rig, 'A');
  rig.format('C', 1440, {"-F", "12"});
  floppyWithBackup(rig, 'D');
  rig.load('C');
  rig.drives.unmap('C');
  rig.type("{Esc}");
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(shownDrive(rig), tableMessage('A'));
  EXPECT_EQ(rig.tones().errors, 0);
}

// With all 26 letters mapped, the backup file on Z: is found from Z: on, and F4 from Y: gets there.
TEST(MeldonSearch, EveryLetterToZIsADrive) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  for (char d = 'A'; d < 'Y'; ++d) rig.noMedium(d);
  floppyWithBackup(rig, 'Y');
  floppyWithBackup(rig, 'Z');
  rig.load('Z');
  rig.check([&] { EXPECT_EQ(shownDrive(rig), tableMessage('Z')); });
  rig.type("{F3}");
  rig.check([&] { EXPECT_EQ(shownDrive(rig), tableMessage('Y')); });
  rig.type("{F4}");
  rig.check([&] { EXPECT_EQ(shownDrive(rig), tableMessage('Z')); });
  rig.type("{Esc}");
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.tones().errors, 0);
}

struct PromptEnd {
  const char* name;
  const char* keys;
};

TEST(MeldonSearch, NoFileAnywhereLeadsToThePromptWhichEndsOnEscapeOrABlankName) {
  SKIP_WITHOUT_FAT_TOOLS();
  for (const PromptEnd& end : {PromptEnd{"Escape", "{Esc}"}, PromptEnd{"blank name", "{Return}"},
                               PromptEnd{"blanks", "   {Return}"}}) {
    SCOPED_TRACE(end.name);
    MeldonRig rig;
    rig.format('A', 1440, {"-F", "12"});
    rig.format('C', 1440, {"-F", "12"});
    rig.noMedium('B');
    rig.load('C');
    rig.check([&] {
      EXPECT_EQ(rig.row(2, 2, 40), "Geben Sie den Namen der FAT-Datei ein: ");
      // One tone per drive (C, then A, then the empty B), one for "In keinem Laufwerk".
      EXPECT_EQ(rig.tones().errors, 4);
    });
    rig.type(end.keys);
    EXPECT_EQ(rig.run(), 0);
    EXPECT_EQ(rig.row(23, 1, 1), "╚");
  }
}

TEST(MeldonSearch, EachMissingDriveIsReportedThenNoDriveAtAll) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  rig.format('A', 1440, {"-F", "12"});
  rig.format('C', 1440, {"-F", "12"});
  rig.load('C');
  rig.type("{Esc}");
  EXPECT_EQ(rig.run(), 0);
  const std::vector<std::string> expected = {
      "             Die im System verfügbaren Laufwerke werden ermittelt!            ",
      " Datei \"TRAMBINC.FAT\" ist nicht im Stammverzeichnis des Laufwerks C vorhanden!",
      " Datei \"TRAMBINA.FAT\" ist nicht im Stammverzeichnis des Laufwerks A vorhanden!",
      "       In keinem Laufwerk konnte eine Datei TRAMBIN?.FAT gefunden werden!     ",
  };
  EXPECT_EQ(rig.clock.messages, expected);
  // 2 s for the title (a tick at a time, looking for Escape), 0.3 s tone and 1 s pause for
  // each message.
  std::vector<std::int32_t> waits(36, 1);
  waits.insert(waits.end(), {5, 18, 5, 18, 5, 18});
  EXPECT_EQ(rig.clock.waits(), waits);
}

TEST(MeldonStart, EscapeAtTheTitleEndsAtOnceWithTheClosingFrame) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  floppyWithBackup(rig, 'A');
  rig.load('A');
  rig.keyboard.lookAhead = true;  // Escape is typed while the title shows
  rig.type("{Esc}");
  EXPECT_EQ(rig.run(), 0);
  EXPECT_TRUE(rig.clock.waits().empty());
  EXPECT_EQ(rig.keyboard.remaining(), 0u);
  EXPECT_EQ(rig.row(2, 2, 79), "             Die im System verfügbaren Laufwerke werden ermittelt!            ");
  EXPECT_EQ(rig.row(23), "╚" + repeat("═", 78) + "╝");
  EXPECT_EQ(rig.row(24), std::string(80, ' '));
  EXPECT_EQ(rig.row(25), std::string(80, ' '));
}

TEST(MeldonSearch, ATypedNameIsUpperCasedAndOpenedAndAFailedOneBringsThePromptBack) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  rig.format('C', 1440, {"-F", "12"});
  rig.putFile('C', "/SAVED.FAT", rig.fatCopy('C'));
  rig.load('C');
  rig.type("c:\\saved.fat{Return}");
  rig.check([&] {
    EXPECT_EQ(rig.row(2, 2, 79), "                           Wahldatei: C:\\SAVED.FAT                            ");
    EXPECT_EQ(rig.row(4, 3, 10), "    0 =>");
  });
  const int tonesBefore = 2;  // C missing, then "In keinem Laufwerk"
  rig.type("{F5}");
  rig.check([&] {
    // F5 asks at once, without searching the drives again.
    EXPECT_EQ(rig.row(2, 2, 40), "Geben Sie den Namen der FAT-Datei ein: ");
    EXPECT_EQ(rig.tones().errors, tonesBefore);
    EXPECT_EQ(rig.row(4), "║" + std::string(78, ' ') + "║");
  });
  rig.type("c:\\nothing.fat{Return}");
  rig.check([&] {
    // Back at the prompt without a message or a tone, the failed name still in the field.
    EXPECT_EQ(rig.row(2, 2, 40), "Geben Sie den Namen der FAT-Datei ein: ");
    EXPECT_EQ(rig.row(2, 41, 54), "C:\\NOTHING.FAT");
    EXPECT_EQ(rig.tones().errors, tonesBefore);
  });
  rig.type("{Esc}");
  EXPECT_EQ(rig.run(), 0);
}

TEST(MeldonSearch, AReadOnlyBackupFileIsMadeWritable) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  floppyWithBackup(rig, 'A', {"+r", "+h"});
  rig.load('A');
  rig.type("{Esc}");
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(shownDrive(rig), tableMessage('A'));
  auto attributes = rig.files->getAttributes("A:\\TRAMBINA.FAT");
  ASSERT_TRUE(attributes.ok());
  EXPECT_EQ(attributes.value & 0x01, 0);
  EXPECT_EQ(attributes.value & 0x02, 0x02);  // only the read-only bit is cleared
}

TEST(MeldonSearch, ClearingTheReadOnlyAttributeCanBeUndone) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  floppyWithBackup(rig, 'A', {"+r"});
  rig.load('A');
  platform::MemoryJournalFiles journalFiles;
  platform::JournalStore journal(journalFiles, "/state/fatrescue/journals");
  rig.drives.useJournal(journal);
  rig.type("{Esc}");
  EXPECT_EQ(rig.run(), 0);
  ASSERT_EQ(rig.files->getAttributes("A:\\TRAMBINA.FAT").value & 0x01, 0);
  const auto report = platform::undoLastOperation(rig.drives);
  EXPECT_TRUE(report.ok) << report.lines.at(0);
  EXPECT_EQ(rig.files->getAttributes("A:\\TRAMBINA.FAT").value & 0x01, 0x01);
}

// An empty file counts as missing; a file too short for one entry cannot show its first record:
// the failure is reported and the search goes on to the next drive instead of opening the same
// file again and again.
TEST(MeldonSearch, AnEmptyOrTooShortBackupFileIsPassedForTheNextDrive) {
  SKIP_WITHOUT_FAT_TOOLS();
  const std::vector<std::uint8_t> contents[] = {{}, {0xF0}};
  for (const auto& content : contents) {
    SCOPED_TRACE(testing::Message() << content.size() << " bytes");
    MeldonRig rig;
    rig.format('A', 1440, {"-F", "12"});
    rig.putFile('A', "/TRAMBINA.FAT", content);
    floppyWithBackup(rig, 'C');
    rig.load('A');
    rig.type("{Esc}");
    EXPECT_EQ(rig.run(), 0);
    EXPECT_EQ(shownDrive(rig), tableMessage('C'));
    EXPECT_EQ(rig.tones().errors, 1);
  }
}

TEST(MeldonSearch, CtrlCInThePromptEndsWithStatusOne) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  rig.format('A', 1440, {"-F", "12"});
  rig.load('A');
  rig.type("{Ctrl-C}");
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.exits, std::vector<int>{1});
  EXPECT_NE(rig.row(23, 1, 1), "╚");  // the screen is left as it was
}

TEST(ClearFileAttributes, StatusesOfTheDosCall) {
  SKIP_WITHOUT_FAT_TOOLS();
  MeldonRig rig;
  rig.format('A', 1440, {"-F", "12"});
  rig.putFile('A', "/RO.FAT", {1, 2, 3}, {"+r"});
  rig.noMedium('B');
  rig.load('A');
  struct Case {
    std::string name;
    std::int32_t status;
  };
  const Case cases[] = {
      {std::string("A:\\RO.FAT") + '\0', 0},
      {std::string("A:\\NONE.FAT") + '\0', 7},
      {std::string("B:\\TRAMBINB.FAT") + '\0', -1},  // no medium: a critical error, no prompt
      {std::string(80, 'X') + '\0', 0x10},           // no NUL within the first 80 characters
  };
  for (const Case& c : cases) {
    std::int32_t status = 99;
    meldon::clearFileAttributes(
        *rig.files,
        std::span(reinterpret_cast<const std::uint8_t*>(c.name.data()), c.name.size()), 0x01,
        status);
    EXPECT_EQ(status, c.status) << c.name;
  }
  EXPECT_EQ(rig.files->getAttributes("A:\\RO.FAT").value & 0x01, 0);
}

}  // namespace
}  // namespace meldontest
