// The F7 and F8 screens in the real binary on a real terminal: tmux (80 x 25), keys sent with
// send-keys, the screen read back with capture-pane. Each test runs its own tmux server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/fat_tools.h"
#include "tests/trambin_screens/screen_rig.h"

namespace {

const std::string trambinBinary = std::string(FATRESCUE_BINARY_DIR) + "/trambin/trambin";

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

class TrambinTmux : public testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux missing";
    if (access(trambinBinary.c_str(), X_OK) != 0) GTEST_SKIP() << "not built: " << trambinBinary;
    if (!fattools::available("mkfs.fat") || !fattools::available("mdel")) GTEST_SKIP();
    server_ = "fatrescue-g-" + std::to_string(getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name();
    floppy = screenrig::makeImage(dir, "a.img", 1440, {"-F", "12"});
  }
  void TearDown() override {
    if (!server_.empty()) run(tmux("kill-server"));
  }

  std::string tmux(const std::string& arguments) const {
    return "tmux -L '" + server_ + "' " + arguments;
  }
  void start(const std::string& options) {
    const auto script = dir / "run.sh";
    std::ofstream(script) << "'" << trambinBinary << "' --quiet " << options << "\necho $? > '"
                          << (dir / "status").string() << "'\nsleep 30\n";
    run(tmux("-f /dev/null new-session -d -x 80 -y 25 -e TERM=tmux-256color 'sh " +
             script.string() + "'"));
    run(tmux("set -g escape-time 10"));
  }
  std::string screen() const { return run(tmux("capture-pane -p")); }
  bool waitFor(const std::string& text) const {
    for (int i = 0; i < 200; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool waitForCursor() const {
    for (int i = 0; i < 200; ++i) {
      if (run(tmux("display -p '#{cursor_flag}'")).rfind("1", 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  void keys(const std::string& arguments) const { run(tmux("send-keys " + arguments)); }
  std::string status() const {
    for (int i = 0; i < 100; ++i) {
      std::ifstream in(dir / "status");
      std::string s;
      if (in >> s) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "none";
  }

  fattools::TempDir dir;
  std::filesystem::path floppy;

 private:
  std::string server_;
};

TEST_F(TrambinTmux, F8OnAFloppyShowsTheDriveTable) {
  start("--drive A=" + floppy.string() + " --current 'A:\\'");
  ASSERT_TRUE(waitFor("Verzeichnis: A:")) << screen();
  keys("F8");
  ASSERT_TRUE(waitFor("Gesamtzahl der Sektoren:")) << screen();
  const std::string shown = screen();
  EXPECT_NE(shown.find("Startbelegungseinheit dieses Verzeichnisses:     Stammverzeichnis"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("1457664"), std::string::npos) << shown;
  keys("Escape");
  EXPECT_EQ(status(), "0");
}

TEST_F(TrambinTmux, F7ThenF5WritesABlockIntoAFolderDrive) {
  const std::string content = screenrig::contentOf("tmux", 400);
  ASSERT_TRUE(fattools::putFile(floppy, "/NOTE.TXT", content).ok());
  ASSERT_TRUE(fattools::mdel(floppy, "/NOTE.TXT").ok());
  std::filesystem::create_directory(dir / "saved");
  start("--drive A=" + floppy.string() + " --drive R=" + (dir / "saved").string() +
        " --current 'A:\\'");
  ASSERT_TRUE(waitFor("?OTE.TXT")) << screen();
  keys("F7");
  ASSERT_TRUE(waitFor("Datei: A:\\?OTE.TXT")) << screen();
  keys("F5");
  ASSERT_TRUE(waitFor("Dateiname in einem anderen Laufwerk:")) << screen();
  // The line editor drops keys typed ahead of it: wait until its cursor shows.
  ASSERT_TRUE(waitForCursor()) << screen();
  keys("Home");
  keys("-l 'R:\\OUT.BIN'");
  keys("Enter");
  ASSERT_TRUE(waitFor("Die Datenübertragung eines Blocks ist erfolgt!")) << screen();
  keys("Enter");
  ASSERT_TRUE(waitFor("Rett:A-Z")) << screen();
  keys("Escape");
  EXPECT_EQ(status(), "0");
  const auto saved = fattools::run("cmp", {(dir / "saved" / "OUT.BIN").string(), "-"}, content);
  EXPECT_TRUE(saved.ok()) << saved.output;
}

}  // namespace
