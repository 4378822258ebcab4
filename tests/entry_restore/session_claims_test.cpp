// The ratings over a recovery as a user works it: every deleted file listed, rated and restored
// one after another on the same volume. Every restore is checked from outside: fsck.fat -n clean
// and mtype byte-exact.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/support/disk_rig.h"
#include "tests/support/fat_tools.h"
#include "claims/guess_log.h"
#include "storage/transaction.h"
#include "tests/support/volume_builder.h"

namespace {

using diskrig::DiskRig;
using diskrig::ScannedDrive;
namespace startstate = disk::startstate;
using fattools::pattern;

bool toolsAvailable() {
  return fattools::available("mkfs.fat") && fattools::available("mcopy") && fattools::available("fsck.fat");
}

// mcopy -m of content as dosPath, its write time `seconds` after 2025-01-01 12:00 (local time,
// as mtools stores it).
void copyWrittenAt(const std::filesystem::path& image, const std::string& dosPath, const std::string& content, int seconds) {
  fattools::TempDir dir;
  const auto host = dir / "content";
  fattools::writeFile(host, std::vector<std::uint8_t>(content.begin(), content.end()));
  std::tm noon{};
  noon.tm_year = 125, noon.tm_mon = 0, noon.tm_mday = 1, noon.tm_hour = 12, noon.tm_isdst = -1;
  const auto at = std::chrono::system_clock::from_time_t(std::mktime(&noon)) + std::chrono::seconds(seconds);
  std::filesystem::last_write_time(host, std::filesystem::file_time_type::clock::now() +
                                             (at - std::chrono::system_clock::now()));
  auto r = fattools::run("mcopy", {"-i", image.string(), "-m", "-o", host.string(), "::" + dosPath});
  ASSERT_TRUE(r.ok()) << r.output;
}

// Files written one after another (each contiguous, 2 s apart) and deleted together, as a camera
// leaves a card: nearly every one is rated restorable, and each comes back byte-exact.
TEST(SessionClaims, FilesWrittenOneAfterAnotherAreRestorable) {
  if (!toolsAvailable()) GTEST_SKIP() << "dosfstools or mtools missing";
  struct Volume {
    const char* what;
    std::uint32_t kb;
    std::vector<std::string> options;
  };
  const Volume volumes[] = {{"FAT12 floppy", 1440, {"-F", "12"}},
                            {"FAT16", 16384, {"-F", "16", "-s", "4"}},
                            {"FAT32, more than 65,536 clusters", 66000, {"-F", "32"}},
                            {"FAT32, 1 KB clusters", 140000, {"-F", "32", "-s", "2"}}};
  for (const Volume& vol : volumes) {
    SCOPED_TRACE(vol.what);
    DiskRig rig;
    ASSERT_TRUE(rig.format(vol.kb, vol.options).ok());
    constexpr int count = 24;
    std::vector<std::string> contents;
    for (int i = 0; i < count; ++i) {
      contents.push_back(pattern(static_cast<char>('a' + i % 26), 700 + 900 * static_cast<std::size_t>(i % 7)));
      copyWrittenAt(rig.image, "/F" + std::to_string(i) + ".BIN", contents.back(), 2 * i);
    }
    for (int i = 0; i < count; ++i) ASSERT_TRUE(fattools::mdel(rig.image, "/F" + std::to_string(i) + ".BIN").ok());
    rig.load();
    ScannedDrive drive(rig);
    auto at = drive.list("A:");
    int restorable = 0;
    for (int i = 0; i < count; ++i) {
      const std::string shown = "?" + std::to_string(i) + ".BIN";
      ASSERT_TRUE(at.contains(shown)) << shown;
      restorable += drive.lists.startStates[at.at(shown)] == startstate::restorable;
    }
    EXPECT_GE(restorable * 100, count * 95) << restorable << " of " << count << " rated restorable";
    for (int i = 0; i < count; ++i) {
      const std::string shown = "?" + std::to_string(i) + ".BIN", name = "F" + std::to_string(i) + ".BIN";
      auto now = drive.list("A:");
      ASSERT_TRUE(now.contains(shown)) << shown;
      const std::int32_t rated = drive.lists.startStates[now.at(shown)];
      ASSERT_EQ(drive.restore("A:", shown, 'F'), 0) << name;
      auto fsck = rig.fsck();
      EXPECT_TRUE(fsck.ok()) << name << ": " << fsck.output;
      const bool exact = fattools::mtype(rig.image, "/" + name).output == contents[static_cast<std::size_t>(i)];
      EXPECT_TRUE(exact || rated != startstate::restorable) << name << " promised and not byte-exact";
      EXPECT_TRUE(exact) << name << " not byte-exact";
      drive.scan();
    }
  }
}

}  // namespace

namespace {

using namespace volumebuilder;

// A written inside B's span at the same time (B: 2 3 7 8 9 10, A: 4 5 6), and C an hour later
// at 11 12. Their starts show runs of two, so A's likeliest chain is 4 5 8: a guess, and a wrong
// one. B must not then be promised the clusters it left (2 3 6 7 9 10); C, which nothing
// reaches, stays a promise; and with the guess undone, every rating is what it was.
TEST(SessionClaims, AGuessedRestoreLeavesItsCompetitorsInDoubt) {
  if (!fattools::available("mtype") || !fattools::available("fsck.fat")) GTEST_SKIP() << "mtools or dosfstools missing";
  VolumeBuilder v(Layout::floppy1440());
  const std::string a = pattern('a', 3 * 512 - 30), b = pattern('b', 6 * 512 - 60), c = pattern('c', 2 * 512 - 9);
  auto put = [&](const std::string& content, const std::vector<std::uint32_t>& chain) {
    for (std::size_t k = 0; k < chain.size(); ++k)
      for (std::size_t i = 0; i < 512 && k * 512 + i < content.size(); ++i)
        v.put8(v.clusterOffset(chain[k]) + i, static_cast<std::uint8_t>(content[k * 512 + i]));
  };
  put(b, {2, 3, 7, 8, 9, 10});
  put(a, {4, 5, 6});
  put(c, {11, 12});
  Entry gamma = deleted(file("GAMMA.TXT", 11, static_cast<std::uint32_t>(c.size())));
  gamma.time = static_cast<std::uint16_t>(gamma.time + (60 << 5));
  v.rootEntry(0, deleted(file("BETA.TXT", 2, static_cast<std::uint32_t>(b.size()))));
  v.rootEntry(1, deleted(file("ALPHA.TXT", 4, static_cast<std::uint32_t>(a.size()))));
  v.rootEntry(2, gamma);
  DiskRig rig;
  rig.load(v.bytes());
  rig.useJournal();
  ScannedDrive drive(rig);
  auto ratings = [&] {
    auto at = drive.list("A:");
    std::map<std::string, std::int32_t> out;
    for (const auto& [name, k] : at) out[name] = drive.lists.startStates[k];
    return out;
  };
  const auto before = ratings();
  EXPECT_EQ(before.at("?LPHA.TXT"), startstate::fragmented);
  EXPECT_EQ(before.at("?ETA.TXT"), startstate::fragmented);
  EXPECT_EQ(before.at("?AMMA.TXT"), startstate::restorable);

  ASSERT_EQ(drive.restore("A:", "?LPHA.TXT", 'A'), 0);
  EXPECT_TRUE(rig.fsck().ok());
  EXPECT_NE(fattools::mtype(rig.image, "/ALPHA.TXT").output, a) << "the guess was right: the case shows nothing";
  drive.scan();
  const auto after = ratings();
  EXPECT_EQ(after.at("?ETA.TXT"), startstate::fragmented) << "promised the clusters a guess left";
  EXPECT_EQ(after.at("?AMMA.TXT"), startstate::restorable);

  // A later session knows the guess from the operation's journal.
  rig.save();
  rig.load();
  {
    ScannedDrive later(rig);
    std::map<std::string, std::int32_t> then;
    for (const auto& [name, k] : later.list("A:")) then[name] = later.lists.startStates[k];
    EXPECT_EQ(then, after);
  }

  ASSERT_TRUE(platform::undoLastOperation(*rig.drives).ok);
  drive.scan();
  EXPECT_EQ(ratings(), before);
  EXPECT_TRUE(rig.fsck().ok());
  EXPECT_TRUE(fattools::mdir(rig.image, "/").output.find("ALPHA") == std::string::npos);
}

}  // namespace

namespace {

using namespace volumebuilder;

// A start whose high word Windows cleared may be low + k x 65,536; a candidate that lies inside
// another deleted file's determined chain (here one that kept its high word) holds that file's
// data, not this one's: the start left is a promise, and the file comes back byte-exact.
TEST(SessionClaims, AHighWordCandidateInsideAnotherChainIsNone) {
  if (!fattools::available("mtype") || !fattools::available("fsck.fat")) GTEST_SKIP() << "mtools or dosfstools missing";
  VolumeBuilder v(Layout::fat32(150000));
  const std::string x = pattern('x', 3 * 512 - 20), y = pattern('y', 10 * 512 - 50);
  auto put = [&](const std::string& content, std::uint32_t first) {
    std::copy(content.begin(), content.end(), v.bytes().begin() + static_cast<std::ptrdiff_t>(v.clusterOffset(first)));
  };
  put(x, 100);
  put(y, 65630);
  // A live neighbour in the directory makes 100 the likelier start.
  v.rootEntry(0, file("W.TXT", 95, 100));
  v.setFatEntry(95, v.endMark());
  v.rootEntry(1, deletedByWindows(file("X.TXT", 100, static_cast<std::uint32_t>(x.size()))));
  Entry kept = deleted(file("YY.TXT", 65630 & 0xFFFF, static_cast<std::uint32_t>(y.size())));
  kept.startClusterHigh = 1;
  v.rootEntry(2, kept);
  DiskRig rig;
  rig.load(v.bytes());
  ScannedDrive drive(rig);
  auto at = drive.list("A:");
  ASSERT_TRUE(at.contains("?.TXT"));
  EXPECT_EQ(drive.lists.startStates[at.at("?.TXT")], startstate::restorable);
  ASSERT_EQ(drive.restore("A:", "?.TXT", 'X'), 0);
  auto fsck = rig.fsck();
  EXPECT_TRUE(fsck.ok()) << fsck.output;
  EXPECT_TRUE(fattools::mtype(rig.image, "/X.TXT").output == x);
}

}  // namespace

namespace {

// The guesses' note comes back as written; an undo's note (a journal's file name), a cut one and
// one whose lengths run past its end are no guesses at all.
TEST(GuessNote, ComesBackAsWrittenAndNothingElseReadsAsOne) {
  const std::vector<std::vector<std::uint32_t>> chains = {{4, 5, 9}, {70000}};
  const std::vector<std::uint8_t> note = disk::encodeGuessNote(chains);
  EXPECT_EQ(disk::decodeGuessNote(note), chains);
  const std::string undoNote = "0000000000000007";
  std::vector<std::uint8_t> cut(note.begin(), note.end() - 2), longer = note;
  longer[12] = 0xFF;  // the first chain's length
  for (const std::vector<std::uint8_t>& bad : {std::vector<std::uint8_t>(undoNote.begin(), undoNote.end()), cut, longer,
                                               std::vector<std::uint8_t>{}})
    EXPECT_FALSE(disk::decodeGuessNote(bad));
}

}  // namespace
