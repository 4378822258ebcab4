// F9 and F10: the FAT save and the write-back of a saved FAT with the disk checker.

#include <gtest/gtest.h>

#include "journal/journal.h"
#include "journal/journal_files.h"
#include "storage/transaction.h"
#include "tests/support/disk_rig.h"
#include "tests/support/fat_tools.h"
#include "tests/trambin_screens/screen_rig.h"
#include "trambin/fat_dialogs.h"

namespace {

using screenrig::drive;
using screenrig::Rig;

using diskrig::fatCopy;

const std::vector<platform::ToneRecord> melody = {{800, 2},  {1000, 2}, {1200, 2},
                                                  {1400, 2}, {1600, 2}, {1400, 2},
                                                  {1200, 2}, {1000, 2}, {800, 2}};

class FatDialogs : public testing::Test {
 protected:
  void SetUp() override {
    if (!fattools::available("mkfs.fat") || !fattools::available("mtype"))
      GTEST_SKIP() << "dosfstools or mtools missing";
    image = screenrig::makeImage(dir, "a.img", 1440, {"-F", "12"});
    ASSERT_TRUE(fattools::putFile(image, "/KEEP.TXT", screenrig::contentOf("keep", 5000)).ok());
    ASSERT_TRUE(fattools::mmd(image, "/SUB").ok());
    ASSERT_TRUE(fattools::putFile(image, "/SUB/INNER.TXT", screenrig::contentOf("in", 3000)).ok());
  }

  // F9 as the main loop runs it: the dialog with the drive closed, then the rescan.
  void saveFat(Rig& r, std::uint8_t letter = 'A') {
    r.disk->closeDrive();
    trambin::saveFatDialog(*r.program, letter);
    r.list(static_cast<char>(letter), "A:", 0, "none");
    r.disk->closeDrive();
  }

  void restoreFat(Rig& r, std::uint8_t letter = 'A') {
    r.disk->closeDrive();
    trambin::restoreFatDialog(*r.program, letter);
  }

  fattools::TempDir dir;
  std::filesystem::path image;
};

TEST_F(FatDialogs, SaveAnnouncesArmsAndTheRescanWritesTheBackupFile) {
  Rig r({drive('A', image)}, 'A');
  const auto before = fattools::readFile(image);
  saveFat(r);
  std::string title = "   Die Dateibelegungstabelle des Laufwerks A wird in einer Datei gesichert!   ";
  EXPECT_EQ(r.row(2, 2, 79), title);
  EXPECT_EQ(r.video.attribute(2, 2), 0x5F);
  EXPECT_EQ(r.tones(), melody);
  EXPECT_EQ(r.clock.waits().back(), 18);  // pause(1)
  const auto saved = fattools::mtype(image, "/TRAMBINA.FAT");
  ASSERT_TRUE(saved.ok()) << saved.output;
  EXPECT_EQ(std::vector<std::uint8_t>(saved.output.begin(), saved.output.end()), fatCopy(before, 0));
  EXPECT_TRUE(fattools::fsckCheck(image).ok());
}

TEST_F(FatDialogs, SaveOnAnEmptyDriveShowsTheFailureBox) {
  Rig r({screenrig::noMedium('A'), drive('C', image)}, 'C');
  std::uint8_t letter = 'A';
  trambin::saveFatDialog(*r.program, letter);
  EXPECT_EQ(r.row(11, 20, 61).find("Einlesen einer Sicherungskopie"), 6u);
  EXPECT_NE(r.row(13).find("der Dateibelegungstabelle mißlungen!"), std::string::npos);
  auto expected = melody;
  expected.push_back({880, 5});
  EXPECT_EQ(r.tones(), expected);
}

// Only "J" or "j" goes on; other letters end the dialog, every other key is ignored.
// N and Escape end the question without touching the drive; any other key gets the error tone
// and the question stays, so no key after it falls through to the listing.
TEST_F(FatDialogs, RestoreAnswersOtherThanJTouchNothing) {
  const struct {
    const char* keys;
    std::size_t errorTones;
  } cases[] = {{"n", 0}, {"N", 0}, {"{Esc}", 0}, {"yn", 1}, {"Y{Esc}", 1},
               {"5{Return}{F10}{Down}N", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Rig r({drive('A', image)}, 'A');
    saveFat(r);
    const auto before = fattools::readFile(image);
    r.tone.clear();
    r.type(std::string(c.keys) + "A");
    restoreFat(r);
    EXPECT_EQ(r.keyboard.remaining(), 1u);  // the A after the answer is left for the listing
    EXPECT_EQ(fattools::readFile(image), before);
    auto expected = melody;
    expected.insert(expected.end(), c.errorTones, {880, 5});
    EXPECT_EQ(r.tones(), expected);
    // The warning stays on the screen.
    EXPECT_EQ(r.row(2, 2, 79),
              "    Zurückschreiben der gesicherten Dateibelegungstabelle des Laufwerks A     ");
    EXPECT_NE(r.row(5).find("█"), std::string::npos);
    EXPECT_NE(r.row(21).find("Möchten Sie trotzdem eine Dateibelegungstabelle zurückschreiben?"),
              std::string::npos);
    EXPECT_EQ(r.row(24, 34, 47), "Ja: J  Nein: N");
  }
}

TEST_F(FatDialogs, RestoreWithoutBackupFileFailsAndRunsNoChecker) {
  Rig r({drive('A', image)}, 'A');
  const auto before = fattools::readFile(image);
  r.type("j");
  restoreFat(r);
  EXPECT_EQ(fattools::readFile(image), before);
  EXPECT_NE(r.row(11).find("Zurückschreiben einer Sicherungskopie"), std::string::npos);
  EXPECT_NE(r.row(13).find("der Dateibelegungstabelle mißlungen!"), std::string::npos);
  auto expected = melody;
  expected.push_back({880, 5});
  EXPECT_EQ(r.tones(), expected);
  EXPECT_EQ(r.waits.snapshots.size(), 1u);  // only the answer was waited for
}

TEST_F(FatDialogs, SaveThenDamageThenRestoreWritesTheSavedTableIntoEveryCopyAndRunsTheChecker) {
  if (!fattools::available("fsck.fat")) GTEST_SKIP() << "fsck.fat missing";
  Rig r({drive('A', image)}, 'A');
  saveFat(r);
  const auto savedFile = fattools::mtype(image, "/TRAMBINA.FAT");
  ASSERT_TRUE(savedFile.ok());
  const std::vector<std::uint8_t> saved(savedFile.output.begin(), savedFile.output.end());

  // After the save the chain of KEEP.TXT (clusters 2 to 11, FAT bytes 3 to 17) is cleared in
  // both copies; the backup file's own chain (from cluster 19 on) stays readable.
  r.disk->closeDrive();
  r.drives.reset();
  {
    auto bytes = fattools::readFile(image);
    const unsigned reserved = bytes[14] | bytes[15] << 8, perFat = bytes[22] | bytes[23] << 8;
    for (unsigned k = 0; k < 2; ++k)
      std::fill_n(bytes.begin() + (reserved + k * perFat) * 512 + 3, 15, 0);
    fattools::writeFile(image, bytes);
  }
  Rig again({drive('A', image)}, 'A');
  again.type("J ");  // the answer, then the key after the explanation
  restoreFat(again);

  const auto after = fattools::readFile(image);
  EXPECT_EQ(fatCopy(after, 0), saved);
  EXPECT_EQ(fatCopy(after, 1), saved);
  EXPECT_EQ(fattools::mdir(image, "/").output.find("TRAMBINA"), std::string::npos);
  EXPECT_EQ(fattools::mtype(image, "/KEEP.TXT").output, screenrig::contentOf("keep", 5000));
  const auto check = fattools::fsckCheck(image);
  EXPECT_TRUE(check.ok()) << check.output;

  // Waits: the answer, the explanation's key, then the "Taste" under the checker's output.
  ASSERT_EQ(again.waits.snapshots.size(), 3u);
  const std::string& explanation = again.waits.snapshots[1];
  EXPECT_NE(explanation.find("CHKDSK mit dem Parameter \"/f\" auf,"), std::string::npos);
  EXPECT_NE(explanation.find("     Taste    "), std::string::npos);
  const std::string& checker = again.waits.snapshots[2];
  EXPECT_EQ(screenrig::rowOf(checker, 1).substr(0, 47),
            "Die Dateibelegungstabelle des Laufwerks A wird ");
  EXPECT_EQ(screenrig::rowOf(checker, 2).substr(0, 41), "an die aktuelle Datenstruktur angepasst! ");
  EXPECT_EQ(screenrig::rowOf(checker, 3), std::string(80, ' '));
  EXPECT_EQ(screenrig::rowOf(checker, 4), std::string(80, ' '));
  // The checker's own output from row 5 on.
  EXPECT_NE(screenrig::rowOf(checker, 5).find("fsck.fat"), std::string::npos) << checker;
  EXPECT_NE(checker.find("Taste"), std::string::npos);
  const auto tones = again.tones();
  ASSERT_GE(tones.size(), 2u);
  EXPECT_EQ(tones[tones.size() - 2], (platform::ToneRecord{3333, 2}));
  EXPECT_EQ(tones.back(), (platform::ToneRecord{3330, 2}));
  // The frame is rebuilt for the rescan.
  EXPECT_EQ(again.row(1, 1, 1), "╔");
  EXPECT_EQ(again.row(3, 1, 1), "╠");
  EXPECT_EQ(again.row(23, 80, 80), "╣");

  // The backup file was consumed: a second F10 fails as without one.
  again.type("J");
  restoreFat(again);
  EXPECT_NE(again.row(13).find("der Dateibelegungstabelle mißlungen!"), std::string::npos);
}

// F9 and F10 on a FAT32 card: the saved table (28-bit entries) comes back into both copies after
// KEEP.TXT's chain was cleared, the backup file goes, and the checker runs on the card.
TEST(FatDialogsOnFat32, SaveDamageRestoreAndTheChecker) {
  if (!fattools::available("mkfs.fat") || !fattools::available("mtype") || !fattools::available("fsck.fat"))
    GTEST_SKIP() << "dosfstools or mtools missing";
  fattools::TempDir dir;
  const auto image = screenrig::makeImage(dir, "d.img", 66000, {"-F", "32"});
  const std::string keep = screenrig::contentOf("keep", 5000);
  ASSERT_TRUE(fattools::putFile(image, "/KEEP.TXT", keep).ok());
  std::vector<std::uint8_t> saved;
  const auto before = fatCopy(fattools::readFile(image), 0);
  {
    Rig r({drive('D', image)}, 'D');
    std::uint8_t d = 'D';
    trambin::saveFatDialog(*r.program, d);
    const auto file = fattools::mtype(image, "/TRAMBIND.FAT");
    ASSERT_TRUE(file.ok()) << file.output;
    saved.assign(file.output.begin(), file.output.end());
    EXPECT_TRUE(saved == before) << "the table as it was before the file took its clusters";
  }
  // KEEP.TXT's chain (clusters 3 to 12) cleared in both copies.
  auto bytes = fattools::readFile(image);
  const diskrig::VolumeFacts f = diskrig::factsOf(bytes);
  for (std::uint32_t k = 0; k < 2; ++k)
    std::fill_n(bytes.begin() + (f.reservedSectors + k * f.sectorsPerFat) * 512 + 3 * 4, 10 * 4, 0);
  fattools::writeFile(image, bytes);

  Rig r({drive('D', image)}, 'D');
  r.type("J ");
  std::uint8_t d = 'D';
  trambin::restoreFatDialog(*r.program, d);
  const auto after = fattools::readFile(image);
  EXPECT_TRUE(fatCopy(after, 0) == saved);
  EXPECT_TRUE(fatCopy(after, 1) == saved);
  EXPECT_EQ(fattools::mdir(image, "/").output.find("TRAMBIND"), std::string::npos);
  EXPECT_EQ(fattools::mtype(image, "/KEEP.TXT").output, keep);
  const auto check = fattools::fsckCheck(image);
  EXPECT_TRUE(check.ok()) << check.output;
  ASSERT_EQ(r.waits.snapshots.size(), 3u);
  EXPECT_NE(screenrig::rowOf(r.waits.snapshots[2], 5).find("fsck.fat"), std::string::npos) << r.waits.snapshots[2];
}

// A file written after the save has no chain in the saved table: the checker finds it and asks
// before writing; the answer typed on TRAMBIN's keyboard reaches it.
TEST_F(FatDialogs, CheckerQuestionIsAnsweredFromTheKeyboard) {
  if (!fattools::available("fsck.fat")) GTEST_SKIP() << "fsck.fat missing";
  {
    Rig r({drive('A', image)}, 'A');
    saveFat(r);
  }
  ASSERT_TRUE(fattools::putFile(image, "/LATE.TXT", screenrig::contentOf("late", 3000)).ok());
  Rig r({drive('A', image)}, 'A');
  // The answer, the key after the explanation, then "1" and Return for "1) Write changes".
  r.type("J 1{Return}");
  restoreFat(r);
  const std::string& checker = r.waits.snapshots.back();
  EXPECT_NE(checker.find("LATE.TXT"), std::string::npos) << checker;
  EXPECT_NE(checker.find("Write changes"), std::string::npos) << checker;
  const auto check = fattools::fsckCheck(image);
  EXPECT_TRUE(check.ok()) << check.output;
  EXPECT_EQ(fattools::mtype(image, "/KEEP.TXT").output, screenrig::contentOf("keep", 5000));
}

// F10's write-back and the checker's repairs are one operation: one undo gives the volume of
// before F10.
TEST_F(FatDialogs, OneUndoTakesBackTheWriteBackAndTheCheckersRepairs) {
  if (!fattools::available("fsck.fat")) GTEST_SKIP() << "fsck.fat missing";
  {
    Rig r({drive('A', image)}, 'A');
    saveFat(r);
  }
  ASSERT_TRUE(fattools::putFile(image, "/LATE.TXT", screenrig::contentOf("late", 3000)).ok());
  const auto before = fattools::readFile(image);
  platform::MemoryJournalFiles files;
  platform::JournalStore store(files, "/state/fatrescue/journals");
  {
    Rig r({drive('A', image)}, 'A');
    r.drives->useJournal(store);
    r.type("J 1{Return}");
    restoreFat(r);
    EXPECT_NE(r.waits.snapshots.back().find("Write changes"), std::string::npos) << r.waits.snapshots.back();
  }
  const auto repaired = fattools::fsckCheck(image);
  EXPECT_TRUE(repaired.ok()) << repaired.output;
  EXPECT_NE(fattools::readFile(image), before);
  Rig r({drive('A', image)}, 'A');
  r.drives->useJournal(store);
  const auto report = platform::undoLastOperation(*r.drives);
  ASSERT_TRUE(report.ok) << report.lines.at(0);
  r.drives.reset();
  EXPECT_EQ(fattools::readFile(image), before);
  EXPECT_EQ(fattools::mtype(image, "/LATE.TXT").output, screenrig::contentOf("late", 3000));
}

}  // namespace
