// F9 spares the deleted data: the backup file takes clusters that no deleted entry claims, asks
// before it takes claimed ones, and the listing after it rates by the table with the file in it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/deleted_data_volumes.h"
#include "tests/support/disk_rig.h"
#include "tests/support/fat_tools.h"
#include "tests/support/screen_keys.h"
#include "tests/support/trambin_session.h"

namespace {

using trambintest::Session;

class DeletedDataSpared : public testing::Test {
 protected:
  void SetUp() override {
    if (!fattools::available("mkfs.fat") || !fattools::available("mcopy"))
      GTEST_SKIP() << "dosfstools or mtools missing";
  }
  std::unique_ptr<Session> session() {
    trambintest::SessionOptions options;
    options.drives = {trambintest::drive('A', image)};
    return std::make_unique<Session>(options);
  }
  bool shown(const Session& s, const std::string& text) {
    return std::any_of(s.shots.begin(), s.shots.end(), [&](const trambintest::ScreenShot& shot) {
      for (int row = 1; row <= 25; ++row)
        if (shot.text(row).find(text) != std::string::npos) return true;
      return false;
    });
  }
  void expectBackupOf(const std::vector<std::uint8_t>& table) {
    const auto file = fattools::mtype(image, "/TRAMBINA.FAT");
    ASSERT_TRUE(file.ok()) << file.output;
    EXPECT_EQ(std::vector<std::uint8_t>(file.output.begin(), file.output.end()), table);
  }
  void expectClean() {
    const auto check = fattools::fsckCheck(image);
    EXPECT_TRUE(check.ok()) << check.output;
  }
  fattools::TempDir dir;
  std::filesystem::path image = dir / "a.img";
};

// Restores the files in their listing order by typing each one's first letter.
std::vector<platform::BiosKey> restoreKeys(const std::vector<deleteddata::DeletedFile>& files) {
  std::vector<platform::BiosKey> keys;
  for (const auto& f : files) keys.push_back(trambintest::letter(f.path[1]));
  return keys;
}

// With room to spare, F9 asks nothing and leaves the deleted files whole, whether they lie low
// (where the first free clusters are) or at the top: they come back byte-exact afterwards, and
// the volume is clean.
TEST_F(DeletedDataSpared, SaveLeavesRestorableFilesRestorable) {
  for (const auto make : {deleteddata::roomyFloppy, deleteddata::topFloppy}) {
    const auto files = make(image);
    SCOPED_TRACE(files[0].path);
    const auto table = diskrig::fatCopy(fattools::readFile(image), 0);
    auto s = session();
    auto keys = restoreKeys(files);
    keys.insert(keys.begin(), platform::keys::F(9));
    s->run(keys);
    EXPECT_FALSE(shown(*s, "Ja: J  Nein: N"));
    s.reset();
    expectBackupOf(table);
    for (const auto& f : files) {
      const auto back = fattools::mtype(image, f.path);
      ASSERT_TRUE(back.ok()) << f.path << back.output;
      EXPECT_EQ(back.output, f.content) << f.path;
    }
    expectClean();
  }
}

// Only the clusters of deleted files are free: F9 asks and says how many lose data. N leaves
// the volume as it was, byte for byte.
TEST_F(DeletedDataSpared, OnlyClaimedClustersLeftAskFirstAndNoWritesNothing) {
  deleteddata::fullFloppy(image, 10);
  const auto before = fattools::readFile(image);
  auto s = session();
  s->run({platform::keys::F(9), trambintest::letter('n')});
  EXPECT_TRUE(shown(*s, "Ja: J  Nein: N"));
  EXPECT_TRUE(shown(*s, "9 gelöschte Dateien verlieren beim Sichern Daten."));
  s.reset();
  EXPECT_EQ(fattools::readFile(image), before);
}

// J saves into the claimed clusters, from the top down: nine of the ten one-cluster files lose
// theirs. The listing after the save rates them by the table with the backup file in it, so
// none of them is offered as restorable and the one left (the lowest cluster) comes back whole;
// a letter on an overwritten one restores nothing. The volume stays clean: no cluster is shared
// between the backup file and a restored file.
TEST_F(DeletedDataSpared, YesSavesAndTheListingRatesByTheTableAfterTheSave) {
  const auto files = deleteddata::fullFloppy(image, 10);
  const auto volume = fattools::readFile(image);
  ASSERT_LT(deleteddata::rootStartCluster(volume, "00     TXT"),
            deleteddata::rootStartCluster(volume, "01     TXT"));
  const auto table = diskrig::fatCopy(volume, 0);
  auto s = session();
  s->run({platform::keys::F(9), trambintest::letter('j'), trambintest::letter('s'),
          platform::keys::Down, trambintest::letter('s')});
  for (int k = 1; k < 10; ++k) {
    const int row = s->rowOf("?0" + std::to_string(k) + ".TXT");
    ASSERT_NE(row, 0) << k;
    EXPECT_EQ(s->text(row, 60, 79), "Inhalt überschrieben") << k;
  }
  EXPECT_EQ(s->rowOf("?00.TXT"), 0);
  s.reset();
  expectBackupOf(table);
  const auto back = fattools::mtype(image, files[0].path);
  ASSERT_TRUE(back.ok()) << back.output;
  EXPECT_EQ(back.output, files[0].content);
  EXPECT_FALSE(fattools::mdir(image, files[1].path).ok());
  expectClean();
}

// A block that F7's F5 writes into a file on another FAT drive takes none of the clusters of
// that drive's deleted files: they come back byte-exact afterwards.
TEST_F(DeletedDataSpared, RecoveredBlocksOnAFatDriveLeaveItsDeletedFilesRestorable) {
  ASSERT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
  const std::string source = trambintest::contentOf("/SRC.TXT", 1000);
  ASSERT_TRUE(fattools::putFile(image, "/SRC.TXT", source).ok());
  ASSERT_TRUE(fattools::mdel(image, "/SRC.TXT").ok());
  const auto target = dir / "c.img";
  const auto files = deleteddata::topFloppy(target);
  trambintest::SessionOptions options;
  options.drives = {trambintest::drive('A', image), trambintest::drive('C', target)};
  {
    Session s(options);
    s.run(testsupport::keyScript("{F7}{F5}OUT.BIN{Return}{Esc}"));
  }
  const auto out = fattools::mtype(target, "/OUT.BIN");
  ASSERT_TRUE(out.ok()) << out.output;
  EXPECT_EQ(out.output, source.substr(0, 512));
  options.currentDrive = 'C';
  {
    Session s(options);
    s.run(restoreKeys(files));
  }
  for (const auto& f : files) EXPECT_EQ(fattools::mtype(target, f.path).output, f.content) << f.path;
  const auto check = fattools::fsckCheck(target);
  EXPECT_TRUE(check.ok()) << check.output;
}

}  // namespace
