// The README shows TRAMBIN's first screen of the demo disk and its key line; both are taken
// here from the real program on the disks scripts/make_demo_disks.sh makes, so they stay true.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/fat_tools.h"
#include "tests/support/trambin_session.h"

namespace {

using namespace trambintest;

std::string sourceFile(const std::string& name) {
  std::ifstream in(std::string(FATRESCUE_SOURCE_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fenced block that follows the marker line in the README, without its fences.
std::string readmeBlock(const std::string& marker) {
  const std::string readme = sourceFile("README.md");
  const std::size_t at = readme.find(marker);
  if (at == std::string::npos) return {};
  const std::size_t open = readme.find("```text\n", at);
  const std::size_t close = readme.find("\n```", open + 8);
  if (open == std::string::npos || close == std::string::npos) return {};
  return readme.substr(open + 8, close - open - 8 + 1);
}

TEST(Readme, ShowsTrambinsRealScreenOfTheDemoDisk) {
  if (!fattools::available("mkfs.fat") || !fattools::available("mcopy"))
    GTEST_SKIP() << "dosfstools or mtools missing";
  fattools::TempDir dir;
  const auto made = fattools::run("bash", {std::string(FATRESCUE_SOURCE_DIR) +
                                               "/scripts/make_demo_disks.sh",
                                           dir.path().string()});
  ASSERT_TRUE(made.ok()) << made.output;
  std::filesystem::create_directory(dir / "recovered");

  // As scripts/demo.sh starts it: A: the floppy, C: the disk image, R: a folder; C: is current.
  SessionOptions options;
  options.drives = {drive('A', dir / "floppy.img"), drive('C', dir / "hd.img"),
                    drive('R', dir / "recovered")};
  options.currentDrive = 'C';
  Session session(options);
  session.run({});
  ASSERT_FALSE(session.shots.empty());
  std::string screen;
  for (int row = 1; row <= 25; ++row) screen += session.shots.front().text(row) + "\n";

  EXPECT_EQ(readmeBlock("<!-- trambin screen of the demo disk -->"), screen)
      << "The README's screen should be:\n"
      << screen;
  // The manual page quotes the same key line.
  const std::string keyLine = session.shots.front().text(24, 2, 79);
  const std::string page = sourceFile("man/trambin.1");
  std::istringstream words(keyLine);
  for (std::string word; words >> word;) {
    std::string quoted = word;
    for (std::size_t i = quoted.find('-'); i != std::string::npos; i = quoted.find('-', i + 2))
      quoted.insert(i, "\\");
    EXPECT_NE(page.find(quoted), std::string::npos) << word;
  }
}

}  // namespace
