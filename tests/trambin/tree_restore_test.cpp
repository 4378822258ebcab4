// TRAMBIN headless: a letter on a removed directory whose files are rated apart asks before the
// undetermined ones come back, in the language's letters, and the message line says afterwards
// what came back; a folder mtools removed comes back with its marked files; a long name across
// two directory clusters is offered and restored. Checked from outside with fsck.fat -n and mtype.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/fat_tools.h"
#include "tests/support/languages.h"
#include "tests/support/trambin_session.h"
#include "tests/support/volume_builder.h"

namespace {

using namespace trambintest;
using namespace volumebuilder;
using fattools::pattern;

// TOP\ALONE.TXT written on its own (determined), TOP\BX.TXT and TOP\CY.TXT written together
// (undetermined); then TOP removed as Windows removes a tree.
std::filesystem::path removedTree(const fattools::TempDir& dir) {
  VolumeBuilder v(Layout::floppy1440());
  v.allocateBy(VolumeBuilder::Allocation::NextFree);
  const std::uint16_t top = v.newDirectory(0, "TOP");
  v.writeTogether(top, {{"ALONE.TXT", "", pattern('a', 1400)}});
  v.writeTogether(top, {{"BX.TXT", "", pattern('b', 1300)}, {"CY.TXT", "", pattern('c', 1100)}});
  v.writeTogether(0, {{"KEEP.TXT", "", pattern('k', 900)}});
  v.removeTree(0, 0);
  const auto image = dir / "tree.img";
  std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(v.bytes().data()),
                                                static_cast<std::streamsize>(v.bytes().size()));
  return image;
}

struct AnswerCase {
  const char* what;
  bool english;
  const char* answers;  // a key that is no answer leaves the question standing for the next
  bool undeterminedBack;
  const char* question;
  const char* keyLine;
  const char* after;
};

TEST(TrambinTreeRestore, AsksBeforeTheUndeterminedFilesAndSaysWhatCameBack) {
  if (!fattools::available("mtype") || !fattools::available("fsck.fat")) GTEST_SKIP() << "mtools or dosfstools missing";
  const AnswerCase cases[] = {
      {"German, no", false, "n", false, "Darin regenerierbar: 1, fragmentiert?: 2. Auch diese retten?",
       "Ja: J  Nein: N", "Gerettete Dateien: 1; fragmentiert? und noch gelöscht: 2"},
      {"German, yes", false, "j", true, "Darin regenerierbar: 1, fragmentiert?: 2. Auch diese retten?",
       "Ja: J  Nein: N", "Gerettete Dateien: 3, davon fragmentiert?: 2"},
      {"English, J is no answer", true, "jn", false, "Restorable in it: 1, fragmented?: 2. Restore those too?",
       "Yes: Y  No: N", "Files restored: 1; fragmented? and still deleted: 2"},
      {"English, yes", true, "y", true, "Restorable in it: 1, fragmented?: 2. Restore those too?",
       "Yes: Y  No: N", "Files restored: 3, fragmented? of them: 2"},
  };
  for (const AnswerCase& k : cases) {
    SCOPED_TRACE(k.what);
    fattools::TempDir dir;
    const auto image = removedTree(dir);
    SessionOptions options;
    options.drives = {drive('A', image)};
    auto s = std::make_unique<Session>(options);
    if (k.english) s->program->screen.useMessages(testsupport::englishTexts());
    std::vector<platform::BiosKey> keys = {letter('t')};
    for (const char* a = k.answers; *a; ++a) keys.push_back(letter(*a));
    s->run(keys);
    // shots[i] is the screen as key i arrived: the question stands until the answer comes.
    ASSERT_EQ(s->shots.size(), keys.size() + 1);
    for (std::size_t i = 1; i + 1 < s->shots.size(); ++i)
      EXPECT_NE(s->shots[i].text(2).find(k.question), std::string::npos) << s->shots[i].text(2);
    const ScreenShot& after = s->shots.back();
    // Before the letter the directory's row rates its tree as its undetermined files are rated.
    EXPECT_NE(s->shots[0].text(13, 60, 79).find(k.english ? "fragmented?" : "fragmentiert?"), std::string::npos)
        << s->shots[0].text(13);
    EXPECT_EQ(s->shots[0].attribute(13, 20), 0x73) << "the bar of a row rated so";
    EXPECT_NE(s->shots[1].text(2).find(k.question), std::string::npos) << s->shots[1].text(2);
    EXPECT_NE(s->shots[1].text(24).find(k.keyLine), std::string::npos) << s->shots[1].text(24);
    EXPECT_NE(after.text(2).find(k.after), std::string::npos) << after.text(2);
    EXPECT_EQ(after.text(2, 1, 1) + after.text(2, 80, 80), "║║") << "within the frame";
    EXPECT_EQ(after.text(24).find(k.keyLine), std::string::npos) << "the key line is back";
    s.reset();
    const auto fsck = fattools::fsckCheck(image);
    EXPECT_TRUE(fsck.ok()) << fsck.output;
    EXPECT_TRUE(fattools::mtype(image, "/TOP/ALONE.TXT").output == pattern('a', 1400));
    EXPECT_EQ(fattools::mtype(image, "/TOP/BX.TXT").output == pattern('b', 1300), k.undeterminedBack);
    EXPECT_EQ(fattools::mtype(image, "/TOP/CY.TXT").output == pattern('c', 1100), k.undeterminedBack);
  }
}

// A tree whose files are all determined comes back without a question.
TEST(TrambinTreeRestore, ATreeOfDeterminedFilesAsksNothing) {
  if (!fattools::available("mtype") || !fattools::available("fsck.fat")) GTEST_SKIP() << "mtools or dosfstools missing";
  fattools::TempDir dir;
  VolumeBuilder v(Layout::floppy1440());
  v.allocateBy(VolumeBuilder::Allocation::NextFree);
  const std::uint16_t top = v.newDirectory(0, "TOP");
  v.writeTogether(top, {{"ONE.TXT", "", pattern('1', 1400)}});
  v.writeTogether(top, {{"TWO.TXT", "", pattern('2', 700)}});
  v.removeTree(0, 0);
  const auto image = dir / "tree.img";
  std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(v.bytes().data()),
                                                static_cast<std::streamsize>(v.bytes().size()));
  SessionOptions options;
  options.drives = {drive('A', image)};
  auto s = std::make_unique<Session>(options);
  s->run({letter('t')});
  ASSERT_EQ(s->shots.size(), 2u);
  EXPECT_EQ(s->shots[0].text(13, 66, 79), "regenerierbar!");
  EXPECT_NE(s->shots[1].text(2).find("Gerettete Dateien: 2"), std::string::npos)
      << s->shots[1].text(2);
  s.reset();
  const auto fsck = fattools::fsckCheck(image);
  EXPECT_TRUE(fsck.ok()) << fsck.output;
  EXPECT_TRUE(fattools::mtype(image, "/TOP/TWO.TXT").output == pattern('2', 700));
}

// A folder mdeltree removed, its files marked deleted inside: its letter brings them back, with
// their long names where they have one, and the message line says how many.
TEST(TrambinTreeRestore, AFolderMtoolsRemovedComesBackWithItsMarkedFiles) {
  if (!fattools::available("mdeltree") || !fattools::available("fsck.fat")) GTEST_SKIP() << "mtools or dosfstools missing";
  fattools::TempDir dir;
  const auto image = dir / "mtools.img";
  ASSERT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
  ASSERT_TRUE(fattools::mmd(image, "/FOTOS").ok());
  ASSERT_TRUE(fattools::putFile(image, "/FOTOS/Sommer am See.txt", pattern('s', 2100)).ok());
  ASSERT_TRUE(fattools::putFile(image, "/FOTOS/HERBST.TXT", pattern('h', 900)).ok());
  ASSERT_TRUE(fattools::run("mdeltree", {"-i", image.string(), "::/FOTOS"}).ok());
  SessionOptions options;
  options.drives = {drive('A', image)};
  auto s = std::make_unique<Session>(options);
  s->run({letter('f')});
  ASSERT_EQ(s->shots.size(), 2u);
  EXPECT_NE(s->shots[1].text(2).find("Gerettete Dateien: 2"), std::string::npos) << s->shots[1].text(2);
  s.reset();
  const auto fsck = fattools::fsckCheck(image);
  EXPECT_TRUE(fsck.ok()) << fsck.output;
  EXPECT_TRUE(fattools::mtype(image, "/FOTOS/Sommer am See.txt").output == pattern('s', 2100));
  // An 8.3 name without a long one to give its first character: "_".
  EXPECT_TRUE(fattools::mtype(image, "/FOTOS/_ERBST.TXT").output == pattern('h', 900));
}

// A long name whose parts begin in the directory's cluster before its 8.3 entry's: the row offers
// it and its first character restores it, its parts rewritten in both clusters. On a FAT16
// subdirectory and a FAT32 root (after the volume's label) of 512-byte clusters, where the fourth
// file's name crosses the boundary.
TEST(TrambinLongNames, ALongNameAcrossTwoDirectoryClustersIsOfferedAndRestored) {
  if (!fattools::available("mtype") || !fattools::available("fsck.fat")) GTEST_SKIP() << "mtools or dosfstools missing";
  struct Case {
    const char* what;
    std::uint32_t sizeKb;
    std::vector<std::string> mkfs;
    std::string folder;  // "" for the root
  };
  const Case cases[] = {{"FAT16 subdirectory", 16384, {"-F", "16", "-s", "1"}, "D"},
                        {"FAT32 root", 40960, {"-F", "32", "-s", "1", "-n", "FOTOS"}, ""}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fattools::TempDir dir;
    const auto image = dir / "long.img";
    ASSERT_TRUE(fattools::mkfs(image, k.sizeKb, k.mkfs).ok());
    const std::string folder = k.folder.empty() ? "/" : "/" + k.folder + "/";
    if (!k.folder.empty()) {
      ASSERT_TRUE(fattools::mmd(image, "/" + k.folder).ok());
    }
    for (int i = 1; i <= 4; ++i)
      ASSERT_TRUE(fattools::putFile(image, folder + "holiday picture number " + std::to_string(i) + ".txt",
                                    pattern(static_cast<char>('0' + i), 700 * static_cast<std::size_t>(i)))
                      .ok());
    const std::string name = folder + "holiday picture number 4.txt";
    ASSERT_TRUE(fattools::mdel(image, name).ok());
    SessionOptions options;
    options.drives = {drive('A', image)};
    options.currentDirectory = k.folder;
    auto s = std::make_unique<Session>(options);
    s->run({letter('h')});
    EXPECT_NE(s->shots[0].text(23, 2, 79).find("Langer Name: holiday picture number 4.txt  (1. Zeichen: H)"),
              std::string::npos)
        << s->shots[0].text(23, 2, 79);
    s.reset();
    const auto fsck = fattools::fsckCheck(image);
    EXPECT_TRUE(fsck.ok()) << fsck.output;
    EXPECT_TRUE(fattools::mtype(image, name).output == pattern('4', 2800));
    EXPECT_NE(fattools::mdir(image, folder).output.find("holiday picture number 4.txt"), std::string::npos);
  }
}

}  // namespace
