// TRAMBIN end to end in tmux (80 x 25): the real binary on a floppy image.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fat_tools.h"
#include "tests/support/tmux_session.h"

namespace {

class TrambinTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmuxtest::available() || !fattools::available("mkfs.fat"))
      GTEST_SKIP() << "tmux or dosfstools missing";
    binary = tmuxtest::builtProgram("trambin/trambin");
    if (binary.empty()) GTEST_SKIP() << "trambin not built";
    image = dir / "a.img";
    ASSERT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
    ASSERT_TRUE(fattools::putFile(image, "/BRIEF.DOC", content).ok());
    ASSERT_TRUE(fattools::mdel(image, "/BRIEF.DOC").ok());
  }

  // Starts TRAMBIN and waits until the letter field of the first deleted entry reads keys.
  void startAtTheLetterField() {
    ASSERT_TRUE(tmux.start(tmuxtest::quoted(binary) + " --quiet --drive A=" +
                           tmuxtest::quoted(image.string())));
    ASSERT_TRUE(tmux.waitFor("?RIEF.DOC")) << tmux.screen();
    // The field at row 13, column 2 drops keys typed before it opens: its cursor says it is open.
    ASSERT_TRUE(tmux.waitForCursorAt(13, 2)) << tmux.screen();
  }

  const std::string content = std::string(1500, 'x') + "Ende";
  fattools::TempDir dir;
  std::filesystem::path image;
  std::string binary;
  tmuxtest::TmuxSession tmux;
};

TEST_F(TrambinTmux, TypedLetterRestoresTheFileAndEscapeLeavesACleanTerminal) {
  startAtTheLetterField();
  tmux.key("b");
  ASSERT_TRUE(tmux.waitFor("║" + std::string(78, ' ') + "║\n║")) << tmux.screen();
  tmux.key("Escape");
  EXPECT_EQ(tmux.exitStatus(), 0) << tmux.screen();
  EXPECT_NE(tmux.terminalSettings().find(" icanon"), std::string::npos);
  tmux.stop();
  auto back = fattools::mtype(image, "/BRIEF.DOC");
  ASSERT_TRUE(back.ok()) << back.output;
  EXPECT_EQ(back.output, content);
  auto check = fattools::fsckCheck(image);
  EXPECT_TRUE(check.ok()) << check.output;
}

TEST_F(TrambinTmux, ShiftF2AndShiftTabReachTheDirectoriesWithDeletedEntries) {
  // The directory first, so that it takes no slot or cluster of the deleted BRIEF.DOC.
  ASSERT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
  ASSERT_TRUE(fattools::mmd(image, "/SUB").ok());
  ASSERT_TRUE(fattools::putFile(image, "/SUB/WEG.TXT", "weg").ok());
  ASSERT_TRUE(fattools::mdel(image, "/SUB/WEG.TXT").ok());
  ASSERT_TRUE(fattools::putFile(image, "/BRIEF.DOC", content).ok());
  ASSERT_TRUE(fattools::mdel(image, "/BRIEF.DOC").ok());
  startAtTheLetterField();
  tmux.key("S-F2");
  ASSERT_TRUE(tmux.waitFor("Verzeichnis: A:\\SUB  (2. von 2 mit gelöschten Einträgen)"))
      << tmux.screen();
  tmux.key("BTab");
  EXPECT_TRUE(tmux.waitFor("Verzeichnis: A:  (1. von 2 mit gelöschten Einträgen)")) << tmux.screen();
  tmux.key("Escape");
  EXPECT_EQ(tmux.exitStatus(), 0) << tmux.screen();
}

TEST_F(TrambinTmux, CtrlCInTheLetterFieldEndsWithStatusOne) {
  startAtTheLetterField();
  tmux.key("C-c");
  EXPECT_EQ(tmux.exitStatus(), 1) << tmux.screen();
  const std::string stty = tmux.terminalSettings();
  EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
}

}  // namespace
