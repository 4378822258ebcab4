// Crashes: each operation runs in a child process on a real image file with a real journal
// folder, and the child is stopped by SIGKILL at its Nth write (of the volume, torn halfway, or
// of the journal), for every N. A program then started on the volume must find it byte for byte
// as before (rolled back) or as after (the operation was committed), and fsck.fat -n must say
// what it said before.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "brixel/brixel.h"
#include "disk/disk_access.h"
#include "storage/drives.h"
#include "storage/file_services.h"
#include "journal/journal_files.h"
#include "storage/transaction.h"
#include "programhost/program_host.h"
#include "tests/support/fat_tools.h"

namespace {

// Counts the writes that reach the volume and the journal; the one numbered killAt dies.
struct Killer {
  int killAt = 0;  // 0: never
  int writes = 0;
  bool tick() { return ++writes == killAt; }
};

class KillingDevice : public platform::BlockDevice {
 public:
  KillingDevice(std::unique_ptr<platform::BlockDevice> inner, Killer& killer)
      : inner_(std::move(inner)), killer_(killer) {}
  std::uint64_t size() const override { return inner_->size(); }
  bool writable() const override { return inner_->writable(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) override { return inner_->read(offset, out); }
  bool write(std::uint64_t offset, std::span<const std::uint8_t> in) override {
    if (killer_.tick()) {
      inner_->write(offset, in.first(in.size() / 2));  // torn: half of it reached the disk
      ::raise(SIGKILL);
    }
    return inner_->write(offset, in);
  }
  bool flush() override { return inner_->flush(); }

 private:
  std::unique_ptr<platform::BlockDevice> inner_;
  Killer& killer_;
};

class KillingJournalFiles : public platform::JournalFiles {
 public:
  explicit KillingJournalFiles(Killer& killer) : inner_(platform::hostJournalFiles()), killer_(killer) {}
  bool makeFolder(const std::string& f, std::string& e) override { return inner_->makeFolder(f, e); }
  std::vector<std::string> list(const std::string& f) override { return inner_->list(f); }
  bool create(const std::string& p, std::span<const std::uint8_t> b, std::string& e) override {
    die();
    return inner_->create(p, b, e);
  }
  bool patch(const std::string& p, std::uint64_t o, std::span<const std::uint8_t> b, std::string& e) override {
    die();
    return inner_->patch(p, o, b, e);
  }
  std::optional<std::vector<std::uint8_t>> read(const std::string& p, std::size_t l, std::string& e) override {
    return inner_->read(p, l, e);
  }
  std::vector<std::uint8_t> readHead(const std::string& p, std::size_t n) override { return inner_->readHead(p, n); }
  bool remove(const std::string& p) override {
    die();
    return inner_->remove(p);
  }

 private:
  void die() {
    if (killer_.tick()) ::raise(SIGKILL);
  }
  std::unique_ptr<platform::JournalFiles> inner_;
  Killer& killer_;
};

// The whole stack on the image as the programs build it, with the killer in front of the volume
// and the journal.
struct Stack {
  Stack(const std::filesystem::path& image, const std::string& root, Killer& killer, bool journalled = true)
      : journalFiles(killer), store(journalFiles, root) {
    auto opened = platform::openFileDevice(image.string(), true);
    drives.mapVolume('A', std::make_unique<KillingDevice>(std::move(opened.device), killer),
                     platform::VolumeSource{image.string(), 0, 0, 0, false});
    if (journalled) drives.useJournal(store);
    files = std::make_unique<platform::FileServices>(
        drives, [] { return platform::makeDosTimestamp(1993, 5, 17, 12, 0, 0); });
    disk = std::make_unique<disk::DiskAccess>(drives, *files);
  }
  KillingJournalFiles journalFiles;
  platform::JournalStore store;
  platform::Drives drives;
  std::unique_ptr<platform::FileServices> files;
  std::unique_ptr<disk::DiskAccess> disk;
};

using Operation = std::function<void(Stack&)>;

void undelete(Stack& s) {
  std::uint8_t a = 'A';
  disk::DirectoryTree tree(4);
  disk::EntryLists lists(8);
  std::int32_t count = tree.capacity();
  s.disk->openDriveAndScanTree(a, tree, count);
  count = lists.capacity();
  s.disk->listDirectoryEntries(0, tree.sectors[0], count, lists);
  std::uint8_t g = 'G';
  std::int32_t status = 0;
  s.disk->restoreDeletedEntry(g, lists.chunkSectors[0], lists.offsets[0], status);
}

void writeBack(Stack& s) {
  std::uint8_t a = 'A';
  std::int32_t status = 0;
  s.disk->restoreFatFromBackup(a, status);
}

void save(Stack& s) {
  std::uint8_t a = 'A';
  std::int32_t status = 0;
  std::vector<std::uint32_t> taken;
  s.disk->saveFatBackup(a, {}, status, taken);
}

// An F5 after the first: the target file exists (mtools made it, with a block in it).
void blockIntoFile(Stack& s) {
  auto opened = s.files->open("A:\\BLOCK.BIN", platform::OpenAccess::ReadWrite);
  s.files->seek(opened.value, 0, platform::SeekOrigin::End);
  const std::vector<std::uint8_t> block(1024, 'b');
  platform::Transaction t(s.drives);
  s.files->write(opened.value, block);
  t.commit();
}

void rowWriteBack(Stack& s) {
  auto opened = s.files->open("A:\\TRAMBINA.FAT", platform::OpenAccess::ReadWrite);
  const std::vector<std::uint8_t> record(15, 0x77);
  platform::Transaction t(s.drives);
  s.files->seek(opened.value, 15, platform::SeekOrigin::Start);
  s.files->write(opened.value, record);
  t.commit();
}

class Crash : public testing::Test {
 protected:
  void SetUp() override {
    if (!fattools::available("mkfs.fat") || !fattools::available("mcopy") || !fattools::available("fsck.fat"))
      GTEST_SKIP() << "dosfstools/mtools missing";
    image = dir / "a.img";
    stateHome = (dir / "state").string();
    ASSERT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
    ASSERT_TRUE(fattools::putFile(image, "/KEEP.TXT", std::string(5000, 'k')).ok());
    ASSERT_TRUE(fattools::putFile(image, "/GONE.TXT", std::string(3000, 'g')).ok());
    ASSERT_TRUE(fattools::mdel(image, "/GONE.TXT").ok());
    // A backup file of FAT copy 1 as it is, put there by mtools.
    const auto bytes = fattools::readFile(image);
    fattools::writeFile(dir / "fat.bin", {bytes.begin() + 512, bytes.begin() + 512 + 9 * 512});
    ASSERT_TRUE(fattools::mcopyIn(image, dir / "fat.bin", "/TRAMBINA.FAT").ok());
    ASSERT_TRUE(fattools::putFile(image, "/BLOCK.BIN", std::string(1024, 'a')).ok());
  }

  std::string root() const { return stateHome + "/fatrescue/journals"; }

  // The program's start on the volume: the host set-up with the drive, as every program does.
  std::string startProgram() {
    ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
    const std::vector<std::string> args = {"--drive", "A=" + image.string()};
    std::ostringstream out, err;
    int status = 0;
    textscreen::ProgramIdentity identity{.name = "brixel", .usage = ""};
    auto setup = textscreen::HostSetup::open(identity, args, nullptr, nullptr, out, err, status);
    EXPECT_TRUE(setup.has_value()) << err.str();
    return err.str();
  }

  // Runs op once to count its writes, then once per write with the child killed there. prepare
  // runs (whole, in this process) on the fresh image before each run.
  void everyCrash(const Operation& op, const Operation& prepare = {}) {
    const auto pristine = fattools::readFile(image);
    auto fresh = [&] {
      fattools::writeFile(image, pristine);
      std::filesystem::remove_all(stateHome);
      if (!prepare) return;
      Killer never;
      Stack stack(image, root(), never);
      prepare(stack);
    };
    fresh();
    const auto before = fattools::readFile(image);
    const auto fsckBefore = fattools::fsckCheck(image).exitStatus;
    int total = 0;
    std::vector<std::uint8_t> after;
    {
      Killer counter;
      Stack stack(image, root(), counter);
      op(stack);
      total = counter.writes;
      after = fattools::readFile(image);
    }
    ASSERT_NE(after, before) << "the operation wrote nothing";
    ASSERT_GT(total, 2);
    for (int n = 1; n <= total; ++n) {
      SCOPED_TRACE("killed at write " + std::to_string(n) + " of " + std::to_string(total));
      fresh();
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        Killer killer{n};
        Stack stack(image, root(), killer);
        op(stack);
        ::_exit(0);
      }
      int wstatus = 0;
      ::waitpid(child, &wstatus, 0);
      ASSERT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL) << "the child was not stopped";
      const std::string said = startProgram();
      const auto now = fattools::readFile(image);
      if (now == before) {
        EXPECT_EQ(fattools::fsckCheck(image).exitStatus, fsckBefore);
      } else {
        EXPECT_EQ(now, after) << "a volume between before and after; the start said: " << said;
        EXPECT_EQ(said, "");
      }
      if (testing::Test::HasFailure()) return;
    }
  }

  fattools::TempDir dir;
  std::filesystem::path image;
  std::string stateHome;
};

TEST_F(Crash, Undelete) { everyCrash(undelete); }
TEST_F(Crash, FatWriteBack) { everyCrash(writeBack); }
TEST_F(Crash, FatSave) { everyCrash(save); }
TEST_F(Crash, BlockIntoAFile) { everyCrash(blockIntoFile); }
TEST_F(Crash, RowWriteBack) { everyCrash(rowWriteBack); }
// The undo of an undelete is itself rolled back when cut off.
TEST_F(Crash, UndoOfAnUndelete) {
  everyCrash([](Stack& s) { platform::undoLastOperation(s.drives); }, undelete);
}

// A read-only start on a volume with an unfinished operation refuses, naming the journal, and
// leaves the volume as the crash left it.
TEST_F(Crash, AReadOnlyStartRefusesAndNamesTheJournal) {
  const auto before = fattools::readFile(image);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Killer killer{2};  // the journal is written; the first volume write is cut
    Stack stack(image, root(), killer);
    undelete(stack);
    ::_exit(0);
  }
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  const auto crashed = fattools::readFile(image);
  ASSERT_NE(crashed, before);
  ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
  const std::vector<std::string> args = {"--drive", "A=" + image.string() + ",ro"};
  std::ostringstream out, err;
  int status = 0;
  textscreen::ProgramIdentity identity{.name = "trambin", .usage = ""};
  EXPECT_FALSE(textscreen::HostSetup::open(identity, args, nullptr, nullptr, out, err, status));
  EXPECT_EQ(status, 2);
  EXPECT_NE(err.str().find("trambin: drive A: an unfinished operation must be rolled back from " + root()),
            std::string::npos)
      << err.str();
  EXPECT_NE(err.str().find("read-only"), std::string::npos);
  EXPECT_EQ(fattools::readFile(image), crashed);
  // Writable again, the next start rolls back.
  EXPECT_NE(startProgram().find("an unfinished operation was rolled back"), std::string::npos);
  EXPECT_EQ(fattools::readFile(image), before);
}

// Another program cut the image short while it was open: a write past its new end fails, with
// or without the journal, and does not grow the image back.
TEST_F(Crash, AnImageCutShortMeanwhileIsNotGrownBack) {
  const auto whole = fattools::readFile(image);
  for (const bool journalled : {true, false}) {
    SCOPED_TRACE(journalled ? "journalled" : "--no-journal");
    fattools::writeFile(image, whole);
    Killer never;
    Stack stack(image, root(), never, journalled);
    std::filesystem::resize_file(image, 1 << 20);
    const auto cut = fattools::readFile(image);
    const std::vector<std::uint8_t> sector(512, 0xAB);
    platform::Transaction t(stack.drives);
    const bool held = stack.drives.device(0)->write(2800 * 512, sector);
    EXPECT_FALSE(held && t.commit());
    EXPECT_FALSE(stack.drives.device(0)->write(2800 * 512, sector));
    EXPECT_EQ(fattools::readFile(image), cut);
  }
}

// A journal folder that cannot be made: BRIXEL's save writes nothing to the volume, reports the
// drive as failed and says why on standard error.
TEST_F(Crash, WithoutAJournalFolderNothingIsWrittenAndTheReasonIsSaid) {
  const auto before = fattools::readFile(image);
  fattools::writeFile(dir / "state", {'x'});  // a file where the state folder should be
  ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
  const std::vector<std::string> args = {"--drive", "A=" + image.string(), "A"};
  std::ostringstream out, err;
  EXPECT_EQ(brixel::runBrixel(args, nullptr, nullptr, out, err), 1);
  EXPECT_NE(out.str().find("konnte nicht eingelesen werden!"), std::string::npos) << out.str();
  EXPECT_EQ(err.str().rfind("brixel: the undo journal cannot be written: ", 0), 0u) << err.str();
  EXPECT_EQ(fattools::readFile(image), before);
}

}  // namespace
