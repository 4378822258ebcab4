// The fault sweep: each operation runs in a child process on a real image with a real journal
// folder, once for every system call it makes to the volume (write, flush) and to the journal
// (write, fsync, rename, unlink) and for every way that call can go wrong: SIGKILL, EIO, ENOSPC,
// SIGTERM, SIGHUP. Then a program starts on the volume (the rollback) and then --undo runs. After
// the start the image must be byte for byte as before or as after the operation; after the undo
// as before. Each test prints its count of cases and of those left between (which must be 0).
//
// The attacks on the journal follow: a change by another program after a crash, the image under
// another name, a planted journal, another program writing while the volume is open, and an undo
// cut off after its commit.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>

#include "disk/disk_access.h"
#include "storage/drives.h"
#include "storage/file_services.h"
#include "journal/journal.h"
#include "journal/journal_files.h"
#include "storage/transaction.h"
#include "programhost/program_host.h"
#include "tests/support/fat_tools.h"

namespace {

// What happens at the chosen system call.
enum class Fault { Kill, Eio, Enospc, Term, Hangup };
constexpr Fault allFaults[] = {Fault::Kill, Fault::Eio, Fault::Enospc, Fault::Term, Fault::Hangup};
const char* nameOf(Fault f) {
  switch (f) {
    case Fault::Kill: return "SIGKILL";
    case Fault::Eio: return "EIO";
    case Fault::Enospc: return "ENOSPC";
    case Fault::Term: return "SIGTERM";
    case Fault::Hangup: return "SIGHUP";
  }
  return "";
}

// Counts the system calls; the one numbered at fails as fault says. false: fail the call.
struct Injector {
  int at = 0;  // 0: none
  Fault fault = Fault::Kill;
  int calls = 0;
  bool call() {
    if (++calls != at) return true;
    switch (fault) {
      case Fault::Kill: ::raise(SIGKILL); break;
      case Fault::Term: ::raise(SIGTERM); return true;  // held back while a commit runs
      case Fault::Hangup: ::raise(SIGHUP); return true;
      case Fault::Eio: errno = EIO; return false;
      case Fault::Enospc: errno = ENOSPC; return false;
    }
    return true;
  }
};

class FaultyVolume : public platform::BlockDevice {
 public:
  FaultyVolume(std::unique_ptr<platform::BlockDevice> inner, Injector& injector)
      : inner_(std::move(inner)), injector_(injector) {}
  std::uint64_t size() const override { return inner_->size(); }
  bool writable() const override { return inner_->writable(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) override { return inner_->read(offset, out); }
  bool write(std::uint64_t offset, std::span<const std::uint8_t> in) override {
    if (injector_.calls + 1 == injector_.at && injector_.fault == Fault::Kill)
      inner_->write(offset, in.first(in.size() / 2));  // torn: half of it reached the disk
    return injector_.call() && inner_->write(offset, in);
  }
  bool flush() override { return injector_.call() && inner_->flush(); }

 private:
  std::unique_ptr<platform::BlockDevice> inner_;
  Injector& injector_;
};

// The whole stack on the image as a program builds it, the injector in front of the volume and
// inside the journal's files.
struct Stack {
  Stack(const std::filesystem::path& image, const std::string& root, Injector& injector)
      : journalFiles(platform::hostJournalFiles(
            [&injector](platform::JournalStep, const std::string&, std::size_t) { return injector.call(); })),
        store(*journalFiles, root) {
    auto opened = platform::openFileDevice(image.string(), true);
    drives.mapVolume('A', std::make_unique<FaultyVolume>(std::move(opened.device), injector),
                     platform::VolumeSource{image.string(), 0, 0, 0, false});
    drives.useJournal(store);
    files = std::make_unique<platform::FileServices>(
        drives, [] { return platform::makeDosTimestamp(1993, 5, 17, 12, 0, 0); });
    disk = std::make_unique<disk::DiskAccess>(drives, *files);
  }
  std::unique_ptr<platform::JournalFiles> journalFiles;
  platform::JournalStore store;
  platform::Drives drives;
  std::unique_ptr<platform::FileServices> files;
  std::unique_ptr<disk::DiskAccess> disk;
};

using Operation = std::function<void(Stack&)>;

// The root's deleted entry named first, restored with its letter.
void undelete(Stack& s, char letter) {
  std::uint8_t a = 'A';
  disk::DirectoryTree tree(4);
  disk::EntryLists lists(8);
  std::int32_t count = tree.capacity();
  s.disk->openDriveAndScanTree(a, tree, count);
  count = lists.capacity();
  s.disk->listDirectoryEntries(0, tree.sectors[0], count, lists);
  if (count < 1) return;
  std::uint8_t l = static_cast<std::uint8_t>(letter);
  std::int32_t status = 0;
  s.disk->restoreDeletedEntry(l, lists.chunkSectors[0], lists.offsets[0], status);
}

void undeleteNotes(Stack& s) { undelete(s, 'N'); }

void fatSave(Stack& s) {
  std::uint8_t a = 'A';
  std::int32_t status = 0;
  std::vector<std::uint32_t> taken;
  s.disk->saveFatBackup(a, {}, status, taken);
}

void fatWriteBack(Stack& s) {
  std::uint8_t a = 'A';
  std::int32_t status = 0;
  s.disk->restoreFatFromBackup(a, status);
}

void blockIntoFile(Stack& s) {
  auto opened = s.files->open("A:\\BLOCK.BIN", platform::OpenAccess::ReadWrite);
  s.files->seek(opened.value, 0, platform::SeekOrigin::End);
  const std::vector<std::uint8_t> block(1024, 'b');
  platform::Transaction t(s.drives);
  s.files->write(opened.value, block);
  t.commit();
}

void undo(Stack& s) { platform::undoLastOperation(s.drives); }

class FaultSweep : public testing::Test {
 protected:
  void SetUp() override {
    if (!fattools::available("mkfs.fat") || !fattools::available("mcopy") || !fattools::available("fsck.fat"))
      GTEST_SKIP() << "dosfstools/mtools missing";
    image = dir / "a.img";
    stateHome = (dir / "state").string();
    ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
    ASSERT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
    ASSERT_TRUE(fattools::putFile(image, "/KEEP.TXT", std::string(5000, 'k')).ok());
    ASSERT_TRUE(fattools::putFile(image, "/BLOCK.BIN", std::string(1024, 'a')).ok());
    // A backup of FAT copy 1 as it is, under the name F9 gives it.
    const auto bytes = fattools::readFile(image);
    fattools::writeFile(dir / "fat.bin", {bytes.begin() + 512, bytes.begin() + 512 + 9 * 512});
    ASSERT_TRUE(fattools::mcopyIn(image, dir / "fat.bin", "/TRAMBINA.FAT").ok());
    ASSERT_TRUE(fattools::putFile(image, "/NOTIZEN.TXT", std::string(3000, 'z')).ok());
    ASSERT_TRUE(fattools::mdel(image, "/NOTIZEN.TXT").ok());
  }

  std::string root() const { return stateHome + "/fatrescue/journals"; }

  // A program's start on the volume (the rollback), or with --undo; what it said on stderr.
  struct Start {
    bool started = false;
    int status = 0;
    std::string said;
  };
  Start start(std::vector<std::string> more = {}, const std::filesystem::path& at = {}) {
    std::vector<std::string> args = {"--drive", "A=" + (at.empty() ? image : at).string()};
    args.insert(args.end(), more.begin(), more.end());
    std::ostringstream out, err;
    Start s;
    textscreen::ProgramIdentity identity{.name = "trambin", .usage = ""};
    s.started = textscreen::HostSetup::open(identity, args, nullptr, nullptr, out, err, s.status).has_value();
    s.said = err.str() + out.str();
    return s;
  }

  // Runs op in a child with the fault at call n; false when the child was not stopped or ended.
  bool runChild(const Operation& op, int n, Fault fault) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      Injector injector{n, fault};
      Stack stack(image, root(), injector);
      op(stack);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) || WIFSIGNALED(status);
  }

  // Every call of op and every fault there; prepare runs whole before each case.
  void sweep(const char* name, const Operation& op, const Operation& prepare = {}) {
    const auto pristine = fattools::readFile(image);
    auto fresh = [&] {
      fattools::writeFile(image, pristine);
      std::filesystem::remove_all(stateHome);
      if (!prepare) return;
      Injector none;
      Stack stack(image, root(), none);
      prepare(stack);
    };
    fresh();
    const auto before = fattools::readFile(image);
    int calls = 0;
    std::vector<std::uint8_t> after;
    {
      Injector counter;
      Stack stack(image, root(), counter);
      op(stack);
      calls = counter.calls;
      after = fattools::readFile(image);
    }
    ASSERT_NE(after, before) << name << " wrote nothing";
    ASSERT_TRUE(fattools::fsckCheck(image).ok());
    int cases = 0, between = 0, leftAfterUndo = 0;
    for (int n = 1; n <= calls; ++n)
      for (Fault fault : allFaults) {
        SCOPED_TRACE(std::string(name) + ": " + nameOf(fault) + " at call " + std::to_string(n) + " of " +
                     std::to_string(calls));
        fresh();
        ASSERT_TRUE(runChild(op, n, fault));
        ++cases;
        const Start next = start();
        const auto now = fattools::readFile(image);
        if (now != before && now != after) {
          ++between;
          ADD_FAILURE() << "a volume between before and after; the start said: " << next.said;
          continue;
        }
        EXPECT_TRUE(next.started) << next.said;
        // An operation that took place is undone; one that did not leaves nothing to undo. An undo
        // swept (prepare made what it undoes) ends as after either way: the next --undo takes
        // back what is left.
        const Start undone = start({"--undo"});
        if (fattools::readFile(image) != (prepare ? after : before)) {
          ++leftAfterUndo;
          ADD_FAILURE() << "--undo did not give the volume it should: " << undone.said;
        }
      }
    std::cout << "fault sweep " << name << ": " << calls << " calls, " << cases << " cases, " << between
              << " left between, " << leftAfterUndo << " not undone\n";
    RecordProperty("cases", cases);
    RecordProperty("between", between);
    EXPECT_EQ(between, 0);
    EXPECT_EQ(leftAfterUndo, 0);
  }

  fattools::TempDir dir;
  std::filesystem::path image;
  std::string stateHome;
};

TEST_F(FaultSweep, Undelete) { sweep("undelete", undeleteNotes); }
TEST_F(FaultSweep, FatSave) { sweep("F9 save", fatSave); }
TEST_F(FaultSweep, FatWriteBack) { sweep("F10 write-back", fatWriteBack); }
TEST_F(FaultSweep, BlockIntoAFile) { sweep("F7 block", blockIntoFile); }
TEST_F(FaultSweep, UndoOfAnUndelete) { sweep("undo", undo, undeleteNotes); }

// ---- the attacks ----

// Killed in the middle of an undelete, then mtools wrote NEW.TXT: the start does not write over
// it; --undo --force rolls back all the same.
TEST_F(FaultSweep, AChangeAfterTheCrashIsNotRolledBackOver) {
  const auto before = fattools::readFile(image);
  // The journal's four calls (write, fsync, rename, folder fsync), then the volume's first write.
  ASSERT_TRUE(runChild(undeleteNotes, 5, Fault::Kill));
  ASSERT_NE(fattools::readFile(image), before);
  const std::string news(13893, 'n');
  ASSERT_TRUE(fattools::putFile(image, "/NEW.TXT", news).ok());
  const auto changed = fattools::readFile(image);
  const Start next = start();
  EXPECT_FALSE(next.started);
  EXPECT_EQ(next.status, 2);
  EXPECT_NE(next.said.find("changed since the unfinished operation"), std::string::npos) << next.said;
  EXPECT_NE(next.said.find("--undo --force"), std::string::npos) << next.said;
  EXPECT_EQ(fattools::readFile(image), changed);
  EXPECT_EQ(fattools::mtype(image, "/NEW.TXT").output, news);
  const Start forced = start({"--undo", "--force"});
  EXPECT_NE(forced.said.find("an unfinished operation was rolled back"), std::string::npos) << forced.said;
}

// The image moved (and linked) after a crash: the start under the new name finds the journal.
TEST_F(FaultSweep, ACrashIsFoundUnderAnotherName) {
  const auto before = fattools::readFile(image);
  ASSERT_TRUE(runChild(undeleteNotes, 5, Fault::Kill));
  const auto moved = dir / "moved.img";
  std::filesystem::rename(image, moved);
  std::filesystem::create_hard_link(moved, image);
  std::filesystem::remove(image);
  const Start next = start({}, moved);
  EXPECT_TRUE(next.started) << next.said;
  EXPECT_NE(next.said.find("an unfinished operation was rolled back"), std::string::npos) << next.said;
  EXPECT_EQ(fattools::readFile(moved), before);
}

// A pending journal planted in a folder someone else can write to is never played onto the
// volume: the start refuses and sector 0 stays.
TEST_F(FaultSweep, APlantedJournalIsRefused) {
  const auto before = fattools::readFile(image);
  {
    Injector none;
    Stack stack(image, root(), none);
    platform::Journal forged;
    forged.volumeSize = before.size();
    forged.identity = stack.drives.journalDevice(0)->journalIdentity().value();
    std::vector<std::uint8_t> sector(512, ' ');
    const std::string text = "FORGED BOOT SECTOR";
    std::copy(text.begin(), text.end(), sector.begin());
    forged.units = {{0, sector, 0}};
    std::string error;
    ASSERT_FALSE(stack.store.add(forged, error).empty()) << error;
    ::chmod(stack.store.folderOf(forged.identity).c_str(), 0777);
  }
  const Start next = start();
  EXPECT_FALSE(next.started);
  EXPECT_NE(next.said.find("writable by others"), std::string::npos) << next.said;
  EXPECT_EQ(fattools::readFile(image), before);
}

// mtools wrote while the volume was open and listed: the undelete is refused, NEW.TXT is whole.
TEST_F(FaultSweep, AnotherProgramWritingMeanwhileIsNoticed) {
  Injector none;
  Stack stack(image, root(), none);
  std::uint8_t a = 'A';
  disk::DirectoryTree tree(4);
  disk::EntryLists lists(8);
  std::int32_t count = tree.capacity();
  stack.disk->openDriveAndScanTree(a, tree, count);
  count = lists.capacity();
  stack.disk->listDirectoryEntries(0, tree.sectors[0], count, lists);
  ASSERT_EQ(count, 1);
  const std::string news(13893, 'n');
  ASSERT_TRUE(fattools::putFile(image, "/NEW.TXT", news).ok());
  const auto written = fattools::readFile(image);
  std::uint8_t n = 'N';
  std::int32_t status = 0;
  stack.disk->restoreDeletedEntry(n, lists.chunkSectors[0], lists.offsets[0], status);
  EXPECT_NE(status, 0);
  EXPECT_TRUE(stack.drives.journalDevice(0)->changedOutside());
  EXPECT_EQ(fattools::readFile(image), written);
  EXPECT_EQ(fattools::mtype(image, "/NEW.TXT").output, news);
  EXPECT_TRUE(fattools::fsckCheck(image).ok());
}

// An undo killed at each of its calls after the commit mark (the removals): the next --undo goes
// on to the operation before.
TEST_F(FaultSweep, AnUndoCutOffAfterItsCommitLetsTheNextOneGoOn) {
  const auto pristine = fattools::readFile(image);
  {
    Injector none;
    Stack stack(image, root(), none);
    fatSave(stack);
  }
  const auto saved = fattools::readFile(image);
  {
    Injector none;
    Stack stack(image, root(), none);
    undeleteNotes(stack);
  }
  int calls = 0;
  // The undo's calls counted once; each case starts from the same image and journals.
  const auto undeleted = fattools::readFile(image);
  const auto journals = dir / "journals-kept";
  std::filesystem::copy(stateHome, journals, std::filesystem::copy_options::recursive);
  {
    Injector counter;
    Stack stack(image, root(), counter);
    undo(stack);
    calls = counter.calls;
  }
  int cases = 0;
  for (int n = 1; n <= calls; ++n) {
    SCOPED_TRACE("SIGKILL at call " + std::to_string(n) + " of " + std::to_string(calls));
    fattools::writeFile(image, undeleted);
    std::filesystem::remove_all(stateHome);
    std::filesystem::copy(journals, stateHome, std::filesystem::copy_options::recursive);
    ASSERT_TRUE(runChild(undo, n, Fault::Kill));
    ++cases;
    ASSERT_TRUE(start().started);
    const auto now = fattools::readFile(image);
    ASSERT_TRUE(now == undeleted || now == saved);
    // Undo until nothing is left: every step back is taken exactly once.
    for (int k = 0; k < 3 && fattools::readFile(image) != pristine; ++k) start({"--undo"});
    EXPECT_EQ(fattools::readFile(image), pristine);
  }
  std::cout << "fault sweep undo cut off: " << cases << " cases\n";
}

}  // namespace
