// The F7 and F8 screens in the real binary on a real terminal: tmux (80 x 25), keys sent with
// send-keys, the screen read back with capture-pane. Each test runs its own tmux server.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fat_tools.h"
#include "tests/support/tmux_session.h"
#include "tests/trambin_screens/screen_rig.h"

namespace {

class TrambinTmux : public testing::Test {
 protected:
  void SetUp() override {
    if (!tmuxtest::available()) GTEST_SKIP() << "tmux missing";
    binary_ = tmuxtest::builtProgram("trambin/trambin");
    if (binary_.empty()) GTEST_SKIP() << "trambin not built";
    if (!fattools::available("mkfs.fat") || !fattools::available("mdel")) GTEST_SKIP();
    floppy = screenrig::makeImage(dir, "a.img", 1440, {"-F", "12"});
  }

  void start(const std::string& options) {
    ASSERT_TRUE(tmux.start(tmuxtest::quoted(binary_) + " --quiet " + options));
  }

  fattools::TempDir dir;
  std::filesystem::path floppy;
  tmuxtest::TmuxSession tmux;

 private:
  std::string binary_;
};

TEST_F(TrambinTmux, F8OnAFloppyShowsTheDriveTable) {
  start("--drive A=" + floppy.string() + " --current 'A:\\'");
  ASSERT_TRUE(tmux.waitFor("Verzeichnis: A:")) << tmux.screen();
  tmux.key("F8");
  ASSERT_TRUE(tmux.waitFor("Gesamtzahl der Sektoren:")) << tmux.screen();
  const std::string shown = tmux.screen();
  EXPECT_NE(shown.find("Startbelegungseinheit dieses Verzeichnisses:     Stammverzeichnis"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("1457664"), std::string::npos) << shown;
  tmux.key("Escape");  // back to the listing
  ASSERT_TRUE(tmux.waitFor("Verzeichnis: A:")) << tmux.screen();
  tmux.key("Escape");
  EXPECT_EQ(tmux.exitStatus(), 0);
}

TEST_F(TrambinTmux, F7ThenF5WritesABlockIntoAFolderDrive) {
  const std::string content = screenrig::contentOf("tmux", 400);
  ASSERT_TRUE(fattools::putFile(floppy, "/NOTE.TXT", content).ok());
  ASSERT_TRUE(fattools::mdel(floppy, "/NOTE.TXT").ok());
  std::filesystem::create_directory(dir / "saved");
  start("--drive A=" + floppy.string() + " --drive R=" + (dir / "saved").string() +
        " --current 'A:\\'");
  ASSERT_TRUE(tmux.waitFor("?OTE.TXT")) << tmux.screen();
  // The letter field of the entry drops keys typed before it opens: wait for its cursor.
  ASSERT_TRUE(tmux.waitForCursorAt(13, 2)) << tmux.screen();
  tmux.key("F7");
  ASSERT_TRUE(tmux.waitFor("Datei: A:\\?OTE.TXT")) << tmux.screen();
  tmux.key("F5");
  ASSERT_TRUE(tmux.waitFor("Dateiname in einem anderen Laufwerk:")) << tmux.screen();
  // The F7 screen hides the cursor; the name field shows it once it reads keys.
  ASSERT_TRUE(tmux.waitForCursor()) << tmux.screen();
  tmux.key("Home");
  tmux.type("R:\\OUT.BIN");
  tmux.key("Enter");
  ASSERT_TRUE(tmux.waitFor("Die Datenübertragung eines Blocks ist erfolgt!")) << tmux.screen();
  tmux.key("Enter");
  ASSERT_TRUE(tmux.waitFor("Rett:A-Z")) << tmux.screen();
  ASSERT_TRUE(tmux.waitForCursorAt(13, 2)) << tmux.screen();
  tmux.key("Escape");
  EXPECT_EQ(tmux.exitStatus(), 0) << tmux.screen();
  tmux.stop();
  const auto saved = fattools::run("cmp", {(dir / "saved" / "OUT.BIN").string(), "-"}, content);
  EXPECT_TRUE(saved.ok()) << saved.output;
}

}  // namespace
