// TRAMBIN end to end in tmux (80 x 25): the real binary on a floppy image.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/fat_tools.h"

namespace {

class TrambinTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fattools::available("tmux") || !fattools::available("mkfs.fat"))
      GTEST_SKIP() << "tmux or dosfstools missing";
    image = dir / "a.img";
    ASSERT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
    ASSERT_TRUE(fattools::putFile(image, "/BRIEF.DOC", content).ok());
    ASSERT_TRUE(fattools::mdel(image, "/BRIEF.DOC").ok());
    server = "trambin-" + std::to_string(::getpid());
  }
  void TearDown() override {
    if (!server.empty()) tmux({"kill-server"});
  }

  fattools::ToolResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"-L", server});
    return fattools::run("tmux", args);
  }
  void start() {
    const std::string binary = std::string(FATRESCUE_BINARY_DIR) + "/trambin/trambin";
    const std::string command = binary + " --quiet --drive A=" + image.string() +
                                "; echo EXIT=$? >" + (dir / "rc").string() +
                                "; stty -a >" + (dir / "stty").string() + "; sleep 30";
    ASSERT_TRUE(tmux({"new-session", "-d", "-x", "80", "-y", "25", "-e", "TERM=tmux-256color",
                      command})
                    .ok());
    tmux({"set", "-g", "escape-time", "10"});
    ASSERT_TRUE(waitFor("Verzeichnis: A:"));
  }
  std::string screen() { return tmux({"capture-pane", "-p"}).output; }
  bool waitFor(const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string readText(const std::filesystem::path& file) {
    for (int i = 0; i < 100 && !std::filesystem::exists(file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  const std::string content = std::string(1500, 'x') + "Ende";
  fattools::TempDir dir;
  std::filesystem::path image;
  std::string server;
};

TEST_F(TrambinTmux, TypedLetterRestoresTheFileAndEscapeLeavesACleanTerminal) {
  start();
  ASSERT_TRUE(waitFor("?RIEF.DOC"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tmux({"send-keys", "b"});
  ASSERT_TRUE(waitFor("║" + std::string(78, ' ') + "║\n║"));
  tmux({"send-keys", "Escape"});
  EXPECT_EQ(readText(dir / "rc"), "EXIT=0\n");
  EXPECT_NE(readText(dir / "stty").find(" icanon"), std::string::npos);
  tmux({"kill-server"});
  server.clear();
  auto back = fattools::mtype(image, "/BRIEF.DOC");
  ASSERT_TRUE(back.ok()) << back.output;
  EXPECT_EQ(back.output, content);
  auto check = fattools::fsckCheck(image);
  EXPECT_TRUE(check.ok()) << check.output;
}

TEST_F(TrambinTmux, CtrlCInTheLetterFieldEndsWithStatusOne) {
  start();
  ASSERT_TRUE(waitFor("?RIEF.DOC"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the letter field is open
  tmux({"send-keys", "C-c"});
  EXPECT_EQ(readText(dir / "rc"), "EXIT=1\n");
  const std::string stty = readText(dir / "stty");
  EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
}

}  // namespace
