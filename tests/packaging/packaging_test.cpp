// What a user meets before any screen: --help and --version of the three programs, the manual
// pages as man shows them, and the licence.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fat_tools.h"

namespace {

const std::vector<std::string> programs = {"brixel", "trambin", "meldon"};

std::string binary(const std::string& program) {
  return std::string(FATRESCUE_BINARY_DIR) + "/" + program + "/" + program;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Columns a UTF-8 line takes (every code point one column, as in these texts).
std::size_t columns(const std::string& line) {
  std::size_t n = 0;
  for (unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

void expectFitsWidth(const std::string& text, std::size_t width, const std::string& what) {
  for (const std::string& line : lines(text))
    EXPECT_LE(columns(line), width) << what << ": " << line;
}

TEST(CommandLine, HelpFitsOneScreenAndVersionNamesTheLicence) {
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    const fattools::ToolResult help = fattools::run(binary(program), {"--help"});
    ASSERT_TRUE(help.ok()) << help.output;
    EXPECT_EQ(fattools::run(binary(program), {"-h"}).output, help.output);
    expectFitsWidth(help.output, 80, program + " --help");
    // One 24-row screen, with the shell's next prompt on the last row.
    EXPECT_LE(lines(help.output).size(), 23u) << help.output;

    const fattools::ToolResult version = fattools::run(binary(program), {"--version"});
    ASSERT_TRUE(version.ok());
    EXPECT_EQ(version.output.rfind(program + " (fatrescue) ", 0), 0u) << version.output;
    EXPECT_NE(version.output.find("GPL-3.0-or-later"), std::string::npos) << version.output;
    expectFitsWidth(version.output, 80, program + " --version");
  }
  const fattools::ToolResult bogus = fattools::run(binary("trambin"), {"--drive", "A=x.img,bogus"});
  EXPECT_EQ(bogus.exitStatus, 2);
  EXPECT_NE(bogus.output.find("unknown mapping option 'bogus'"), std::string::npos) << bogus.output;
}

// The C++ runtime is in the programs: loading and binding the shared one was a fifth of
// TRAMBIN's start to its first listing.
TEST(Binaries, LoadNoSharedCppRuntime) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' builds link the runtime shared";
#endif
  for (const std::string& program : programs) {
    const fattools::ToolResult dynamic = fattools::run("readelf", {"-d", binary(program)});
    ASSERT_TRUE(dynamic.ok()) << dynamic.output;
    EXPECT_EQ(dynamic.output.find("libstdc++"), std::string::npos) << program << "\n" << dynamic.output;
    EXPECT_EQ(dynamic.output.find("libgcc_s"), std::string::npos) << program << "\n" << dynamic.output;
  }
}

// A word the program does not take is a usage error of one line and the status 2, before any
// drive or screen is opened.
TEST(CommandLine, UnknownOptionsAndStrayWordsAreUsageErrors) {
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"trambin", {"-x", "--drive", "A="}, "trambin: -x: unknown option (see --help)"},
      {"trambin", {"--drive", "A=", "foo"}, "trambin: foo: unexpected word"},
      {"meldon", {"--drive", "A=", "foo"}, "meldon: foo: unexpected word"},
      {"brixel", {"-x", "A"}, "brixel: -x: unknown option (see --help)"},
      {"brixel", {"--drive", "A="}, "Laufwerksangaben fehlen!"},
      {"brixel", {"--drive", "A=", "/"}, "Fehlerhafte Laufwerksangaben!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args[0]);
    const fattools::ToolResult r = fattools::run(binary(c.program), c.args);
    EXPECT_EQ(r.exitStatus, 2) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    if (c.program != "brixel" || c.args[0] == "-x") {
      EXPECT_EQ(lines(r.output).size(), 1u) << r.output;
    }
  }
}

// A language without a catalogue is said so, and German is used.
TEST(CommandLine, ALanguageWithoutCatalogueIsNamedAndGermanUsed) {
  const fattools::ToolResult r = fattools::run(binary("brixel"), {"--lang", "fr", "--drive", "A="});
  EXPECT_NE(r.output.find("brixel: --lang fr: no catalogue for this language; German is used"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Laufwerksangaben fehlen!"), std::string::npos) << r.output;
  const fattools::ToolResult en = fattools::run(binary("brixel"), {"--lang", "en", "--drive", "A="});
  EXPECT_EQ(en.output.find("no catalogue"), std::string::npos) << en.output;
}

// The help and the package say what the programs read and speak.
TEST(CommandLine, HelpAndPackageNameFat32AndBothLanguages) {
  EXPECT_NE(fattools::run(binary("trambin"), {"--help"}).output.find("FAT12/16/32"), std::string::npos);
  std::ifstream in(std::string(FATRESCUE_SOURCE_DIR) + "/package/description");
  const std::string description((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(description.find("FAT32"), std::string::npos) << description;
  EXPECT_NE(description.find("German\nor English"), std::string::npos) << description;
}

// The demo script shows the build as it goes (the first build takes a while), then the disks
// it makes, then starts TRAMBIN with the words given.
TEST(DemoScript, ShowsTheBuildsProgressAndStartsTrambin) {
  if (!fattools::available("mkfs.fat") || !fattools::available("mcopy") || !fattools::available("sfdisk"))
    GTEST_SKIP() << "dosfstools, mtools or sfdisk missing";
  fattools::TempDir dir;
  const std::string command = "cd '" + std::string(FATRESCUE_SOURCE_DIR) + "' && BUILD_DIR='" +
                              std::string(FATRESCUE_BINARY_DIR) + "' DEMO_DIR='" +
                              (dir / "demo").string() + "' scripts/demo.sh --help";
  const fattools::ToolResult r = fattools::run("sh", {"-c", command});
  EXPECT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_NE(r.output.find("Building TRAMBIN"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Built target trambin"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Usage: trambin"), std::string::npos) << r.output;
  EXPECT_TRUE(std::filesystem::exists(dir / "demo" / "floppy.img"));
}

TEST(ManualPages, RenderWithoutWarningsWithinEightyColumnsAndKeepTheirBackslashes) {
  if (!fattools::available("groff") || !fattools::available("man"))
    GTEST_SKIP() << "groff and man are needed";
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    const std::string page = std::string(FATRESCUE_SOURCE_DIR) + "/man/" + program + ".1";
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-man", "-ww", "-z", page},
          std::vector<std::string>{"-man", "-t", "-ww", "-z", page}}) {
      const fattools::ToolResult groff = fattools::run("groff", options);
      EXPECT_TRUE(groff.ok());
      EXPECT_EQ(groff.output, "") << "groff " << options[1];
    }
    const fattools::ToolResult shown =
        fattools::run("env", {"MANWIDTH=80", "LC_ALL=C.UTF-8", "man", "-l", page});
    ASSERT_TRUE(shown.ok()) << shown.output;
    expectFitsWidth(shown.output, 80, program + ".1");
    EXPECT_NE(shown.output.find("--current L:\\DIR"), std::string::npos);
    EXPECT_NE(shown.output.find("d:\\TRAMBINd.FAT"), std::string::npos);
  }
}

TEST(Licence, TheRootHoldsTheGplVersionThree) {
  std::ifstream in(std::string(FATRESCUE_SOURCE_DIR) + "/LICENSE");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("GNU GENERAL PUBLIC LICENSE"), std::string::npos);
  EXPECT_NE(text.str().find("Version 3, 29 June 2007"), std::string::npos);
}

}  // namespace

// The README is the user's: what the suite is, how to start, the keys and words, recovery without
// writing; the design notes and the choices made for Linux live in doc/, and every link resolves.
TEST(Readme, KeepsTheUsersPartAndLinksTheNotesInDoc) {
  const std::string root = FATRESCUE_SOURCE_DIR;
  auto read = [&](const std::string& name) {
    std::ifstream in(root + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string readme = read("README.md");
  for (const char* section : {"## The two commands", "## A first session", "### The key line",
                              "## Getting files back without writing the card", "## Undo journals",
                              "## How the code is laid out"})
    EXPECT_NE(readme.find(section), std::string::npos) << section;
  for (const char* moved : {"## Choices made for Linux", "## Languages", "## Layout"})
    EXPECT_EQ(readme.find(moved), std::string::npos) << moved;
  EXPECT_EQ(read("doc/choices.md").rfind("# Choices made for Linux", 0), 0u);
  for (const std::string& page : {std::string("README.md"), std::string("doc/choices.md"), std::string("doc/development.md")}) {
    const std::string text = read(page);
    const std::string folder = std::filesystem::path(root + "/" + page).parent_path().string();
    for (std::size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
      const std::size_t end = text.find(')', at);
      const std::string target = text.substr(at + 2, end - at - 2);
      if (target.find("://") != std::string::npos || target.rfind('#', 0) == 0) continue;
      EXPECT_TRUE(std::filesystem::exists(folder + "/" + target)) << page << ": " << target;
    }
  }
}
