// --list and --recover-to as a user runs them, on a volume mtools wrote and on the demo disks:
// the screen's ratings and counts, the files byte for byte with names, folders and times, and
// the volume not changed by a byte.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/recovery/recovery_support.h"
#include "trambin/recovery_cli.h"

namespace {

using namespace recovery;
namespace fs = std::filesystem;

bool haveTools() { return fattools::available("mkfs.fat") && fattools::available("mcopy") && fattools::available("python3"); }

TEST(RecoveryList, GivesEveryDeletedEntryOfTheTreeAsTheScreenRatesIt) {
  if (!haveTools()) GTEST_SKIP() << "dosfstools, mtools or python3 missing";
  fattools::TempDir dir;
  const Fixture f = makeFixture(dir);
  const std::string drive = "C=" + f.image.string();

  const auto json = runTrambin({"--drive", drive, "--list", "--json"});
  ASSERT_EQ(json.exitStatus, 0) << json.output;
  EXPECT_EQ(jsonCounts(json.output), screenCounts(f.image));
  // Long names in UTF-8, the tree removed as a whole included; the overwritten file rated so.
  for (const KnownFile& file : f.deleted)
    EXPECT_NE(json.output.find("\"path\":\"" + file.path + "\""), std::string::npos) << file.path << "\n" << json.output;
  EXPECT_NE(json.output.find("\"path\":\"" + f.overwritten + "\",\"short_name\":\"?LD.TXT\",\"long_name\":false,"
                             "\"kind\":\"file\",\"deleted\":true,\"size\":6000"),
            std::string::npos)
      << json.output;
  EXPECT_NE(json.output.find("\"rating\":\"overwritten\""), std::string::npos);
  EXPECT_EQ(json.output.find("keep.txt"), std::string::npos) << "a live file is no deleted entry";

  // The text form: one line per entry, the same entries, tab-separated; a path narrows it.
  const auto text = runTrambin({"--drive", drive, "--list"});
  ASSERT_EQ(text.exitStatus, 0);
  EXPECT_EQ(std::count(text.output.begin(), text.output.end(), '\n'), std::count(json.output.begin(), json.output.end(), '\n'));
  EXPECT_NE(text.output.find("C:/Notizen für später.txt\t?OTIZE~1.TXT\tfile\t5000\t"), std::string::npos) << text.output;
  const auto tree = runTrambin({"--drive", drive, "--list", "C:\\tree"});
  EXPECT_EQ(std::count(tree.output.begin(), tree.output.end(), '\n'), 4) << tree.output;  // Inner, a.txt, deep.txt... and Tree itself
}

TEST(RecoveryList, ExitsWithOneOnAnUnreadableDriveAndTwoOnUsage) {
  fattools::TempDir dir;
  fattools::writeFile(dir / "zero.img", std::vector<std::uint8_t>(65536, 0));
  const auto unreadable = runTrambin({"--drive", "C=" + (dir / "zero.img").string(), "--list"});
  EXPECT_EQ(unreadable.exitStatus, 1) << unreadable.output;
  EXPECT_NE(unreadable.output.find("drive C: cannot be read"), std::string::npos) << unreadable.output;

  struct Case {
    std::vector<std::string> words;
    const char* error;
  };
  const std::vector<Case> usage = {
      {{"--list", "--recover-to", "x"}, "only one of"},
      {{"--json"}, "--json: goes with --list"},
      {{"--recover-to", "x", "--only", "some"}, "expected restorable or all"},
      {{"--list", "--only", "all"}, "--only: goes with --recover-to"},
      {{"--list", "--live"}, "--live: goes with --recover-to"},
      {{"--recover-to"}, "a value is missing"},
      {{"--list", "--deleted-only"}, "--deleted-only: goes with --mount"},
  };
  for (const Case& c : usage) {
    const trambin::SplitCommandLine split = trambin::splitRecoveryOptions(c.words);
    EXPECT_NE(split.error.find(c.error), std::string::npos) << c.words.front() << ": " << split.error;
  }
  const auto viaBinary = runTrambin({"--list", "--only", "all"});
  EXPECT_EQ(viaBinary.exitStatus, 2) << viaBinary.output;
  const auto noDrive = runTrambin({"--drive", "C=" + (dir / "zero.img").string(), "--list", "Q:"});
  EXPECT_EQ(noDrive.exitStatus, 2) << noDrive.output;
  // Host options and the screen's words pass through untouched.
  const trambin::SplitCommandLine host = trambin::splitRecoveryOptions({"--drive", "--list", "--mono", "C:"});
  EXPECT_EQ(host.options.mode, trambin::RecoveryMode::None);
  EXPECT_EQ(host.rest, (std::vector<std::string>{"--drive", "--list", "--mono", "C:"}));
}

TEST(RecoverTo, WritesTheFilesByteExactWithNamesFoldersAndTimesAndNeverTheVolume) {
  if (!haveTools()) GTEST_SKIP() << "dosfstools, mtools or python3 missing";
  fattools::TempDir dir;
  const Fixture f = makeFixture(dir);
  ::chmod(f.image.c_str(), 0444);
  const std::string before = sha256(f.image);
  const fs::path out = dir / "out";

  const auto run = runTrambin({"--drive", "C=" + f.image.string(), "--recover-to", out.string()});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  for (const KnownFile& file : f.deleted) {
    SCOPED_TRACE(file.path);
    const fs::path got = out / file.path.substr(1);
    ASSERT_TRUE(fs::exists(got)) << run.output;
    EXPECT_EQ(readText(got), file.content);
    EXPECT_EQ(modified(got), file.written);
  }
  EXPECT_FALSE(fs::exists(out / f.overwritten.substr(1))) << "overwritten data is not a file";
  EXPECT_FALSE(fs::exists(out / "keep.txt")) << "live files only with --live";
  EXPECT_NE(run.output.find("Recovered into " + out.string() + ": 4 files, "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("1 overwritten"), std::string::npos) << run.output;
  // The manifest: one JSON line per entry looked at, with the name each file got.
  const std::string manifest = readText(out / "trambin-manifest.jsonl");
  EXPECT_EQ(jsonCounts(manifest)["restorable"], 4);
  EXPECT_NE(manifest.find("\"recovered_as\":\"Tree/Inner/Tiefer Text.txt\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("\"left_out\":\"overwritten\""), std::string::npos) << manifest;

  // Again into the same folder: numbered names, the first copies untouched.
  const auto again = runTrambin({"--drive", "C=" + f.image.string(), "--recover-to", out.string(), "--live", "C:/Notizen für später.txt", "C:/keep.txt"});
  ASSERT_EQ(again.exitStatus, 0) << again.output;
  EXPECT_EQ(readText(out / "Notizen für später (2).txt"), f.deleted[1].content);
  EXPECT_EQ(readText(out / "Notizen für später.txt"), f.deleted[1].content);
  EXPECT_EQ(readText(out / "keep.txt"), fattools::pattern('k', 700));
  EXPECT_FALSE(fs::exists(out / "Tree (2)")) << "only the paths named";
  EXPECT_TRUE(fs::exists(out / "trambin-manifest (2).jsonl"));

  EXPECT_EQ(sha256(f.image), before);
  ::chmod(f.image.c_str(), 0644);
  EXPECT_TRUE(fattools::fsckCheck(f.image).ok());
  EXPECT_NE(fattools::mdir(f.image, "/DCIM").output.find("NEW"), std::string::npos);
}

// A folder of one-sector clusters: its deleted files' long names run across the clusters'
// edges, whole in the cluster before (the 8.3 entry first in the next) or cut there.
TEST(RecoverTo, LongNamesAcrossAFolderClusterEdge) {
  if (!haveTools()) GTEST_SKIP() << "dosfstools, mtools or python3 missing";
  fattools::TempDir dir;
  const fs::path image = dir / "floppy.img";
  ASSERT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
  ASSERT_TRUE(fattools::mmd(image, "/quellen").ok());
  // "." and ".." and one short name: each long name takes three slots from slot 3 on, so the
  // fifth's parts stand in slots 15 and 16 and its 8.3 entry in 17; the tenth's 8.3 entry is
  // slot 32, its parts in 30 and 31.
  ASSERT_TRUE(fattools::putFile(image, "/quellen/A.TXT", "kurz\n").ok());
  std::vector<std::string> names;
  for (int k = 1; k <= 11; ++k) {
    names.push_back("modul_quelltext_" + std::to_string(10 + k) + ".txt");
    ASSERT_TRUE(fattools::putFile(image, "/quellen/" + names.back(), "Inhalt " + names.back() + "\n").ok());
  }
  for (const std::string& name : names) ASSERT_TRUE(fattools::mdel(image, "/quellen/" + name).ok());
  const std::string before = sha256(image);

  const fs::path out = dir / "out";
  const auto run = runTrambin({"--drive", "A=" + image.string(), "--recover-to", out.string()});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readText(out / "quellen" / name), "Inhalt " + name + "\n") << run.output;
  }
  std::size_t written = 0;
  for (const auto& e : fs::recursive_directory_iterator(out)) written += e.is_regular_file();
  EXPECT_EQ(written, names.size() + 1) << "the manifest and no file under another name";
  EXPECT_EQ(sha256(image), before);
  EXPECT_TRUE(fattools::fsckCheck(image).ok());
}

TEST(RecoverTo, TheDemoDisksGiveEveryFileTheScreenRatesRestorable) {
  if (!haveTools()) GTEST_SKIP() << "dosfstools, mtools or python3 missing";
  fattools::TempDir dir;
  const auto made = fattools::run("bash", {std::string(FATRESCUE_SOURCE_DIR) + "/scripts/make_demo_disks.sh", dir.path().string()});
  ASSERT_TRUE(made.ok()) << made.output;
  for (const auto& [letter, name] : std::vector<std::pair<char, std::string>>{{'A', "floppy.img"}, {'C', "hd.img"}, {'D', "card.img"}}) {
    SCOPED_TRACE(name);
    const fs::path image = dir / name;
    const std::string before = sha256(image);
    const std::string mapping = std::string(1, letter) + "=" + image.string();
    const auto json = runTrambin({"--drive", mapping, "--list", "--json"});
    ASSERT_EQ(json.exitStatus, 0) << json.output;
    EXPECT_EQ(jsonCounts(json.output), screenCounts(image, letter));

    const fs::path out = dir / ("out-" + name);
    const auto run = runTrambin({"--drive", mapping, "--recover-to", out.string()});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    // Every restorable file of the listing is there with its size and time; nothing else.
    std::size_t restorableFiles = 0;
    std::istringstream lines(runTrambin({"--drive", mapping, "--list"}).output);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
      ASSERT_EQ(fields.size(), 8u) << line;
      if (fields[2] != "file" || fields[6] != "restorable") continue;
      ++restorableFiles;
      const fs::path got = out / fields[0].substr(3);
      ASSERT_TRUE(fs::exists(got)) << line << "\n" << run.output;
      EXPECT_EQ(std::to_string(fs::file_size(got)), fields[3]);
      // The demo's texts name their file on every line.
      const std::string text = readText(got);
      const std::string named = text.substr(0, text.find(','));
      EXPECT_NE(fields[0].find(named.substr(1)), std::string::npos) << named << " in " << line;
    }
    std::size_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(out))
      written += e.is_regular_file() && e.path().filename() != "trambin-manifest.jsonl";
    EXPECT_EQ(written, restorableFiles);
    EXPECT_GT(restorableFiles, 0u);
    EXPECT_EQ(sha256(image), before);
  }
}

}  // namespace
