// TRAMBIN as a new user meets it: what a restore says and for how long, how each screen is
// left, and where a long name is shown.

#include <gtest/gtest.h>

#include "tests/support/fat_tools.h"
#include "tests/support/trambin_session.h"

namespace {

using namespace trambintest;
namespace keys = platform::keys;

class FirstUse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fattools::available("mkfs.fat") || !fattools::available("mcopy"))
      GTEST_SKIP() << "dosfstools or mtools missing";
    ASSERT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
  }
  // The files written, then deleted (mtools would reuse a deleted slot).
  void putDeleted(const std::vector<std::pair<std::string, std::size_t>>& files) {
    for (const auto& [path, size] : files)
      ASSERT_TRUE(fattools::putFile(image, path, contentOf(path, size)).ok()) << path;
    for (const auto& [path, size] : files) ASSERT_TRUE(fattools::mdel(image, path).ok()) << path;
  }
  std::unique_ptr<Session> session() {
    SessionOptions options;
    options.drives = {drive('A', image)};
    return std::make_unique<Session>(options);
  }
  fattools::TempDir dir;
  std::filesystem::path image = dir / "a.img";
};

// "Datei gerettet!" stays on its row for 1.5 s before the listing is drawn again, one file
// after the other.
TEST_F(FirstUse, ARestoreIsReportedLongEnoughToBeRead) {
  putDeleted({{"/A1.DOC", 700}, {"/A2.TXT", 900}});
  auto s = session();
  s->run({letter('A'), letter('A')});  // a restored entry leaves the list
  EXPECT_GE(s->clock.totalWaited(), 2 * 27) << "ticks waited";
  s.reset();
  EXPECT_EQ(fattools::mtype(image, "/A1.DOC").output, contentOf("/A1.DOC", 700));
  EXPECT_EQ(fattools::mtype(image, "/A2.TXT").output, contentOf("/A2.TXT", 900));
  EXPECT_TRUE(fattools::fsckCheck(image).ok());
}

// Escape on F8's screen goes back to the listing, and a line there says so; only Escape on
// the listing ends the program.
TEST_F(FirstUse, EscapeOnTheDriveInformationReturnsToTheListing) {
  putDeleted({{"/A1.DOC", 700}});
  auto s = session();
  EXPECT_EQ(s->run({keys::F(8), keys::Escape, keys::Escape}), 0);
  ASSERT_EQ(s->shots.size(), 3u);
  EXPECT_NE(s->shots[1].text(23).find("ESC oder eine andere Taste: zurück zur Liste"),
            std::string::npos)
      << s->shots[1].text(4);
  EXPECT_NE(s->shots[2].text(13).find("?1.DOC"), std::string::npos) << s->shots[2].text(13);
  EXPECT_EQ(s->keyboard.exhaustedWaits(), 0);  // the second Escape, on the listing, ended it
}

}  // namespace
