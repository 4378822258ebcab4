// MELDON in German and in English: the title screen, the grid and the name prompt.

#include <gtest/gtest.h>

#include "tests/support/fat_tools.h"
#include "tests/support/languages.h"
#include "tests/support/meldon_rig.h"

namespace meldontest {
namespace {

// One row of expected screen texts per language; each test walks the rows or picks one. searching,
// keyLine and shown are padded to the 78 columns inside the frame, and the last two are compared
// with columns 2 to 79 whole, so a missing trailing blank fails the test.
struct Language {
  const char* name;
  bool english;
  std::string searching, purpose, keyLine, shown, prompt;
};

// German has to stay first and English at index 1: the layout test takes its reference row from
// the first pass, and the write test picks languages[1].
const Language languages[] = {
    {"German", false, "             Die im System verfügbaren Laufwerke werden ermittelt!            ",
     "ANSICHT UND KORREKTUR DER DATEIBELEGUNGSDATEIEN",
     "Bew.:<CURS><BILD><HOME><END> V.Lwk.:<F3> N.Lwk.:<F4> Wahldatei:<F5> Ende:<ESC>",
     "         Die Dateibelegungstabelle des Laufwerks A wird dargestellt!          ",
     "Geben Sie den Namen der FAT-Datei ein: "},
    {"English", true, "                      Finding the drives of the system!                       ",
     "VIEWING AND CORRECTING THE SAVED FAT FILES",
     "Move:<CURS><PAGE><HOME><END> Prev.Drv:<F3> Next.Drv:<F4> File:<F5> End:<ESC>  ",
     "                The file allocation table of drive A is shown!                ",
     "Enter the name of the FAT file:        "},
};

bool fatToolsMissing() { return !fattools::available("mkfs.fat") || !fattools::available("mcopy"); }

// German is what the screen shows without a switch. The English texts go in after the rig is
// loaded but before run(), so that the title is already in English.
void load(MeldonRig& rig, const Language& language, char current) {
  rig.load(current);
  if (language.english) rig.machine->screen.useMessages(testsupport::englishTexts());
}

TEST(MeldonLanguages, TitleAndGridKeepTheirLayout) {
  if (fatToolsMissing()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  std::string germanRow;
  for (const Language& language : languages) {
    SCOPED_TRACE(language.name);
    MeldonRig rig;
    rig.format('A', 1440, {"-F", "12"});
    // 1536 bytes fill clusters 2, 3 and 4, so the copied FAT shows 3, 4 and 4095 rather than a row
    // of free entries.
    rig.putFile('A', "/DATA.BIN", std::vector<std::uint8_t>(1536, 'x'));
    rig.putFile('A', "/TRAMBINA.FAT", rig.fatCopy('A'));
    load(rig, language, 'A');
    rig.check([&] {
      EXPECT_EQ(rig.row(2, 2, 79), language.shown);
      EXPECT_EQ(rig.row(24, 2, 79), language.keyLine);
      // The cursor on entry 2 in both languages.
      EXPECT_EQ(rig.video.cursorRow(), 4);
      // Entry 0 starts in column 12 and the cells are 6 apart: 12 + 2 * 6 = 24.
      EXPECT_EQ(rig.video.cursorColumn(), 24);
    });
    rig.type("{Esc}");
    EXPECT_EQ(rig.run(), 0);
    // The grid has replaced the title by now, so the title is read from the clock's snapshot.
    const std::string first = rig.clock.firstScreen;
    EXPECT_NE(first.find(language.searching), std::string::npos) << first;
    EXPECT_NE(first.find(language.purpose), std::string::npos);
    EXPECT_NE(first.find("Version: 2/93"), std::string::npos);
    if (!language.english) germanRow = rig.row(4, 3, 79);
    else EXPECT_EQ(rig.row(4, 3, 79), germanRow);
  }
}

// With no backup file anywhere the prompt asks for a name; its field starts in column 41 in
// either language.
TEST(MeldonLanguages, NamePromptFieldStaysInItsColumn) {
  if (fatToolsMissing()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  for (const Language& language : languages) {
    SCOPED_TRACE(language.name);
    MeldonRig rig;
    rig.format('A', 1440, {"-F", "12"});
    load(rig, language, 'A');
    rig.check([&] {
      // The English prompt has 31 characters and 8 blanks, filling the same 39 columns (2 to 40)
      // as the German one.
      EXPECT_EQ(rig.row(2, 2, 40), language.prompt);
      EXPECT_EQ(rig.video.cursorRow(), 2);
      EXPECT_EQ(rig.video.cursorColumn(), 41);
    });
    rig.type("{Esc}");
    EXPECT_EQ(rig.run(), 0);
  }
}

// A correction the drive refuses: the English message is followed by the file's name as the
// German one is.
TEST(MeldonLanguages, FailedWriteNamesTheFileInEnglish) {
  if (fatToolsMissing()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  MeldonRig rig;
  rig.format('A', 1440, {"-F", "12"});
  rig.putFile('A', "/TRAMBINA.FAT", rig.fatCopy('A'));
  load(rig, languages[1], 'A');
  rig.check([&] {
    // Reporting 0 bytes for a write makes it fail, while reads still pass at full length.
    auto* device = static_cast<platform::MemoryDevice*>(rig.drives.device(0));
    device->setTransferHook([](platform::TransferKind kind, std::uint64_t, std::size_t length) {
      return kind == platform::TransferKind::Write ? std::size_t{0} : length;
    });
  });
  // Five digits fill the field; Down then leaves the row, which triggers the write.
  rig.type("00009{Down}");
  rig.check([&] {
    // 22 blanks, 29 characters of message and 15 of file name make 66.
    EXPECT_EQ(rig.row(2, 2, 79).substr(0, 66),
              "                      Error while writing the file A:\\TRAMBINA.FAT");
  });
  rig.type("{Esc}");
  EXPECT_EQ(rig.run(), 0);
}

}  // namespace
}  // namespace meldontest
