// MELDON as the real binary in tmux (80 x 25): a floppy image with a backup file, one entry
// changed, Escape; the file holds the new value and the volume stays sound.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/meldon/meldon_rig.h"

namespace meldontest {
namespace {

const std::string meldonBinary = std::string(FATRESCUE_BINARY_DIR) + "/meldon/meldon";

std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

class TmuxMeldon : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    if (access(meldonBinary.c_str(), X_OK) != 0) GTEST_SKIP() << "meldon not built";
    if (!fattools::available("mkfs.fat") || !fattools::available("mcopy"))
      GTEST_SKIP() << "mkfs.fat or mtools missing";
    server_ = "fatrescue-meldon-" + std::to_string(getpid());
  }
  void TearDown() override {
    if (!server_.empty()) shell(tmux("kill-server"));
  }
  std::string tmux(const std::string& arguments) const {
    return "tmux -L '" + server_ + "' " + arguments;
  }
  void start(const std::string& options) {
    const std::string script = (dir_ / "run.sh").string();
    std::ofstream(script) << "'" << meldonBinary << "' " << options << "\necho $? > '"
                          << (dir_ / "status").string() << "'\nsleep 30\n";
    shell(tmux("-f /dev/null new-session -d -x 80 -y 25 -e TERM=tmux-256color 'sh " + script + "'"));
    shell(tmux("set -g escape-time 10"));
  }
  std::string screen(bool colours = false) const {
    return shell(tmux(std::string("capture-pane -p") + (colours ? " -e" : "")));
  }
  bool waitFor(const std::string& text) const {
    for (int i = 0; i < 200; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string line(int row, bool colours = false) const {
    std::istringstream in(screen(colours));
    std::string l;
    for (int r = 1; r <= row && std::getline(in, l); ++r) {
    }
    return l;
  }
  void keys(const std::string& arguments) const { shell(tmux("send-keys " + arguments)); }
  std::string status() const {
    for (int i = 0; i < 100; ++i) {
      std::ifstream in(dir_ / "status");
      std::string s;
      if (in >> s) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "none";
  }

  fattools::TempDir dir_;
  std::string server_;
};

TEST_F(TmuxMeldon, ChangesOneEntryOfTheBackupFile) {
  MeldonRig rig;
  rig.format('A', 1440, {"-F", "12"});
  rig.putFile('A', "/DATA.BIN", std::vector<std::uint8_t>(1024, 'd'));  // clusters 2 and 3
  rig.putFile('A', "/TRAMBINA.FAT", rig.fatCopy('A'));

  start("--quiet --drive A='" + rig.image('A').string() + "'");
  ASSERT_TRUE(waitFor("Die Dateibelegungstabelle des Laufwerks A wird dargestellt!")) << screen();
  ASSERT_TRUE(waitFor("<==>189")) << screen();
  EXPECT_EQ(line(4).rfind("║     0 =>  4080  4095     3  4095     0", 0), 0u) << line(4);
  // The reserved entries in dark grey on green (28h), the end of the chain white on red (4Fh).
  EXPECT_NE(line(4, true).find("\x1b[42m"), std::string::npos) << line(4, true);
  EXPECT_NE(line(4, true).find("\x1b[97m\x1b[41m"), std::string::npos) << line(4, true);

  // Every field starts by dropping keys typed ahead, as DOS's editor does: one field at a time.
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  keys("Tab");
  settle();
  keys("0 0 0 0 9");  // entry 3 becomes 9; the full field moves on to entry 4
  settle();
  keys("Down");  // the row is left and written
  settle();
  keys("Escape");
  EXPECT_EQ(status(), "0") << screen();
  EXPECT_EQ(line(23).substr(0, 3), "╚");

  auto file = fattools::mtype(rig.image('A'), "/TRAMBINA.FAT");
  ASSERT_TRUE(file.ok()) << file.output;
  const std::vector<std::uint8_t> bytes(file.output.begin(), file.output.end());
  EXPECT_EQ(fat12Entry(bytes, 2), 3u);
  EXPECT_EQ(fat12Entry(bytes, 3), 9u);
  if (fattools::available("fsck.fat")) {
    auto fsck = fattools::fsckCheck(rig.image('A'));
    EXPECT_TRUE(fsck.ok()) << fsck.output;
  }
}

}  // namespace
}  // namespace meldontest
