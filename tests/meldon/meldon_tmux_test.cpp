// MELDON as the real binary in tmux (80 x 25): a floppy image with a backup file, one entry
// changed, Escape; the file holds the new value and the volume stays sound.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/meldon_rig.h"
#include "tests/support/tmux_session.h"

namespace meldontest {
namespace {

class TmuxMeldon : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmuxtest::available()) GTEST_SKIP() << "tmux is not installed";
    binary_ = tmuxtest::builtProgram("meldon/meldon");
    if (binary_.empty()) GTEST_SKIP() << "meldon not built";
    if (!fattools::available("mkfs.fat") || !fattools::available("mcopy"))
      GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  void start(const std::string& options) {
    ASSERT_TRUE(tmux.start(tmuxtest::quoted(binary_) + " " + options));
  }

  tmuxtest::TmuxSession tmux;

 private:
  std::string binary_;
};

TEST_F(TmuxMeldon, ChangesOneEntryOfTheBackupFile) {
  MeldonRig rig;
  rig.format('A', 1440, {"-F", "12"});
  rig.putFile('A', "/DATA.BIN", std::vector<std::uint8_t>(1024, 'd'));  // clusters 2 and 3
  rig.putFile('A', "/TRAMBINA.FAT", rig.fatCopy('A'));

  start("--quiet --drive A='" + rig.image('A').string() + "'");
  ASSERT_TRUE(tmux.waitFor("Die Dateibelegungstabelle des Laufwerks A wird dargestellt!"))
      << tmux.screen();
  ASSERT_TRUE(tmux.waitFor("<==>189")) << tmux.screen();
  const std::string row4 = tmux.line(4), row4colours = tmux.line(4, true);
  EXPECT_EQ(row4.rfind("║     0 =>  4080  4095     3  4095     0", 0), 0u) << row4;
  // The reserved entries in dark grey on green (28h), the end of the chain white on red (4Fh).
  EXPECT_NE(row4colours.find("\x1b[42m"), std::string::npos) << row4colours;
  EXPECT_NE(row4colours.find("\x1b[97m\x1b[41m"), std::string::npos) << row4colours;

  // A grid: Right goes to the next entry, typing replaces the value there, Down commits it and
  // writes the row. Entry 2 is the first field (row 4, column 24).
  ASSERT_TRUE(tmux.waitForCursorAt(4, 24)) << tmux.format("#{cursor_x},#{cursor_y}");
  tmux.keys({"Right", "Right", "Right"});
  ASSERT_TRUE(tmux.waitForCursorAt(4, 42)) << tmux.format("#{cursor_x},#{cursor_y}");
  tmux.keys({"4", "0", "8", "7", "Down"});  // entry 5 becomes 4087
  ASSERT_TRUE(tmux.waitForCursorAt(5, 42)) << tmux.format("#{cursor_x},#{cursor_y}");
  // A value no 12-bit entry holds: refused, said so on the message line, the cursor stays.
  tmux.keys({"4", "0", "9", "5", "0", "Enter"});
  ASSERT_TRUE(tmux.waitFor("Erlaubt: 0 bis 4095")) << tmux.screen();
  EXPECT_NE(tmux.line(5).find("    0     0"), std::string::npos) << tmux.screen();
  tmux.key("Escape");
  EXPECT_EQ(tmux.exitStatus(), 0) << tmux.screen();
  EXPECT_EQ(tmux.line(23).substr(0, 3), "╚");
  tmux.stop();

  auto file = fattools::mtype(rig.image('A'), "/TRAMBINA.FAT");
  ASSERT_TRUE(file.ok()) << file.output;
  const std::vector<std::uint8_t> bytes(file.output.begin(), file.output.end());
  EXPECT_EQ(fat12Entry(bytes, 2), 3u);
  EXPECT_EQ(fat12Entry(bytes, 5), 4087u);
  EXPECT_EQ(fat12Entry(bytes, 15), 0u);
  if (fattools::available("fsck.fat")) {
    auto fsck = fattools::fsckCheck(rig.image('A'));
    EXPECT_TRUE(fsck.ok()) << fsck.output;
  }
}

}  // namespace
}  // namespace meldontest
