// A drive mapped read-only (",ro") is a safe look: every path of TRAMBIN that writes fails with
// its own failure message and leaves the image as it was; and an image that one program holds
// for writing is refused to a second with one clear line.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "storage/drives.h"
#include "tests/support/disk_rig.h"
#include "tests/support/fat_tools.h"
#include "tests/support/trambin_session.h"

namespace {

namespace keys = platform::keys;
using trambintest::Session;
using trambintest::SessionOptions;

platform::DriveMapping readOnly(char letter, const std::filesystem::path& image) {
  return {letter, image.string(), 0, true};
}

bool played(const std::vector<platform::ToneRecord>& tones, platform::ToneRecord tone) {
  return std::find(tones.begin(), tones.end(), tone) != tones.end();
}

const platform::ToneRecord errorTone{880, 5};

class ReadOnlyTrambin : public testing::Test {
 protected:
  void SetUp() override {
    if (!fattools::available("mkfs.fat") || !fattools::available("mtype")) GTEST_SKIP();
    image = dir / "a.img";
    ASSERT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
    ASSERT_TRUE(fattools::putFile(image, "/KEEP.TXT", std::string(5000, 'k')).ok());
    ASSERT_TRUE(fattools::putFile(image, "/BRIEF.DOC", std::string(3000, 'b')).ok());
    ASSERT_TRUE(fattools::mdel(image, "/BRIEF.DOC").ok());
  }
  std::unique_ptr<Session> session(std::vector<platform::DriveMapping> drives) {
    SessionOptions options;
    options.drives = std::move(drives);
    options.currentDrive = 'A';
    return std::make_unique<Session>(options);
  }
  fattools::TempDir dir;
  std::filesystem::path image;
};

// The failed undelete changed nothing: the row is rated as before, not as overwritten.
TEST_F(ReadOnlyTrambin, UndeleteSaysRettenNichtMoeglich) {
  const auto before = fattools::readFile(image);
  auto s = session({readOnly('A', image)});
  s->run({});
  const int row = s->rowOf("?RIEF.DOC");
  ASSERT_NE(row, 0);
  const std::string rating = s->text(row, 60, 79);
  s = session({readOnly('A', image)});
  s->run({trambintest::letter('b')});
  EXPECT_EQ(s->tone.tones().back(), errorTone);
  EXPECT_EQ(s->rowOf("?RIEF.DOC"), row);
  EXPECT_EQ(s->text(row, 60, 79), rating);  // what follows "Retten nicht möglich"
  EXPECT_NE(rating, "Inhalt überschrieben");
  s.reset();
  EXPECT_EQ(fattools::readFile(image), before);
}

// F9 on a drive that refuses writes fails as a save (its box and tone, tested with the fault
// matrix), not as a drive that cannot be read: the listing comes back.
TEST_F(ReadOnlyTrambin, FatSaveFailsAndTheListingComesBack) {
  const auto before = fattools::readFile(image);
  auto s = session({readOnly('A', image)});
  s->run({keys::F(9)});
  EXPECT_TRUE(played(s->tone.tones(), errorTone));
  EXPECT_EQ(s->text(12, 2, 79).find("Der Zugriff"), std::string::npos);
  EXPECT_NE(s->rowOf("?RIEF.DOC"), 0);
  s.reset();
  EXPECT_EQ(fattools::readFile(image), before);
}

// F10 with a saved table on the drive: the backup file cannot be deleted, so nothing is written
// and the failure box comes (its tone after the melody); the checker is not run.
TEST_F(ReadOnlyTrambin, FatWriteBackFailsAndKeepsTheBackupFile) {
  {
    diskrig::DiskRig rig;
    rig.load(fattools::readFile(image));
    ASSERT_TRUE(rig.saveFat());
    fattools::writeFile(image, rig.bytes);
  }
  const auto before = fattools::readFile(image);
  auto s = session({readOnly('A', image)});
  s->run({keys::F(10), trambintest::letter('j')});
  const auto& tones = s->tone.tones();
  const auto melodyEnd = std::find(tones.begin(), tones.end(), platform::ToneRecord{800, 2});
  ASSERT_NE(melodyEnd, tones.end());
  EXPECT_TRUE(std::find(melodyEnd, tones.end(), errorTone) != tones.end());
  EXPECT_FALSE(played(tones, {3330, 2})) << "the checker ran";
  s.reset();
  EXPECT_EQ(fattools::readFile(image), before);
}

// F7's target on a read-only drive cannot be created: "Wählen Sie einen anderen Dateinamen:",
// the error tone, the prompt again (left with Escape).
TEST_F(ReadOnlyTrambin, BlockCopyTargetIsRefused) {
  auto target = dir / "c.img";
  ASSERT_TRUE(fattools::mkfs(target, 1440, {"-F", "12"}).ok());
  const auto before = fattools::readFile(target);
  auto s = session({{'A', image.string(), 0, false}, readOnly('C', target)});
  std::vector<platform::BiosKey> script = {keys::F(7), keys::F(5)};
  for (char c : std::string("OUT.TXT")) script.push_back(trambintest::letter(c));
  script.push_back(keys::Return);
  // Escape leaves the prompt, the block screen, then the program.
  script.insert(script.end(), {keys::Escape, keys::Escape, keys::Escape});
  s->run(script);
  bool refused = false;
  for (const auto& shot : s->shots)
    refused = refused || shot.text(24, 2, 37) == "Wählen Sie einen anderen Dateinamen:";
  EXPECT_TRUE(refused);
  EXPECT_TRUE(played(s->tone.tones(), errorTone));
  s.reset();
  EXPECT_EQ(fattools::readFile(target), before);
}

// ---- the lock ----

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ImageLock, ASecondWriterIsRefusedWithOneLine) {
  const std::string binary = std::string(FATRESCUE_BINARY_DIR) + "/brixel/brixel";
  if (!std::filesystem::exists(binary) || !fattools::available("mkfs.fat")) GTEST_SKIP();
  fattools::TempDir dir;
  const auto image = dir / "a.img";
  ASSERT_TRUE(fattools::mkfs(image, 1440).ok());
  auto runBrixel = [&](const std::string& drive) {
    const auto errFile = dir / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {binary, "--drive", drive, "A"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string stateHome = "XDG_STATE_HOME=" + (dir / "state").string();
    char* envp[] = {stateHome.data(), nullptr};
    pid_t pid = 0;
    int wstatus = -1;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp) == 0) waitpid(pid, &wstatus, 0);
    posix_spawn_file_actions_destroy(&actions);
    return std::pair(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, slurp(errFile));
  };
  const auto before = fattools::readFile(image);
  {
    // The first program: the drive table of a running TRAMBIN or MELDON holds the image.
    const platform::DriveMapping mapping{'A', image.string(), 0, false};
    std::string error;
    auto first = platform::Drives::open(std::span(&mapping, 1), {}, error);
    ASSERT_TRUE(first) << error;
    auto [status, err] = runBrixel("A=" + image.string());
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err, "brixel: drive A: " + image.string() + ": in use by another program\n");
    EXPECT_EQ(fattools::readFile(image), before);
    // A read-only look is no writer: it is let in beside the first program (and its save fails).
    auto [roStatus, roErr] = runBrixel("A=" + image.string() + ",ro");
    EXPECT_EQ(roStatus, 1);
    EXPECT_EQ(roErr, "");
  }
  auto [status, err] = runBrixel("A=" + image.string());
  EXPECT_EQ(status, 0) << err;
}

}  // namespace
