// F7 to F10 in English: the texts of the language at the German texts' places, and the letter
// that answers yes follows the language.

#include <gtest/gtest.h>

#include "tests/support/fat_tools.h"
#include "tests/support/languages.h"
#include "tests/trambin_screens/screen_rig.h"
#include "trambin/block_recovery.h"
#include "trambin/drive_information.h"
#include "trambin/fat_dialogs.h"

namespace {

using screenrig::drive;
using screenrig::Rig;

void speakEnglish(Rig& r) { r.program->screen.useMessages(testsupport::englishTexts()); }

class ScreensInEnglish : public testing::Test {
 protected:
  void SetUp() override {
    if (!fattools::available("mkfs.fat") || !fattools::available("mtype"))
      GTEST_SKIP() << "dosfstools or mtools missing";
  }
  fattools::TempDir dir;
};

// The same F7 session in both languages: the numbers of the status line stand in the same
// columns, the block is written the same.
TEST_F(ScreensInEnglish, ContentScreenKeepsItsColumns) {
  struct Language {
    bool english;
    std::string title, status, keyLine, prompt;
  };
  const Language languages[] = {
      {false, "Datei: C:\\?RIEF.DOC",
       "Anz: 0002  Blkgr: 1024  Blknr: 0002  Clus: 000002  Bytes 00001025 bis 00001500",
       "v.V:F1 n.V:F2 v.L:F3 n.L:F4 s.Blk:F5 v.Blk:CU n.Blk:CD 1.Blk:PU l.Blk:PD E:RET",
       "Dateiname in einem anderen Laufwerk:"},
      {true, "File: C:\\?RIEF.DOC",
       "Cnt: 0002  Bsize: 1024  Block: 0002  Clus: 000002  Bytes 00001025 to  00001500",
       "pD:F1 nD:F2 pDr:F3 nDr:F4 sBlk:F5 pBlk:CU nBlk:CD 1Blk:PU lBlk:PD End:RET     ",
       "File name on another drive:         "},
  };
  for (const Language& language : languages) {
    SCOPED_TRACE(language.english ? "English" : "German");
    const auto image = screenrig::makeImage(dir, "c.img", 16384, {"-F", "16", "-s", "4"});
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directory(dir / "out");
    const std::string content = screenrig::contentOf("abc", 1500);
    ASSERT_TRUE(fattools::putFile(image, "/BRIEF.DOC", content).ok());
    ASSERT_TRUE(fattools::mdel(image, "/BRIEF.DOC").ok());
    Rig r({drive('C', image), drive('R', dir / "out")});
    if (language.english) speakEnglish(r);
    auto e = r.list('C', "C:", 0, "?RIEF.DOC");
    ASSERT_TRUE(e);
    r.type("{PgDn}{F5}PART.BIN{Return}{Esc}");
    std::int32_t pending = trambin::action::BlockRecovery, live = 0;
    trambin::blockRecoveryScreen(*r.program, e->path, e->name, e->startCluster, e->size,
                                 e->directoryFlag, pending, live);

    EXPECT_NE(r.row(2).find(language.title), std::string::npos) << r.row(2);
    EXPECT_EQ(r.row(22, 2, 79), language.status);
    ASSERT_GE(r.waits.snapshots.size(), 3u);
    EXPECT_EQ(screenrig::rowOf(r.waits.snapshots[0], 24).substr(1, 78), language.keyLine);
    const std::string prompt = screenrig::rowOf(r.waits.snapshots[2], 24);
    EXPECT_EQ(prompt.substr(1, 36), language.prompt);
    EXPECT_EQ(prompt.substr(39, 4), "R:\\ ");  // the name field in its column
    EXPECT_EQ(fattools::readFile(dir / "out" / "PART.BIN"),
              std::vector<std::uint8_t>(content.begin() + 1024, content.end()));
  }
}

TEST_F(ScreensInEnglish, DriveInformationLabelsBesideTheSameValues) {
  const auto floppy =
      screenrig::makeImage(dir, "a.img", 1440, {"-F", "12", "-r", "224", "-f", "2"});
  std::filesystem::copy_file(floppy, dir / "b.img");  // a volume is open in one program at a time
  Rig german({drive('A', floppy)}, 'A'), english({drive('A', dir / "b.img")}, 'A');
  speakEnglish(english);
  trambin::PathText path;
  path.assign(std::span(reinterpret_cast<const std::uint8_t*>("A:"), 2));
  for (Rig* r : {&german, &english}) {
    ASSERT_TRUE(r->list('A', "A:", 0, "none") == std::nullopt);
    std::int32_t rootSector = 19;
    trambin::driveInformationScreen(*r->program, rootSector, path);
  }
  const std::pair<int, std::string> labels[] = {
      {5, "DOS version:"},
      {8, "Total number of sectors:"},
      {11, "Bits per entry in the file allocation table:"},
      {19, "First cluster of this directory:"},
      {21, "Free space on the drive in bytes:"},
  };
  for (const auto& [row, label] : labels) EXPECT_EQ(english.row(row, 8, 7 + label.size()), label);
  EXPECT_EQ(english.row(19, 57, 72), "  Root directory");
  EXPECT_EQ(english.row(22, 8, 42), "Volume label boot sector/root dir.:");
  EXPECT_EQ(english.row(22, 57, 72), "NO NAME / (none)");
  for (int row = 5; row <= 21; ++row) {
    if (row == 19) continue;
    EXPECT_EQ(english.row(row, 62, 72), german.row(row, 62, 72)) << "row " << row;
  }
}

class FatDialogsInEnglish : public ScreensInEnglish {
 protected:
  void SetUp() override {
    ScreensInEnglish::SetUp();
    if (IsSkipped()) return;
    image = screenrig::makeImage(dir, "a.img", 1440, {"-F", "12"});
    ASSERT_TRUE(fattools::putFile(image, "/KEEP.TXT", screenrig::contentOf("keep", 5000)).ok());
  }
  void saveFat(Rig& r) {
    std::uint8_t letter = 'A';
    r.disk->closeDrive();
    trambin::saveFatDialog(*r.program, letter);
    r.list('A', "A:", 0, "none");
    r.disk->closeDrive();
  }
  std::filesystem::path image;
};

TEST_F(FatDialogsInEnglish, SaveAnnouncesItself) {
  Rig r({drive('A', image)}, 'A');
  speakEnglish(r);
  saveFat(r);
  EXPECT_EQ(r.row(2, 2, 79),
            "       The file allocation table of drive A is being saved into a file!       ");
  EXPECT_TRUE(fattools::mdir(image, "/TRAMBINA.FAT").ok());
}

// The warning in English; J (the German yes) is no answer (the error tone, the question
// stays), N leaves the volume alone, Y writes back.
TEST_F(FatDialogsInEnglish, WriteBackAsksForYes) {
  if (!fattools::available("fsck.fat")) GTEST_SKIP() << "fsck.fat missing";
  for (const char* answer : {"jN", "Jn", "n"}) {
    SCOPED_TRACE(answer);
    Rig r({drive('A', image)}, 'A');
    speakEnglish(r);
    saveFat(r);
    const auto before = fattools::readFile(image);
    r.tone.clear();
    r.type(answer);
    std::uint8_t letter = 'A';
    r.disk->closeDrive();
    trambin::restoreFatDialog(*r.program, letter);
    EXPECT_EQ(fattools::readFile(image), before);
    EXPECT_EQ(r.keyboard.remaining(), 0u);
    EXPECT_EQ(r.tones().size(), 9u + (std::string(answer).size() - 1));  // the melody, a tone per J
    EXPECT_EQ(r.row(2, 2, 79),
              "          Writing back the saved file allocation table of drive A             ");
    EXPECT_NE(r.row(18).find("Files or directories may be lost in doing so!"), std::string::npos);
    EXPECT_NE(r.row(21).find("Do you still want to write a file allocation table back?"),
              std::string::npos);
    EXPECT_EQ(r.row(24, 34, 46), "Yes: Y  No: N");
  }
  // A fresh volume: the saves above left backup files whose chains a new save would not know.
  SetUp();
  Rig r({drive('A', image)}, 'A');
  speakEnglish(r);
  saveFat(r);
  r.type("y ");  // the answer, then the key after the explanation
  std::uint8_t letter = 'A';
  r.disk->closeDrive();
  trambin::restoreFatDialog(*r.program, letter);
  // Written back: the backup file is gone (the saved table has no chain for it).
  EXPECT_FALSE(fattools::mdir(image, "/TRAMBINA.FAT").ok());
  EXPECT_EQ(fattools::mtype(image, "/KEEP.TXT").output, screenrig::contentOf("keep", 5000));
  EXPECT_TRUE(fattools::fsckCheck(image).ok());
  ASSERT_EQ(r.waits.snapshots.size(), 3u);
  EXPECT_NE(r.waits.snapshots[1].find("CHKDSK with the parameter \"/f\""), std::string::npos);
  EXPECT_EQ(screenrig::rowOf(r.waits.snapshots[2], 1).substr(0, 41),
            "The file allocation table of drive A is  ");
}

}  // namespace
