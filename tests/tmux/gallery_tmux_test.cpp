// The toolkit on a real terminal: the gallery program in tmux (80 x 25), keys sent with
// send-keys, the screen read back with capture-pane. Each test runs its own tmux server.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/support/tmux_session.h"

namespace {

class TmuxGallery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmuxtest::available()) GTEST_SKIP() << "tmux is not installed";
    gallery_ = tmuxtest::builtProgram("textscreen/textscreen_gallery");
    if (gallery_.empty()) GTEST_SKIP() << "gallery not built";
  }

  void start(const std::string& options = "") {
    ASSERT_TRUE(tmux.start(tmuxtest::quoted(gallery_) + " " + options));
    ASSERT_TRUE(tmux.waitFor("Galerie des Textbildschirms")) << tmux.screen();
    // The field is open once its cursor shows: keys typed earlier would be dropped.
    ASSERT_TRUE(tmux.waitForCursor()) << tmux.screen();
  }

  tmuxtest::TmuxSession tmux;
  std::string gallery_;
};

TEST_F(TmuxGallery, DrawsFramesAndColoursAndDecodesKeys) {
  start();
  EXPECT_EQ(tmux.line(1), "╔" + [] { std::string s; for (int i = 0; i < 78; ++i) s += "═"; return s; }() + "╗");
  EXPECT_EQ(tmux.line(25).substr(0, 3), "╚");
  EXPECT_NE(tmux.line(13).find("Name: │"), std::string::npos) << tmux.screen();
  // Bright white on blue (1Fh) for the frame, yellow (1Eh) banner blocks, grey on red (47h).
  EXPECT_NE(tmux.line(1, true).find("\x1b[97m\x1b[44m╔"), std::string::npos) << tmux.line(1, true);
  EXPECT_NE(tmux.line(4, true).find("\x1b[93m██"), std::string::npos) << tmux.line(4, true);
  EXPECT_NE(tmux.line(24, true).find("\x1b[37m\x1b[41m F1-F10"), std::string::npos) << tmux.line(24, true);

  tmux.type("äß");
  tmux.key("F1");
  ASSERT_TRUE(tmux.waitFor("Endtaste: 000400h  Feld: äß")) << tmux.screen();
  tmux.key("BTab");
  ASSERT_TRUE(tmux.waitFor("Endtaste: 000100h")) << tmux.screen();
  tmux.key("F10");
  ASSERT_TRUE(tmux.waitFor("Endtaste: 080000h")) << tmux.screen();
  tmux.key("Escape");
  ASSERT_TRUE(tmux.waitFor("Endtaste: 000200h")) << tmux.screen();

  const struct {
    const char* send;
    bool literal;
    const char* shown;
  } echoed[] = {
      {"M-a", false, "Code 1Eh Klasse 12 Alt-A"},    {"F1", false, "Code 3Bh Klasse 11 F1"},
      {"S-F2", false, "Code 55h Klasse 11 Shift-F2"}, {"ü", true, "Code 81h Klasse 2 'ü'"},
      {"Home", false, "Code 47h Klasse 10 Home"},     {"IC", false, "Code 52h Klasse 10 Ins"},
      {"C-c", false, "Code 03h Klasse 6 Ctrl-C"},     {"Enter", false, "Code 0Dh Klasse 5 Return"},
  };
  for (const auto& e : echoed) {
    if (e.literal) tmux.type(e.send);
    else tmux.key(e.send);
    EXPECT_TRUE(tmux.waitFor(e.shown)) << e.send << "\n" << tmux.screen();
  }
  tmux.key("Escape");
  EXPECT_EQ(tmux.exitStatus(), 0);
  // The last frame stays on the screen; the cursor is at row 24, column 1, visible.
  EXPECT_EQ(tmux.line(1).substr(0, 3), "╔");
  EXPECT_EQ(tmux.format("#{cursor_y},#{cursor_x},#{cursor_flag},#{keypad_cursor_flag}"), "23,0,1,0");
}

TEST_F(TmuxGallery, CtrlCInTheFieldEndsWithStatusOneInMonochrome) {
  start("--mono");
  // No colours: the frame is bold and reverse, never a colour code.
  const std::string top = tmux.line(1, true);
  EXPECT_EQ(top.find("\x1b[44m"), std::string::npos) << top;
  EXPECT_EQ(top.find("\x1b[3"), std::string::npos) << top;
  tmux.type("ab");
  tmux.key("C-c");
  EXPECT_EQ(tmux.exitStatus(), 1);
  // The screen left as it was, moved up by the fresh line below its bottom row.
  EXPECT_EQ(tmux.format("#{cursor_flag},#{keypad_cursor_flag},#{cursor_x},#{cursor_y}"), "1,0,0,24");
  EXPECT_NE(tmux.line(12).find("ab"), std::string::npos) << tmux.screen();
  EXPECT_EQ(tmux.line(24).substr(0, 3), "╚") << tmux.screen();
}

TEST_F(TmuxGallery, SigtermRestoresTheTerminal) {
  start();
  const int pid = tmux.programPid();
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  EXPECT_EQ(tmux.exitStatus(), 143);
  EXPECT_EQ(tmux.format("#{cursor_flag},#{keypad_cursor_flag}"), "1,0");
}

TEST_F(TmuxGallery, TooSmallWindowAsksForMoreAndRedraws) {
  start();
  tmux.resize(60, 20);
  EXPECT_TRUE(tmux.waitFor("Bitte das Fenster auf mindestens 80 x 24")) << tmux.screen();
  tmux.resize(80, 25);
  EXPECT_TRUE(tmux.waitFor("Galerie des Textbildschirms")) << tmux.screen();
  EXPECT_EQ(tmux.line(1).substr(0, 3), "╔");
}

}  // namespace
