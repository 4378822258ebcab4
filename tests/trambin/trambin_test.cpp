// TRAMBIN headless: the listing, its rating and centring, the selection loop's keys, the
// undelete with its messages, the failure dialog. Images are made with mkfs.fat and mtools and
// checked from outside after every write.

#include <gtest/gtest.h>

#include "tests/support/languages.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fat_tools.h"
#include "tests/support/trambin_session.h"
#include "tests/support/volume_builder.h"
#include "trambin/directory_lists.h"
#include "trambin/entry_listing.h"

namespace {

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

using namespace trambintest;
using platform::operator""_cp;
namespace keys = platform::keys;

// ---- pure parts: sort, line, centring ----

template <std::size_t N>
platform::FixedText<N> fixed(const std::string& s) {
  platform::FixedText<N> t;
  t.assign({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  return t;
}

TEST(SortByName, OrdersByCodeOverTheFullLengthAndKeepsEqualNames) {
  std::array<trambin::PathText, 6> paths = {fixed<50>("C:\\B"), fixed<50>("C:\\A\\C"),
                                            fixed<50>("C:\\A.B"), fixed<50>("C:"),
                                            fixed<50>("C:\\A"), fixed<50>("C:\\A.B")};
  std::array<std::int32_t, 6> sectors = {10, 20, 30, 40, 50, 60};
  trambin::sortByName<50>(6, paths, sectors);
  std::vector<std::string> order;
  for (auto& p : paths) order.push_back(platform::cp437ToUtf8(p.span()).substr(0, 6));
  EXPECT_EQ(order, (std::vector<std::string>{"C:    ", "C:\\A  ", "C:\\A.B", "C:\\A.B",
                                             "C:\\A\\C", "C:\\B  "}));
  EXPECT_EQ(sectors, (std::array<std::int32_t, 6>{40, 50, 30, 60, 20, 10}));
}

struct LineCase {
  const char* what;
  const char* attributes;
  std::uint32_t size;
  std::int32_t cluster, sector, state;
  const char* expected;  // columns 2-79
  std::int32_t colour;
};

TEST(EntryLine, FieldsRatingAndColour) {
  const LineCase cases[] = {
      {"restorable file", "A-----", 5000, 100, 1234, 0,
       "?RIEF.DOC    A----- 17.05.1993 15.18   5000    100   1234 Datei regenerierbar!", 0x1E},
      {"overwritten file", "A-----", 5000, 100, 1234, -1,
       "?RIEF.DOC    A----- 17.05.1993 15.18   5000    100   1234 Inhalt überschrieben", 0x1F},
      {"file whose chain is one of several", "A-----", 5000, 100, 1234, 2,
       "?RIEF.DOC    A----- 17.05.1993 15.18   5000    100   1234 Datei fragmentiert? ", 0x1B},
      {"directory whose cluster is taken", "-D----", 0, 7, 40, -1,
       "?RIEF.DOC    -D---- 17.05.1993 15.18 U-Verz      7     40 Verz. überschrieben ", 0x1F},
      {"directory whose first cluster is one of several", "-D----", 0, 7, 40, 2,
       "?RIEF.DOC    -D---- 17.05.1993 15.18 U-Verz      7     40 Verz. fragmentiert? ", 0x1B},
      {"rating under way", "A-----", 5000, 100, 1234, trambin::ratingPending,
       "?RIEF.DOC    A----- 17.05.1993 15.18   5000    100   1234 Bewertung läuft ... ", 0x1F},
      {"live directory", "-D----", 0, 7, 40, 1,
       "?RIEF.DOC    -D---- 17.05.1993 15.18 U-Verz      7     40 Verz. ist vorhanden!", 0x1A},
      {"a million and more in the compact form", "A-----", 2000000, 2, 1000000, 0,
       "?RIEF.DOC    A----- 17.05.1993 15.18  1953K      2   976K Datei regenerierbar!", 0x1E},
      {"a size of 2^31 and more as what it is", "A-----", 4294967295u, 2, 70000, 0,
       "?RIEF.DOC    A----- 17.05.1993 15.18  4095M      2  70000 Datei regenerierbar!", 0x1E},
      {"a FAT32 cluster and a sector past 2^31 in the compact form", "A-----", 5000, 1100001,
       static_cast<std::int32_t>(0xC0000000u), 0,
       "?RIEF.DOC    A----- 17.05.1993 15.18   5000  1074K  3072M Datei regenerierbar!", 0x1E},
  };
  for (const auto& c : cases) {
    const auto line = trambin::composeEntryLine(platform::Messages{}, fixed<12>("?RIEF.DOC"),
                                                fixed<6>(c.attributes),
                                                19930517, 151815, c.size, c.cluster, c.sector,
                                                c.state);
    EXPECT_EQ(platform::cp437ToUtf8(line.span()), c.expected) << c.what;
    EXPECT_EQ(trambin::lineColourOf(c.state), c.colour) << c.what;
  }
}

// ---- whole program on real images ----

class TrambinRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fattools::available("mkfs.fat") || !fattools::available("mcopy"))
      GTEST_SKIP() << "dosfstools or mtools missing";
  }

  // A 1.44 MB floppy (512-byte clusters).
  std::filesystem::path floppy(const std::string& name = "a.img") {
    auto image = dir / name;
    EXPECT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
    return image;
  }
  void put(const std::filesystem::path& image, const std::string& path, std::size_t size) {
    ASSERT_TRUE(fattools::putFile(image, path, contentOf(path, size)).ok()) << path;
  }
  void del(const std::filesystem::path& image, const std::string& path) {
    ASSERT_TRUE(fattools::mdel(image, path).ok()) << path;
  }
  // Files /F01.TXT ... deleted after all were written (mtools reuses a deleted slot).
  void putAndDelete(const std::filesystem::path& image, int n) {
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) {
      const std::string name = "/F" + twoDigits(i) + ".TXT";
      names.push_back(name);
      put(image, name, 100);
    }
    for (const auto& name : names) del(image, name);
  }
  void expectSound(const std::filesystem::path& image) {
    auto check = fattools::fsckCheck(image);
    EXPECT_TRUE(check.ok()) << check.output;
  }
  std::unique_ptr<Session> session(std::vector<platform::DriveMapping> drives, char current = 'A',
                                   bool mono = false) {
    SessionOptions options;
    options.drives = std::move(drives);
    options.currentDrive = current;
    options.mono = mono;
    return std::make_unique<Session>(options);
  }

  fattools::TempDir dir;
};

TEST_F(TrambinRun, FirstListingShowsTheRatedDeletedEntriesAndEscapeClosesTheFrame) {
  auto image = floppy();
  put(image, "/ALT.TXT", 1500);     // clusters 2-4, deleted and then overwritten
  put(image, "/LIESMICH.TXT", 700);
  ASSERT_TRUE(fattools::mmd(image, "/SUB").ok());
  put(image, "/NOTIZ.TXT", 900);
  del(image, "/NOTIZ.TXT");
  del(image, "/ALT.TXT");
  put(image, "/SUB/NEU.TXT", 1500);  // takes the free clusters from 2 on

  auto s = session({drive('A', image)});
  EXPECT_EQ(s->run({keys::Escape}), 0);

  EXPECT_EQ(s->text(2, 2, 79).find("Verzeichnis: A:"), std::size_t{31});
  EXPECT_EQ(s->attribute(2, 33), 0x4F);
  // Two entries stand on rows 12 and 13, sorted by name.
  EXPECT_EQ(s->rowOf("?LT.TXT"), 12);
  EXPECT_EQ(s->rowOf("?OTIZ.TXT"), 13);
  EXPECT_EQ(s->text(12, 60, 79), "Inhalt überschrieben");
  EXPECT_EQ(s->attribute(12, 5), 0x1F);
  EXPECT_EQ(s->text(13, 60, 79), "Datei regenerierbar!");
  EXPECT_EQ(s->attribute(13, 5), 0x1E);
  EXPECT_EQ(s->text(3, 5, 78),
            "Datei═════Attrib═══Datum════Zeit═══Größe══Clust═Sektor═Regenerierbarkeit══");
  // Escape: bottom corners closed, rows 24-25 blank, cursor at row 24, column 1.
  EXPECT_EQ(s->text(23, 1, 1), "╚");
  EXPECT_EQ(s->text(23, 80, 80), "╝");
  EXPECT_EQ(s->text(24), std::string(80, ' '));
  EXPECT_EQ(s->text(25), std::string(80, ' '));
  EXPECT_EQ(s->video.cursorRow(), 24);
  EXPECT_EQ(s->video.cursorColumn(), 1);
}

TEST_F(TrambinRun, ShortListsAreCentredAndLongOnesStartOnRowFour) {
  struct Case {
    int entries, firstRow;
  } cases[] = {{1, 13}, {2, 12}, {18, 4}, {19, 4}, {20, 4}};
  for (const auto& c : cases) {
    auto image = floppy("c" + std::to_string(c.entries) + ".img");
    putAndDelete(image, c.entries);
    auto s = session({drive('A', image)});
    s->run({});
    EXPECT_EQ(s->rowOf("?01.TXT"), c.firstRow) << c.entries << " entries";
    EXPECT_EQ(s->lastScreen().attribute(c.firstRow, 40), 0x76) << c.entries << " entries";
    if (c.entries > 1) {
      EXPECT_EQ(s->lastScreen().attribute(c.firstRow + 1, 40), 0x1E) << c.entries;
    }
    const int last = std::min(c.entries, 19);
    EXPECT_EQ(s->rowOf("?" + twoDigits(last) + ".TXT"), c.firstRow + last - 1) << c.entries << " entries";
  }
}

class LongList : public TrambinRun {
 protected:
  void SetUp() override {
    TrambinRun::SetUp();
    if (IsSkipped()) return;
    image = floppy();
    putAndDelete(image, 40);
  }
  static std::string entry(int k) {
    return "?" + twoDigits(k) + ".TXT";
  }
  std::filesystem::path image;
};

TEST_F(LongList, CursorKeysScrollAtBothEndsAndPagingMovesFifteenLines) {
  struct Case {
    const char* what;
    std::vector<platform::BiosKey> keys;
    int topEntry, selectedEntry, selectedRow;
  } cases[] = {
      {"up at the first entry does nothing", {keys::Up}, 1, 1, 4},
      {"down to the bottom row", repeat(keys::Down, 18), 1, 19, 22},
      {"down past the bottom row scrolls", repeat(keys::Down, 20), 3, 21, 22},
      {"down at the last entry stops", repeat(keys::Down, 45), 22, 40, 22},
      {"page down", {keys::PgDn}, 16, 16, 4},
      {"page down to the end", {keys::PgDn, keys::PgDn}, 22, 22, 4},
      {"page up at the top does nothing", {keys::PgUp}, 1, 1, 4},
      {"page down then page up", {keys::PgDn, keys::PgUp}, 1, 16, 19},
  };
  for (const auto& c : cases) {
    auto s = session({drive('A', image)});
    std::vector<platform::BiosKey> script = c.keys;
    if (std::string(c.what) == "down past the bottom row scrolls") {
      script.push_back(keys::Up);  // back up without scrolling
      script.push_back(keys::Down);
    }
    s->run(script);
    EXPECT_EQ(s->program->topEntry, c.topEntry) << c.what;
    EXPECT_EQ(s->program->selectedEntry, c.selectedEntry) << c.what;
    EXPECT_EQ(s->program->selectedRow, c.selectedRow) << c.what;
    // Rows 4-22 always show topEntry to topEntry + 18, the bar on the selected one.
    EXPECT_EQ(s->rowOf(entry(c.topEntry)), 4) << c.what;
    EXPECT_EQ(s->rowOf(entry(c.topEntry + 18)), 22) << c.what;
    EXPECT_EQ(s->rowOf(entry(c.selectedEntry)), c.selectedRow) << c.what;
    EXPECT_EQ(s->lastScreen().attribute(c.selectedRow, 40), 0x76) << c.what;
  }
}

TEST_F(TrambinRun, DirectoryAndDriveKeysStopAtTheEndsButReloadAfterTheInformationScreen) {
  auto a = floppy("a.img");
  ASSERT_TRUE(fattools::mmd(a, "/SUB").ok());
  put(a, "/SUB/X.TXT", 100);
  del(a, "/SUB/X.TXT");
  auto c = floppy("c.img");
  put(c, "/Y.TXT", 100);
  del(c, "/Y.TXT");

  {  // F1 on the first directory and F3 on the first drive: nothing is read again.
    auto s = session({drive('A', a), drive('C', c)});
    s->run({keys::F(1), keys::F(3)});
    EXPECT_EQ(s->program->currentDirectoryIndex, 1);
    EXPECT_EQ(s->program->currentDriveLetter, 'A');
  }
  {  // F2 to the last directory, F2 again does nothing; F4 to C: and back with F3 returns to A:\SUB.
    auto s = session({drive('A', a), drive('C', c)});
    s->run({keys::F(2), keys::F(2), keys::F(4), keys::F(4)});
    EXPECT_EQ(s->program->currentDriveLetter, 'C');
    EXPECT_EQ(s->rowOf("?.TXT"), 13);
    s.reset();
    auto back = session({drive('A', a), drive('C', c)});
    back->run({keys::F(2), keys::F(4), keys::F(3)});
    EXPECT_EQ(back->program->currentDriveLetter, 'A');
    EXPECT_EQ(back->text(2, 2, 79).find("Verzeichnis: A:\\SUB"), std::size_t{29});
  }
  {  // After F8 the same key at the end rebuilds the listing.
    auto plain = session({drive('A', a), drive('C', c)});
    plain->run({keys::F(1)});
    const auto plainReads = plain->takeReads();
    plain.reset();
    auto afterInformation = session({drive('A', a), drive('C', c)});
    afterInformation->run({keys::F(8), keys::F(1)});
    EXPECT_GT(afterInformation->takeReads(), plainReads);
    EXPECT_EQ(afterInformation->program->currentDirectoryIndex, 1);
  }
}

TEST_F(TrambinRun, LiveListingIsGreenWithoutLettersAndALetterMovesDown) {
  auto image = floppy();
  put(image, "/EINS.TXT", 100);
  put(image, "/ZWEI.TXT", 100);
  auto s = session({drive('A', image)});
  s->run({keys::F(6), letter('x')});
  EXPECT_EQ(s->lastScreen().text(24, 31, 33), "---");
  EXPECT_EQ(s->lastScreen().attribute(13, 40), 0x74);  // the bar on a live line
  EXPECT_EQ(s->rowOf("EINS.TXT"), 12);
  EXPECT_EQ(s->text(12, 60, 79), "Datei ist vorhanden!");
  EXPECT_EQ(s->program->selectedEntry, 2);
  EXPECT_EQ(s->attribute(12, 40), 0x1A);
  EXPECT_EQ(s->rowOf("EINS.TXT"), 12);  // nothing was renamed
  s.reset();
  auto check = fattools::mtype(image, "/EINS.TXT");
  EXPECT_TRUE(check.ok());
}

TEST_F(TrambinRun, TypedLetterRestoresTheFileWhichLeavesTheList) {
  auto image = floppy();
  put(image, "/BIG.DAT", 3000);
  put(image, "/SMALL.TXT", 100);
  const std::string content = contentOf("/BIG.DAT", 3000);
  del(image, "/BIG.DAT");
  del(image, "/SMALL.TXT");
  auto s = session({drive('A', image)});
  s->run({letter('b')});  // lower case: upper-cased before the restore

  EXPECT_EQ(s->rowOf("?IG.DAT"), 0);
  EXPECT_EQ(s->rowOf("?MALL.TXT"), 13);  // one entry left, centred
  ASSERT_FALSE(s->tone.tones().empty());
  EXPECT_EQ(s->tone.tones().back(), (platform::ToneRecord{3333, 2}));
  s.reset();
  auto restored = fattools::mtype(image, "/BIG.DAT");
  ASSERT_TRUE(restored.ok()) << restored.output;
  EXPECT_EQ(restored.output, content);
  expectSound(image);
}

// The listing stands before the volume-wide work behind its ratings: its rows say the rating is
// under way, and are rated without a key. Two files written together, so that the start cluster
// alone (free: "regenerierbar!") says other than the claims (fragmented).
class FirstScreen : public TrambinRun {
 protected:
  void SetUp() override {
    TrambinRun::SetUp();
    volumebuilder::VolumeBuilder v(volumebuilder::Layout::floppy1440());
    beta = fattools::opaque(contentOf("/BETA.TXT", 2000));
    auto w = v.writeTogether(0, {{"ALPHA.TXT", "", fattools::opaque(contentOf("/ALPHA.TXT", 1400))}, {"BETA.TXT", "", beta}});
    v.deleteEntry(0, w[0].slot);
    v.deleteEntry(0, w[1].slot);
    image = dir / "pair.img";
    fattools::writeFile(image, v.bytes());
  }
  // The screen and whether the claims were worked out, at each timed wait of s.
  void watch(Session& s) {
    s.keyboard.atTimedWait = [this, &s] {
      const auto shown = s.video.shownBytes();
      timed.push_back({std::vector<std::uint8_t>(shown.begin(), shown.begin() + 25 * 160)});
      worked.push_back(s.disk->claimsWorkedOut());
    };
  }
  std::filesystem::path image;
  std::string beta;
  std::vector<ScreenShot> timed;
  std::vector<bool> worked;
};

TEST_F(FirstScreen, ShowsTheRowsUnratedAndRatesThemWithoutAKey) {
  for (const bool longWork : {false, true}) {
    SCOPED_TRACE(longWork ? "long work: the progress line" : "short work");
    timed.clear();
    worked.clear();
    auto s = session({drive('A', image)});
    if (longWork) s->program->progressAfterChunks = 0;
    watch(*s);
    s->run({});
    ASSERT_GE(timed.size(), 2u);
    EXPECT_FALSE(worked[0]);
    for (int row : {12, 13}) {  // ?ETA.TXT, ?LPHA.TXT
      EXPECT_EQ(timed[0].text(row, 60, 79), "Bewertung läuft ... ");
      EXPECT_EQ(timed[0].attribute(row, 5), row == 12 ? 0x71 : 0x1F);  // the first under the bar
      EXPECT_EQ(s->lastScreen().text(row, 60, 79), "Datei fragmentiert? ");
    }
    const std::string progress = "Die gelöschten Einträge des Laufwerks A werden bewertet ...";
    EXPECT_EQ(timed[1].text(2).find(progress) != std::string::npos, longWork) << timed[1].text(2);
    EXPECT_NE(s->lastScreen().text(2).find("Verzeichnis: A:"), std::string::npos);
  }
}

TEST_F(FirstScreen, ALetterTypedBeforeTheRatingsWaitsForThemAndRestoresTheClaimedChain) {
  auto s = session({drive('A', image)});
  watch(*s);
  s->keyboard.keysAtTimedWait = true;
  s->run({letter('b')});  // ?ETA.TXT, selected first
  ASSERT_GE(timed.size(), 2u);
  EXPECT_EQ(timed[0].text(12, 60, 79), "Bewertung läuft ... ");
  EXPECT_NE(timed[1].text(2).find("Die Taste wartet auf die Bewertung der gelöschten Einträge ..."), std::string::npos)
      << timed[1].text(2);
  EXPECT_FALSE(worked[1]);
  EXPECT_EQ(s->rowOf("?ETA.TXT"), 0);
  EXPECT_EQ(s->text(s->rowOf("?LPHA.TXT"), 60, 79), "Datei fragmentiert? ");
  s.reset();
  // The start cluster alone would have restored BETA.TXT contiguous: ALPHA's clusters among it.
  EXPECT_EQ(fattools::mtype(image, "/BETA.TXT").output, beta);
  expectSound(image);
}

TEST_F(FirstScreen, F7TypedBeforeTheRatingsWaitsForThem) {
  auto s = session({drive('A', image)});
  watch(*s);
  s->keyboard.keysAtTimedWait = true;
  s->run({keys::F(7), keys::Escape});
  ASSERT_GE(timed.size(), 2u);
  EXPECT_NE(timed[1].text(2).find("Die Taste wartet auf die Bewertung der gelöschten Einträge ..."), std::string::npos)
      << timed[1].text(2);
  EXPECT_FALSE(worked[1]);
  // Then the F7 screen of the selected entry, on its claimed chain.
  ASSERT_GE(s->shots.size(), 2u);
  EXPECT_NE(s->shots[1].text(2).find("Datei: A:\\?ETA.TXT"), std::string::npos) << s->shots[1].text(2);
  EXPECT_EQ(s->shots[1].text(22, 2, 10), "Anz: 0004");
}

TEST_F(FirstScreen, CtrlCTypedBeforeTheRatingsEndsWithStatusOne) {
  auto s = session({drive('A', image)});
  s->keyboard.keysAtTimedWait = true;
  EXPECT_EQ(s->run({keys::CtrlC}), 1);
  EXPECT_EQ(s->keyboard.exhaustedWaits(), 0);
}

// Two files written together and deleted: neither rating promises what the free clusters may not
// hold, and the letter restores the likeliest chain; that one is a guess, so the other stays one.
TEST_F(TrambinRun, InterleavedFilesAreRatedFragmentedAndComeBackWhole) {
  volumebuilder::VolumeBuilder v(volumebuilder::Layout::floppy1440());
  const std::string beta = fattools::opaque(contentOf("/BETA.TXT", 2000));
  auto w = v.writeTogether(0, {{"ALPHA.TXT", "", fattools::opaque(contentOf("/ALPHA.TXT", 1400))}, {"BETA.TXT", "", beta}});
  v.deleteEntry(0, w[0].slot);
  v.deleteEntry(0, w[1].slot);
  auto image = dir / "pair.img";
  fattools::writeFile(image, v.bytes());

  auto s = session({drive('A', image)});
  s->run({});
  EXPECT_EQ(s->text(s->rowOf("?LPHA.TXT"), 60, 79), "Datei fragmentiert? ");
  EXPECT_EQ(s->attribute(s->rowOf("?ETA.TXT"), 5), 0x1B);
  s.reset();
  s = session({drive('A', image)});
  s->run({letter('b')});  // ?ETA.TXT is the first entry
  EXPECT_EQ(s->text(s->rowOf("?LPHA.TXT"), 60, 79), "Datei fragmentiert? ");
  s.reset();
  EXPECT_TRUE(fattools::mtype(image, "/BETA.TXT").output == beta);
  expectSound(image);
}

// The selected entry's long name and lost first character stand on a line of their own (the
// frame's row above the key line) without a key, the path stays; typing that character brings
// the long name back.
TEST_F(TrambinRun, TheLongNameAndItsLostCharacterStandOnALineOfTheirOwn) {
  volumebuilder::VolumeBuilder v(volumebuilder::Layout::floppy1440());
  const std::string content = contentOf("/2024RE~1.TXT", 900);
  auto w = v.writeTogether(0, {{"2024RE~1.TXT", "2024 report for the board.txt", content}, {"PLAIN.TXT", "", "x"}});
  v.deleteEntry(0, w[0].slot);
  v.deleteEntry(0, w[1].slot);
  auto image = dir / "long.img";
  fattools::writeFile(image, v.bytes());

  auto s = session({drive('A', image)});
  s->run({});
  const ScreenShot& shown = s->shots[0];
  EXPECT_EQ(shown.text(23, 2, 79).find(" Langer Name: 2024 report for the board.txt  (1. Zeichen: 2) "),
            std::size_t{8 * 3})  // after 8 "═" of 3 bytes each
      << shown.text(23);
  EXPECT_NE(shown.text(2, 2, 79).find("Verzeichnis: A:"), std::string::npos) << shown.text(2);
  // Escape ends with the frame's line whole again.
  EXPECT_EQ(s->text(23, 2, 79).find("Langer"), std::string::npos) << s->text(23);
  s.reset();
  s = session({drive('A', image)});
  s->program->screen.useMessages(testsupport::englishTexts());
  s->run({});
  EXPECT_NE(s->shots[0].text(23).find("Long name: 2024 report for the board.txt  (1st char: 2)"),
            std::string::npos);
  s.reset();
  s = session({drive('A', image)});
  s->run({keys::Down});
  EXPECT_EQ(s->shots[1].text(23, 2, 79), [] {
    std::string line;
    for (int i = 0; i < 78; ++i) line += "═";
    return line;
  }()) << "no long name: the frame's line again";
  s.reset();
  s = session({drive('A', image)});
  s->run({letter('2')});  // a digit, which the long name shows
  s.reset();
  EXPECT_TRUE(fattools::mtype(image, "/2024 report for the board.txt").output == content);
  expectSound(image);
}

// A long name that begins with an umlaut, as mtools writes it from a UTF-8 name: the 8.3 name
// begins with 9Ah (Ü in code page 437). Row 2 offers it, and Ü typed, in either case, restores
// the long name with it.
TEST_F(TrambinRun, ALongNameBeginningWithAnUmlautIsOfferedAndRestored) {
  // mtools with long names and a UTF-8 locale, unlike the suite's plain 8.3 runs.
  auto vfat = [](const std::string& tool, std::vector<std::string> args) {
    args.insert(args.begin(), {"-u", "MTOOLS_NO_VFAT", "LC_ALL=C.UTF-8", tool});
    return fattools::run("env", args);
  };
  for (const std::uint8_t typed : {std::uint8_t{0x9A}, std::uint8_t{0x81}}) {
    SCOPED_TRACE(typed);
    auto image = floppy();
    const std::string content = contentOf("/UBERSI~1.TXT", 1500);
    fattools::writeFile(dir / "host.txt", {content.begin(), content.end()});
    ASSERT_TRUE(vfat("mcopy", {"-i", image.string(), (dir / "host.txt").string(), "::/Übersicht.txt"}).ok());
    ASSERT_TRUE(vfat("mdel", {"-i", image.string(), "::/Übersicht.txt"}).ok());

    auto s = session({drive('A', image)});
    s->run({});
    EXPECT_NE(s->shots[0].text(23, 2, 79).find("Langer Name: Übersicht.txt  (1. Zeichen: Ü)"), std::string::npos)
        << s->shots[0].text(23, 2, 79);
    s.reset();
    s = session({drive('A', image)});
    s->run({platform::keys::character(typed)});
    s.reset();
    EXPECT_TRUE(vfat("mtype", {"-i", image.string(), "::/Übersicht.txt"}).output == content);
    EXPECT_NE(vfat("mdir", {"-i", image.string(), "::/"}).output.find("Übersicht.txt"), std::string::npos);
    expectSound(image);
  }
}

TEST_F(TrambinRun, ExistingNameIsRefusedAndAnotherLetterRestores) {
  auto image = floppy();
  put(image, "/XRIEF.DOC", 1200);
  put(image, "/BRIEF.DOC", 100);
  const std::string content = contentOf("/XRIEF.DOC", 1200);
  del(image, "/XRIEF.DOC");
  const auto before = fattools::readFile(image);

  auto refused = session({drive('A', image)});
  refused->run({letter('b')});
  EXPECT_EQ(refused->tone.tones(), (std::vector<platform::ToneRecord>{{880, 5}}));
  EXPECT_EQ(refused->clock.waits().back(), 36);  // the two-second pause
  EXPECT_EQ(refused->rowOf("?RIEF.DOC"), 13);
  EXPECT_EQ(refused->text(13, 60, 79), "Datei regenerierbar!");
  refused.reset();
  EXPECT_EQ(fattools::readFile(image), before);

  auto restored = session({drive('A', image)});
  restored->run({letter('g')});
  restored.reset();
  auto back = fattools::mtype(image, "/GRIEF.DOC");
  ASSERT_TRUE(back.ok()) << back.output;
  EXPECT_EQ(back.output, content);
  expectSound(image);
}

// The existence check looks into the directory itself when its path is longer than the 50
// characters that the tree holds (here 56).
TEST_F(TrambinRun, ExistingNameIsRefusedInADirectoryWithALongPath) {
  auto image = floppy();
  std::string deep;
  for (char c = 'A'; c <= 'F'; ++c) {
    deep += "/" + std::string(8, c);
    ASSERT_TRUE(fattools::mmd(image, deep).ok()) << deep;
  }
  ASSERT_GT(deep.size() + 2, 50u);
  put(image, deep + "/XRIEF.DOC", 1200);
  put(image, deep + "/BRIEF.DOC", 100);
  del(image, deep + "/XRIEF.DOC");
  const auto before = fattools::readFile(image);

  auto s = session({drive('A', image)});
  std::vector<platform::BiosKey> script = repeat(keys::F(2), 6);
  script.push_back(letter('b'));
  s->run(script);
  EXPECT_EQ(s->program->currentDirectoryIndex, 7);
  EXPECT_EQ(s->tone.tones(), (std::vector<platform::ToneRecord>{{880, 5}}));
  EXPECT_EQ(s->text(s->rowOf("?RIEF.DOC"), 60, 79), "Datei regenerierbar!");
  s.reset();
  EXPECT_EQ(fattools::readFile(image), before);
  expectSound(image);
}

// The refused restore changed nothing: the row keeps its rating, and a second letter tries again.
TEST_F(TrambinRun, ARefusedRestoreKeepsTheEntrysRating) {
  auto image = floppy();
  put(image, "/EINS.TXT", 100);
  put(image, "/ZWEI.TXT", 100);
  del(image, "/EINS.TXT");
  del(image, "/ZWEI.TXT");
  const auto before = fattools::readFile(image);

  // A read-only drive refuses the restore's writes.
  platform::DriveMapping readOnly = drive('A', image);
  readOnly.readOnly = true;
  auto s = session({readOnly});
  s->run({letter('e')});
  EXPECT_EQ(s->tone.tones(), (std::vector<platform::ToneRecord>{{880, 5}}));
  EXPECT_EQ(s->clock.waits().back(), 36);
  EXPECT_EQ(s->rowOf("?INS.TXT"), 12);
  EXPECT_EQ(s->text(12, 60, 79), "Datei regenerierbar!");
  EXPECT_EQ(s->program->selectedEntry, 1);
  s.reset();
  EXPECT_EQ(fattools::readFile(image), before);

  // A second letter on it tries again, and the selection stays.
  auto again = session({readOnly});
  again->run({letter('e'), letter('q')});
  EXPECT_EQ(again->tone.tones(), (std::vector<platform::ToneRecord>{{880, 5}, {880, 5}}));
  EXPECT_EQ(again->program->selectedEntry, 1);
}

TEST_F(TrambinRun, RestoredDirectoryJoinsTheTreeAfterTheRescan) {
  auto image = floppy();
  ASSERT_TRUE(fattools::mmd(image, "/ZZZ").ok());
  ASSERT_TRUE(fattools::mmd(image, "/ALT").ok());
  ASSERT_TRUE(fattools::mrd(image, "/ALT").ok());
  auto s = session({drive('A', image)});
  s->run({letter('a'), keys::F(2)});
  ASSERT_FALSE(s->tone.tones().empty()) << s->shots.front().text(13);
  EXPECT_EQ(s->tone.tones().front(), (platform::ToneRecord{3333, 2}));
  EXPECT_EQ(s->program->directoryTree.count, 3);
  EXPECT_EQ(s->text(2, 2, 79).find("Verzeichnis: A:\\ALT"), std::size_t{29});
  s.reset();
  auto listing = fattools::mdir(image, "/");
  EXPECT_NE(listing.output.find("ALT"), std::string::npos) << listing.output;
  expectSound(image);
}

// The volume label is no name a restored directory collides with.
TEST_F(TrambinRun, ADeletedDirectoryNamedLikeTheLabelIsRestored) {
  auto image = dir / "label.img";
  ASSERT_TRUE(fattools::mkfs(image, 1440, {"-F", "12", "-n", "FOTOS"}).ok());
  ASSERT_TRUE(fattools::mmd(image, "/FOTOS").ok());
  ASSERT_TRUE(fattools::mrd(image, "/FOTOS").ok());
  auto s = session({drive('A', image)});
  s->run({letter('f')});
  ASSERT_FALSE(s->tone.tones().empty());
  EXPECT_EQ(s->tone.tones().front(), (platform::ToneRecord{3333, 2}));
  s.reset();
  const auto listing = fattools::mdir(image, "/FOTOS");
  EXPECT_TRUE(listing.ok()) << listing.output;
  expectSound(image);
}

// With all 26 letters mapped, Z: is reachable: as the current drive, and with F3 from it.
TEST_F(TrambinRun, EveryLetterToZIsReachable) {
  auto image = floppy();
  put(image, "/X.TXT", 100);
  del(image, "/X.TXT");
  std::vector<platform::DriveMapping> drives;
  for (char d = 'A'; d < 'Y'; ++d) {
    platform::DriveMapping empty;
    empty.letter = d;
    drives.push_back(empty);
  }
  auto readOnly = drive('Y', image);
  readOnly.readOnly = true;
  drives.push_back(readOnly);
  drives.push_back(drive('Z', image));
  {
    auto s = session(drives, 'Z');
    s->run({});
    EXPECT_EQ(s->program->currentDriveLetter, 'Z');
    EXPECT_EQ(s->rowOf("?.TXT"), 13);
  }
  auto s = session(drives, 'Z');
  s->run({keys::F(3)});
  EXPECT_EQ(s->program->currentDriveLetter, 'Y');
  EXPECT_EQ(s->rowOf("?.TXT"), 13);
}

TEST_F(TrambinRun, UnreadableDriveShowsTheFailureDialog) {
  auto image = floppy();
  put(image, "/X.TXT", 100);
  del(image, "/X.TXT");
  platform::DriveMapping empty;
  empty.letter = 'B';
  {  // F3 leads to A:, which is scanned and listed.
    auto s = session({drive('A', image), empty}, 'B');
    s->run({keys::F(3)});
    EXPECT_EQ(s->tone.tones().front(), (platform::ToneRecord{880, 5}));
    EXPECT_EQ(s->program->currentDriveLetter, 'A');
    EXPECT_EQ(s->rowOf("?.TXT"), 13);
  }
  {  // Escape ends at once with status 0 and leaves the dialog on the screen.
    auto s = session({drive('A', image), empty}, 'B');
    EXPECT_EQ(s->run({keys::Escape}), 0);
    EXPECT_EQ(s->text(12, 2, 79),
              "               Der Zugriff auf das Laufwerk B ist nicht möglich!              ");
    EXPECT_EQ(s->text(25, 1, 1), "╚");  // rows 24-25 not cleared
  }
}

// A FAT32 drive whose FAT is larger than the 64 MB held: refused with the reason beneath the
// failure line, which the drive keys clear with it.
TEST_F(TrambinRun, ADriveWithATableTooLargeToHoldSaysSo) {
  const volumebuilder::Layout l = volumebuilder::Layout::fat32(70000);
  volumebuilder::VolumeBuilder v(l);
  v.put32(36, 0x20001);                          // sectors per FAT: 64 MB and a sector
  v.put32(32, 0x1000000u + 2 * 0x20001u + 32);  // and clusters enough to need them
  fattools::writeFile(dir / "big.img", v.bytes());
  auto image = floppy();
  {
    auto s = session({drive('A', image), drive('C', dir / "big.img")}, 'C');
    s->run({keys::Escape});
    EXPECT_EQ(s->text(12, 2, 79),
              "               Der Zugriff auf das Laufwerk C ist nicht möglich!              ");
    EXPECT_EQ(s->text(13, 2, 79).find("Seine Dateibelegungstabelle ist größer als 64 MB!"), std::size_t{14});
  }
  auto back = session({drive('A', image), drive('C', dir / "big.img")}, 'C');
  back->run({keys::F(3)});
  EXPECT_EQ(back->program->currentDriveLetter, 'A');
  EXPECT_EQ(back->text(13, 2, 79).find("64 MB"), std::string::npos);
}

TEST_F(TrambinRun, DriveKeysReachEveryDriveWithOneDisketteDrive) {
  // A: and C: mapped, no B:: the one-diskette rule must not cut off C:.
  auto a = floppy("a.img");
  auto c = floppy("c.img");
  put(c, "/Y.TXT", 100);
  del(c, "/Y.TXT");
  auto s = session({drive('A', a), drive('C', c)});
  s->run({keys::F(4)});
  EXPECT_EQ(s->program->driveCount, 2);
  EXPECT_EQ(s->program->currentDriveLetter, 'C');
  EXPECT_EQ(s->rowOf("?.TXT"), 13);
}

TEST_F(TrambinRun, CtrlCInTheLetterFieldEndsWithStatusOne) {
  auto image = floppy();
  put(image, "/X.TXT", 100);
  del(image, "/X.TXT");
  auto s = session({drive('A', image)});
  EXPECT_EQ(s->run({keys::CtrlC}), 1);
}

TEST_F(TrambinRun, MonochromeLinesAndBar) {
  auto image = floppy();
  put(image, "/EINS.TXT", 100);
  put(image, "/ZWEI.TXT", 100);
  del(image, "/EINS.TXT");
  del(image, "/ZWEI.TXT");
  auto s = session({drive('A', image)}, 'A', true);
  s->run({});
  EXPECT_EQ(s->lastScreen().attribute(12, 40), 0x70);
  EXPECT_EQ(s->lastScreen().attribute(13, 40), 0x0F);
}

}  // namespace

// ---- finding the deletions: Home and End, a letter on an overwritten entry, the keys that go
// to the directories with deleted entries ----

TEST_F(TrambinRun, HomeAndEndGoToTheFirstAndLastEntryAndTheCursorKeysGoOn) {
  auto image = floppy();
  putAndDelete(image, 25);
  auto s = session({drive('A', image)});
  s->run({keys::End});
  EXPECT_EQ(s->program->selectedEntry, 25);
  EXPECT_EQ(s->program->topEntry, 7);
  EXPECT_EQ(s->rowOf("?25.TXT"), 22);
  EXPECT_EQ(s->rowOf("?07.TXT"), 4);
  s.reset();

  auto moved = session({drive('A', image)});
  moved->run({keys::End, keys::Up, keys::Up});
  EXPECT_EQ(moved->program->selectedEntry, 23);
  EXPECT_EQ(moved->program->selectedRow, 20);
  // The "?" of every row is still there: End is no edit of the name.
  for (int row = 4; row <= 22; ++row) EXPECT_EQ(moved->text(row, 2, 2), "?") << row;
  moved.reset();

  auto back = session({drive('A', image)});
  back->run({keys::End, keys::Home, keys::Down});
  EXPECT_EQ(back->program->selectedEntry, 2);
  EXPECT_EQ(back->program->topEntry, 1);
  EXPECT_EQ(back->rowOf("?01.TXT"), 4);

  // A short list stands centred: End selects its last row without moving it.
  auto shortImage = floppy("b.img");
  putAndDelete(shortImage, 3);
  auto few = session({drive('A', shortImage)});
  few->run({keys::End});
  EXPECT_EQ(few->program->selectedEntry, 3);
  EXPECT_EQ(few->program->selectedRow, few->rowOf("?03.TXT"));
  EXPECT_EQ(few->rowOf("?03.TXT"), 14);
}

TEST_F(TrambinRun, ALetterOnAnOverwrittenEntryIsExplained) {
  auto image = floppy();
  ASSERT_TRUE(fattools::mmd(image, "/X").ok());
  put(image, "/ALT.TXT", 600);
  del(image, "/ALT.TXT");
  put(image, "/X/NEU.TXT", 600);  // takes the clusters ALT.TXT had
  const auto before = fattools::readFile(image);
  auto s = session({drive('A', image)});
  s->run({letter('a')});
  ASSERT_EQ(s->text(13, 60, 79), "Inhalt überschrieben");
  EXPECT_EQ(s->tone.tones(), (std::vector<platform::ToneRecord>{{880, 5}}));
  EXPECT_EQ(s->program->selectedEntry, 1);
  EXPECT_NE(s->lastScreen().text(2).find("Nicht zu retten: der erste Cluster gehört schon einer "
                                         "anderen Datei"),
            std::string::npos)
      << s->lastScreen().text(2);
  // The next key brings the path back; nothing was written.
  EXPECT_NE(s->text(2).find("Verzeichnis: A:"), std::string::npos);
  EXPECT_EQ(s->text(13, 2, 2), "?");
  EXPECT_EQ(s->attribute(13, 20), 0x1F);  // Escape gave the row its own colour back
  s.reset();
  EXPECT_EQ(fattools::readFile(image), before);
}

TEST_F(TrambinRun, KeysGoToThePreviousAndNextDirectoryWithDeletedEntries) {
  // Tree: A:, A:\A1, A:\A2, A:\B (a deleted file), A:\C, A:\D (a deleted file).
  auto image = floppy();
  for (const char* folder : {"/A1", "/A2", "/B", "/C", "/D"})
    ASSERT_TRUE(fattools::mmd(image, folder).ok()) << folder;
  put(image, "/B/WEG.TXT", 300);
  put(image, "/D/AUCH.TXT", 300);
  put(image, "/A1/BLEIBT.TXT", 300);
  del(image, "/B/WEG.TXT");
  del(image, "/D/AUCH.TXT");

  auto s = session({drive('A', image)});
  s->run({keys::ShiftF(2), keys::Tab, keys::ShiftF(2), keys::ShiftTab, keys::F11, keys::F(6),
          keys::F12});
  // shots[i] is the screen as key i arrived, so it shows what key i - 1 did.
  ASSERT_EQ(s->shots.size(), 8u);
  const auto row2 = [&](std::size_t i) { return s->shots[i].text(2, 2, 79); };
  EXPECT_NE(row2(1).find("Verzeichnis: A:\\B  (1. von 2 mit gelöschten Einträgen)"),
            std::string::npos) << row2(1);
  EXPECT_NE(row2(2).find("Verzeichnis: A:\\D  (2. von 2 mit gelöschten Einträgen)"),
            std::string::npos) << row2(2);
  EXPECT_NE(row2(3).find("Kein weiteres Verzeichnis mit gelöschten Einträgen (insgesamt 2 von 6)"),
            std::string::npos) << row2(3);
  EXPECT_NE(row2(4).find("A:\\B  (1. von 2"), std::string::npos) << row2(4);
  EXPECT_NE(row2(5).find("Kein weiteres Verzeichnis"), std::string::npos) << row2(5);
  EXPECT_EQ(s->program->currentDirectoryIndex, 6);
  EXPECT_EQ(s->program->listLiveEntries, 0);  // the key lists deleted entries again
  EXPECT_EQ(s->rowOf("?UCH.TXT"), 13);
  EXPECT_EQ(s->tone.tones(), (std::vector<platform::ToneRecord>{{880, 5}, {880, 5}}));
  s.reset();

  // A directory emptied by an undelete no longer counts.
  auto restored = session({drive('A', image)});
  restored->run({keys::ShiftF(2), letter('w'), keys::Tab});
  EXPECT_EQ(restored->program->currentDirectoryIndex, 6);
  EXPECT_NE(restored->text(2).find("A:\\D  (1. von 1 mit gelöschten Einträgen)"),
            std::string::npos) << restored->text(2);
  restored.reset();
  EXPECT_EQ(fattools::mtype(image, "/B/WEG.TXT").output, contentOf("/B/WEG.TXT", 300));
  expectSound(image);

  // After F8's screen, finding nothing further lists the directory again under the message.
  auto afterF8 = session({drive('A', image)});
  afterF8->run({keys::Tab, keys::F(8), keys::F12});
  EXPECT_NE(afterF8->lastScreen().text(2).find("Kein weiteres Verzeichnis"), std::string::npos)
      << afterF8->lastScreen().text(2);
  EXPECT_EQ(afterF8->lastScreen().text(13, 2, 13), "?UCH.TXT    ");
}

TEST_F(TrambinRun, PollTakesTheKeysThatFindDeletionsOnlyOnceADirectoryIsShown) {
  struct Case {
    platform::BiosKey key;
    std::int32_t directoryIndex;
    std::int32_t action;  // expected; 0 means left as it was
  };
  const Case cases[] = {
      {keys::ShiftF(1), 2, trambin::action::PreviousWithDeletions},
      {keys::F11, 2, trambin::action::PreviousWithDeletions},
      {keys::ShiftTab, 2, trambin::action::PreviousWithDeletions},
      {keys::ShiftF(2), 2, trambin::action::NextWithDeletions},
      {keys::F12, 2, trambin::action::NextWithDeletions},
      {keys::Tab, 2, trambin::action::NextWithDeletions},
      {keys::ctrl('o'), 2, 0},     // the character 0Fh is no Shift-Tab
      {keys::ShiftF(2), 0, 0},     // while the tree is scanned
      {letter('x'), 2, 0},
  };
  auto s = session({drive('A', floppy())});
  for (const Case& c : cases) {
    s->keyboard.push(c.key, true);
    std::int32_t action = 0;
    trambin::pollCommandKey(s->machine->screen, 1, 1, c.directoryIndex, 3, 5, action, 0);
    EXPECT_EQ(action, c.action) << int(c.key.character) << "/" << int(c.key.scan);
  }
}
