// The toolkit on a real terminal: the gallery program in tmux (80 x 25), keys sent with
// send-keys, the screen read back with capture-pane. Each test runs its own tmux server.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

const std::string gallery = std::string(FATRESCUE_BINARY_DIR) + "/textscreen/textscreen_gallery";

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

bool haveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

class TmuxGallery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    if (access(gallery.c_str(), X_OK) != 0) GTEST_SKIP() << "gallery not built: " << gallery;
    char dir[] = "/tmp/fatrescue-tmux-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    directory_ = dir;
    server_ = "fatrescue-gallery-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    if (!server_.empty()) run(tmux("kill-server"));
    if (!directory_.empty()) std::system(("rm -rf '" + directory_ + "'").c_str());
  }

  std::string tmux(const std::string& arguments) const {
    return "tmux -L '" + server_ + "' " + arguments;
  }
  // Starts the gallery; its exit status goes to a file, the pane stays after it ends.
  void start(const std::string& options = "") {
    const std::string script = directory_ + "/run.sh";
    std::ofstream(script) << "'" << gallery << "' " << options << "\necho $? > '" << directory_
                          << "/status'\nsleep 30\n";
    run(tmux("-f /dev/null new-session -d -x 80 -y 25 -e TERM=tmux-256color 'sh " + script + "'"));
    run(tmux("set -g escape-time 10"));
    ASSERT_TRUE(waitFor("Galerie des Textbildschirms")) << screen();
  }
  std::string screen(bool colours = false) const {
    return run(tmux(std::string("capture-pane -p") + (colours ? " -e" : "")));
  }
  bool waitFor(const std::string& text) const {
    for (int i = 0; i < 100; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void keys(const std::string& arguments) const { run(tmux("send-keys " + arguments)); }
  std::string status() const {
    for (int i = 0; i < 100; ++i) {
      std::ifstream in(directory_ + "/status");
      std::string s;
      if (in >> s) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "none";
  }
  std::string format(const std::string& f) const {
    std::string out = run(tmux("display -p '" + f + "'"));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string line(int row, bool colours = false) const {
    std::istringstream in(screen(colours));
    std::string l;
    for (int r = 1; r <= row && std::getline(in, l); ++r) {
    }
    return l;
  }

  std::string server_, directory_;
};

TEST_F(TmuxGallery, DrawsFramesAndColoursAndDecodesKeys) {
  start();
  EXPECT_EQ(line(1), "╔" + [] { std::string s; for (int i = 0; i < 78; ++i) s += "═"; return s; }() + "╗");
  EXPECT_EQ(line(25).substr(0, 3), "╚");
  EXPECT_NE(line(13).find("Name: │"), std::string::npos) << screen();
  // Bright white on blue (1Fh) for the frame, yellow (1Eh) banner blocks, grey on red (47h).
  EXPECT_NE(line(1, true).find("\x1b[97m\x1b[44m╔"), std::string::npos) << line(1, true);
  EXPECT_NE(line(4, true).find("\x1b[93m██"), std::string::npos) << line(4, true);
  EXPECT_NE(line(24, true).find("\x1b[37m\x1b[41m F1-F10"), std::string::npos) << line(24, true);

  keys("-l 'äß'");
  keys("F1");
  ASSERT_TRUE(waitFor("Endtaste: 000400h  Feld: äß")) << screen();
  keys("BTab");
  ASSERT_TRUE(waitFor("Endtaste: 000100h")) << screen();
  keys("F10");
  ASSERT_TRUE(waitFor("Endtaste: 080000h")) << screen();
  keys("Escape");
  ASSERT_TRUE(waitFor("Endtaste: 000200h")) << screen();

  const struct {
    const char* send;
    const char* shown;
  } echoed[] = {
      {"M-a", "Code 1Eh Klasse 12 Alt-A"},   {"F1", "Code 3Bh Klasse 11 F1"},
      {"S-F2", "Code 55h Klasse 11 Shift-F2"}, {"-l 'ü'", "Code 81h Klasse 2 'ü'"},
      {"Home", "Code 47h Klasse 10 Home"},    {"IC", "Code 52h Klasse 10 Ins"},
      {"C-c", "Code 03h Klasse 6 Ctrl-C"},    {"Enter", "Code 0Dh Klasse 5 Return"},
  };
  for (const auto& e : echoed) {
    keys(e.send);
    EXPECT_TRUE(waitFor(e.shown)) << e.send << "\n" << screen();
  }
  keys("Escape");
  EXPECT_EQ(status(), "0");
  // The last frame stays on the screen; the cursor is at row 24, column 1, visible.
  EXPECT_EQ(line(1).substr(0, 3), "╔");
  EXPECT_EQ(format("#{cursor_y},#{cursor_x},#{cursor_flag},#{keypad_cursor_flag}"), "23,0,1,0");
}

TEST_F(TmuxGallery, CtrlCInTheFieldEndsWithStatusOneInMonochrome) {
  start("--mono");
  // No colours: the frame is bold and reverse, never a colour code.
  const std::string top = line(1, true);
  EXPECT_EQ(top.find("\x1b[44m"), std::string::npos) << top;
  EXPECT_EQ(top.find("\x1b[3"), std::string::npos) << top;
  keys("-l 'ab'");
  keys("C-c");
  EXPECT_EQ(status(), "1");
  EXPECT_EQ(format("#{cursor_flag},#{keypad_cursor_flag}"), "1,0");
  EXPECT_NE(line(13).find("ab"), std::string::npos) << screen();
}

TEST_F(TmuxGallery, SigtermRestoresTheTerminal) {
  start();
  const std::string pid = run("pgrep -s \"$(" + tmux("display -p '#{pane_pid}'") + ")\" -x textscreen_gall");
  ASSERT_FALSE(pid.empty());
  kill(std::stoi(pid), SIGTERM);
  EXPECT_EQ(status(), "143");
  EXPECT_EQ(format("#{cursor_flag},#{keypad_cursor_flag}"), "1,0");
}

TEST_F(TmuxGallery, TooSmallWindowAsksForMoreAndRedraws) {
  start();
  run(tmux("resize-window -x 60 -y 20"));
  EXPECT_TRUE(waitFor("Bitte das Fenster auf mindestens 80 x 25")) << screen();
  run(tmux("resize-window -x 80 -y 25"));
  EXPECT_TRUE(waitFor("Galerie des Textbildschirms")) << screen();
  EXPECT_EQ(line(1).substr(0, 3), "╔");
}

}  // namespace
