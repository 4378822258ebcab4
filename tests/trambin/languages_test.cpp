// TRAMBIN's main screen in German and in English: the same layout, the texts of the language.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/deleted_data_volumes.h"
#include "tests/support/fat_tools.h"
#include "tests/support/languages.h"
#include "tests/support/trambin_session.h"
#include "trambin/entry_listing.h"
#include "trambin/trambin.h"

namespace {

using namespace trambintest;
namespace keys = platform::keys;

// One row of expected texts per language, compared cell by cell with slices of the screen, so the
// padding belongs to the value: the key lines fill the 78 cells of columns 2 to 79, the header the
// 74 cells of columns 5 to 78, and each rating the 20 cells of columns 60 to 79. The title is
// searched for within its row and needs no padding.
struct Language {
  const char* name;
  bool english;
  std::string keyLine, liveKeyLine, header, overwritten, restorable, live, title;
};

// The order matters: the tests that run in English alone take languages[1].
const Language languages[] = {
    {"German", false,
     "vV:F1 nV:F2 vL:F3 nL:F4 Rett:A-Z Art:F6 Inh:F7 Inf:F8 lDbt:F9 sDbt:F10 End:ESC",
     "vV:F1 nV:F2 vL:F3 nL:F4 Rett:--- Art:F6 Inh:F7 Inf:F8 lDbt:F9 sDbt:F10 End:ESC",
     "Datei═════Attrib═══Datum════Zeit═══Größe══Clust═Sektor═Regenerierbarkeit══",
     "Inhalt überschrieben", "Datei regenerierbar!", "Verz. ist vorhanden!", "Verzeichnis: A:"},
    {"English", true,
     "pD:F1 nD:F2 pDr:F3 nDr:F4 Und:A-Z Kind:F6 Dat:F7 Inf:F8 Sav:F9 Bck:F10 End:ESC",
     "pD:F1 nD:F2 pDr:F3 nDr:F4 Und:--- Kind:F6 Dat:F7 Inf:F8 Sav:F9 Bck:F10 End:ESC",
     "Name══════Attrib═══Date═════Time═══Size═══Clust═Sector═Restorable═════════",
     "Content overwritten ", "File restorable!    ", "Dir. exists!        ", "Directory: A:"},
};

// Every rating of an entry line in English, in the German rating's columns.
TEST(EntryLineInEnglish, EveryRating) {
  // The state picks the rating: 0 restorable, -1 overwritten, 2 fragmented, and 1 with the D
  // attribute an existing directory. That directory shows SubDir in the size column although 5000
  // is passed for it too.
  const struct {
    const char* attributes;
    std::int32_t state;
    const char* expected;
  } cases[] = {
      {"A-----", 0, "   5000    100   1234 File restorable!    "},
      {"A-----", -1, "   5000    100   1234 Content overwritten "},
      {"A-----", 2, "   5000    100   1234 File fragmented?    "},
      {"-D----", 1, " SubDir    100   1234 Dir. exists!        "},
  };
  const platform::Messages english = testsupport::englishTexts();
  for (const auto& c : cases) {
    trambin::NameText name;
    name.assign(platform::bytesOf("?RIEF.DOC"));
    trambin::AttributeText attributes;
    attributes.assign(platform::bytesOf(c.attributes));
    const auto line = trambin::composeEntryLine(english, name, attributes, 19930517, 151815, 5000,
                                                100, 1234, c.state);
    // The offset 36 counts UTF-8 bytes, which equals columns only while the text before it is
    // plain ASCII. What follows is three 7-cell numbers, a blank and the 20-cell rating, 42 cells,
    // so a whole line has 78.
    EXPECT_EQ(platform::cp437ToUtf8(line.span()).substr(36), c.expected) << c.state;
  }
}

// The root holds two deleted files with different ratings and one live directory, so a single
// volume gives both listings something to show.
class TrambinLanguages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fattools::available("mkfs.fat") || !fattools::available("mcopy"))
      GTEST_SKIP() << "dosfstools or mtools missing";
    image = dir / "a.img";
    ASSERT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
    ASSERT_TRUE(fattools::mmd(image, "/SUB").ok());
    ASSERT_TRUE(fattools::putFile(image, "/ALT.TXT", contentOf("/ALT.TXT", 1500)).ok());
    // Both files are written before either is deleted; otherwise the second could take over the
    // slot and clusters of the first.
    ASSERT_TRUE(fattools::putFile(image, "/NOTIZ.TXT", contentOf("/NOTIZ.TXT", 900)).ok());
    ASSERT_TRUE(fattools::mdel(image, "/NOTIZ.TXT").ok());
    ASSERT_TRUE(fattools::mdel(image, "/ALT.TXT").ok());
    // Takes the clusters of ALT.TXT: its rating says the content is overwritten.
    ASSERT_TRUE(fattools::putFile(image, "/SUB/NEU.TXT", contentOf("/NEU.TXT", 1500)).ok());
  }

  // German is what a session shows unless told otherwise; the English texts have to be set before
  // run() draws the first screen.
  std::unique_ptr<Session> session(const Language& language) {
    SessionOptions options;
    options.drives = {drive('A', image)};
    auto s = std::make_unique<Session>(options);
    if (language.english) s->program->screen.useMessages(testsupport::englishTexts());
    return s;
  }

  fattools::TempDir dir;
  std::filesystem::path image;
};

TEST_F(TrambinLanguages, MainScreenKeyLineHeaderAndRatings) {
  for (const Language& language : languages) {
    SCOPED_TRACE(language.name);
    auto s = session(language);
    // Each key has a shot of the screen as it stood before that key: the deleted entries, the live
    // ones after the first F6, and the deleted ones again after the second.
    s->run({keys::F(6), keys::F(6), keys::Escape});
    ASSERT_EQ(s->shots.size(), 3u);
    const ScreenShot& deleted = s->shots[0];
    EXPECT_EQ(deleted.text(24, 2, 79), language.keyLine);
    EXPECT_EQ(deleted.text(3, 5, 78), language.header);
    EXPECT_NE(deleted.text(2, 2, 79).find(language.title), std::string::npos);
    // Two deleted entries occupy rows 12 and 13, while the single live entry, SUB, stands on row
    // 13.
    EXPECT_EQ(deleted.text(12, 2, 13), "?LT.TXT     ");
    EXPECT_EQ(deleted.text(12, 60, 79), language.overwritten);
    EXPECT_EQ(deleted.text(13, 60, 79), language.restorable);
    // The live entries: the restore letters are off, and the marker sits in the key line of the
    // language.
    const ScreenShot& live = s->shots[1];
    EXPECT_EQ(live.text(24, 2, 79), language.liveKeyLine);
    EXPECT_EQ(live.text(13, 60, 79), language.live);
    EXPECT_EQ(s->shots[2].text(24, 2, 79), language.keyLine);
  }
}

// In English a letter on an overwritten entry says why in English, and one on a restorable
// entry restores it.
TEST_F(TrambinLanguages, LettersInEnglish) {
  auto s = session(languages[1]);
  // The listing opens on ?LT.TXT, where x is refused; shots[1] shows the reason before Down is
  // handled. Then n supplies the lost first letter of ?OTIZ.TXT.
  s->run({letter('x'), keys::Down, letter('n')});
  EXPECT_NE(s->shots[1].text(2).find(
                "Cannot be restored: its first cluster belongs to another file now"),
            std::string::npos)
      << s->shots[1].text(2);
  s.reset();
  const auto back = fattools::mtype(image, "/NOTIZ.TXT");
  ASSERT_TRUE(back.ok()) << back.output;
  EXPECT_EQ(back.output, contentOf("/NOTIZ.TXT", 900));
  EXPECT_TRUE(fattools::fsckCheck(image).ok());
}

// F9 when only the clusters of deleted files are free asks in English: J is no yes there, Y is.
TEST_F(TrambinLanguages, SaveOntoDeletedDataAsksForYes) {
  deleteddata::fullFloppy(image, 10);
  const auto before = fattools::readFile(image);
  auto s = session(languages[1]);
  // Were J taken for a yes, the save would change the image and the byte comparison below would
  // fail.
  s->run({keys::F(9), letter('j'), letter('n')});  // J is no answer in English
  // Reads through s, so it must be called before s.reset().
  const auto shown = [&](const std::string& text) {
    for (const ScreenShot& shot : s->shots)
      for (int row = 1; row <= 25; ++row)
        if (shot.text(row).find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(shown("Yes: Y  No: N"));
  // The backup file needs nine clusters and each deleted file has one, so nine of the ten lose
  // data.
  EXPECT_TRUE(shown("9 deleted files lose data by the save."));
  s.reset();
  EXPECT_EQ(fattools::readFile(image), before);

  // The refused save left the volume unchanged, so this session meets the same question and
  // answers it with Y.
  s = session(languages[1]);
  s->run({keys::F(9), letter('y')});
  s.reset();
  EXPECT_TRUE(fattools::mdir(image, "/TRAMBINA.FAT").ok());
  EXPECT_TRUE(fattools::fsckCheck(image).ok());
}

}  // namespace
