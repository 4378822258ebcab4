// The fault matrix of the operations that write a FAT volume through the disk layer: BRIXEL's
// save, the FAT write-back and the undelete. Each transfer of each operation fails in turn (and
// each write comes up short); afterwards the program's answer must match what is on the volume,
// the volume must be as before, as after, or as the answer describes, and a saved table must
// survive every failure of the write-back.

#include <gtest/gtest.h>

#include <functional>

#include "brixel/brixel.h"
#include "terminal/clock.h"
#include "system/command_interpreter.h"
#include "system/process.h"
#include "terminal/teletype.h"
#include "terminal/tone.h"
#include "terminal/video_memory.h"
#include "journal/journal.h"
#include "storage/transaction.h"
#include "tests/fault_matrix/fault_plan.h"
#include "tests/fault_matrix/volume_checks.h"
#include "tests/support/disk_rig.h"
#include "tests/support/fat_tools.h"

namespace {

using faultplan::Injection;
using faultplan::Injector;
using faultmatrix::bytesOf;
using faultmatrix::cleanButForLostClusters;

const std::string keepText(5000, 'k');
const std::string goneText(3000, 'g');

// The volumes of the rows, both with two FAT copies: a floppy, and the smallest FAT32 volume
// mkfs.fat makes with one sector a cluster (65,914 clusters). chainAt and chainBytes: where in
// each FAT copy the entries of the live file's chain lie (the damage the write-back repairs).
struct Volume {
  std::string label;
  std::uint32_t sizeKb;
  std::vector<std::string> options;
  std::size_t chainAt, chainBytes;
  faultplan::Shard shard = {};
};
void PrintTo(const Volume& v, std::ostream* os) { *os << v.label; }
const Volume floppyVolume{"Floppy", 1440, {"-F", "12"}, 3, 12};
const Volume fat32Volume{"Fat32", 33500, {"-F", "32", "-s", "1"}, 3 * 4, 10 * 4};

// A live file and, when asked, a deleted one.
std::vector<std::uint8_t> volumeOf(const Volume& v, bool withDeleted) {
  diskrig::DiskRig rig;
  EXPECT_TRUE(rig.format(v.sizeKb, v.options).ok());
  EXPECT_TRUE(fattools::putFile(rig.image, "/KEEP.TXT", keepText).ok());
  if (withDeleted) {
    EXPECT_TRUE(fattools::putFile(rig.image, "/GONE.TXT", goneText).ok());
    EXPECT_TRUE(fattools::mdel(rig.image, "/GONE.TXT").ok());
  }
  return fattools::readFile(rig.image);
}

// BRIXEL headless on drive A of the rig: its lines and its exit status.
struct BrixelRun {
  std::int32_t status = -1;
  std::vector<std::string> lines;
};

BrixelRun runBrixel(diskrig::DiskRig& rig) {
  platform::VirtualClock clock;
  platform::RecordingTone tone{&clock};
  platform::VideoMemory video;
  platform::VideoConsole console{video};
  std::vector<int> exits;
  platform::Process process(std::vector<std::string>{"A"}, [&](int s) { exits.push_back(s); });
  platform::CommandInterpreter commands(*rig.drives, [](auto) {}, [] { return platform::ConsoleInput::end(); });
  textscreen::OsServices os({*rig.drives, *rig.files, clock, tone, video, console, commands, process});
  BrixelRun run;
  brixel::Brixel program(os, *rig.disk, [&](std::span<const std::uint8_t> l) {
    run.lines.push_back(platform::cp437ToUtf8(l));
  });
  run.status = program.run();
  return run;
}

bool said(const BrixelRun& run, const std::string& line) {
  return std::find(run.lines.begin(), run.lines.end(), line) != run.lines.end();
}

const std::string savedLine = "Dateibelegungstabelle des Laufwerks A: in die Datei A:\\TRAMBINA.FAT eingelesen!";
const std::string failedLine = "Dateibelegungstabelle des Laufwerks A: konnte nicht eingelesen werden!";

// The file's bytes as mtools reads them from the rig's image, or nullopt when there is none.
std::optional<std::vector<std::uint8_t>> fileOnVolume(diskrig::DiskRig& rig, const std::string& path) {
  rig.save();
  auto typed = fattools::mtype(rig.image, path);
  if (!typed.ok()) return std::nullopt;
  return bytesOf(typed.output);
}

// Runs act once cleanly to learn its transfers, then once per injection, each on a fresh copy
// of volume after setUp; check sees the rig, the injection's text and whether it hit.
void everyFault(const std::vector<std::uint8_t>& volume, const std::function<void(diskrig::DiskRig&)>& setUp,
                const std::function<void(diskrig::DiskRig&)>& act,
                const std::function<void(diskrig::DiskRig&, const std::string&)>& check,
                faultplan::Shard shard = {}) {
  std::vector<faultplan::Transfer> transfers;
  {
    diskrig::DiskRig rig;
    rig.load(volume);
    setUp(rig);
    Injector probe;
    rig.device->setTransferHook(probe.hook());
    rig.journalFiles.setHook(faultplan::journalHook(probe));
    act(rig);
    rig.device->setTransferHook({});
    rig.journalFiles.setHook({});
    transfers = probe.seen;
    check(rig, "no fault");
  }
  ASSERT_FALSE(transfers.empty());
  const std::vector<Injection> injections = faultplan::everyInjection(transfers);
  for (std::size_t i = 0; i < injections.size(); ++i) {
    if (!shard.takes(i)) continue;
    const Injection& injection = injections[i];
    const std::string what = faultplan::describe(injection, transfers);
    SCOPED_TRACE(what);
    diskrig::DiskRig rig;
    rig.load(volume);
    setUp(rig);
    Injector injector(injection);
    rig.device->setTransferHook(injector.hook());
    rig.journalFiles.setHook(faultplan::journalHook(injector));
    act(rig);
    rig.device->setTransferHook({});
    rig.journalFiles.setHook({});
    check(rig, what);
    if (testing::Test::HasFailure()) return;  // one broken case tells enough
  }
}

bool toolsPresent() {
  return fattools::available("mkfs.fat") && fattools::available("mtype") && fattools::available("fsck.fat");
}

class DiskMatrix : public testing::Test {
 protected:
  void SetUp() override {
    if (!toolsPresent()) GTEST_SKIP();
  }
};

// The operations of many transfers run on every volume of the rows; the FAT32 ones in shards.
class VolumeMatrix : public testing::TestWithParam<Volume> {
 protected:
  void SetUp() override {
    if (!toolsPresent()) GTEST_SKIP();
  }
};

std::vector<Volume> volumes(std::size_t fat32Shards) {
  std::vector<Volume> all = {floppyVolume};
  if (fat32Shards == 1) all.push_back(fat32Volume);
  else
    for (const Volume& shard : faultplan::inShards(fat32Volume, fat32Shards)) all.push_back(shard);
  return all;
}
std::string labelOf(const testing::TestParamInfo<Volume>& info) { return info.param.label; }

class ManyTransfers : public VolumeMatrix {};
class FewTransfers : public VolumeMatrix {};
INSTANTIATE_TEST_SUITE_P(Volumes, ManyTransfers, testing::ValuesIn(volumes(8)), labelOf);
INSTANTIATE_TEST_SUITE_P(Volumes, FewTransfers, testing::ValuesIn(volumes(1)), labelOf);

// BRIXEL's save: "eingelesen" only with a complete file of FAT copy 1 as it was; otherwise
// "konnte nicht eingelesen werden", status 1, and no file, or (the walk failing after the save)
// the complete one. The FAT copies stay equal and the volume stays clean either way.
TEST_P(ManyTransfers, BrixelSave) {
  const auto volume = volumeOf(GetParam(), false);
  const auto fatBefore = diskrig::fatCopy(volume, 0);
  BrixelRun run;
  std::vector<std::uint8_t> after;
  everyFault(
      volume, [](diskrig::DiskRig&) {}, [&](diskrig::DiskRig& rig) { run = runBrixel(rig); },
      [&](diskrig::DiskRig& rig, const std::string& what) {
        if (what == "no fault") {
          after = rig.bytes;
        } else if (rig.bytes == volume || rig.bytes == after) {
          // As before or as after the clean save: the tools have seen this volume already.
          EXPECT_EQ(run.status == 0, said(run, savedLine));
          if (rig.bytes == volume) {
            EXPECT_EQ(run.status, 1) << "saved, and no file";
          }
          return;
        }
        auto file = fileOnVolume(rig, "/TRAMBINA.FAT");
        if (run.status == 0) {
          EXPECT_TRUE(said(run, savedLine));
          ASSERT_TRUE(file.has_value());
          EXPECT_EQ(*file, fatBefore);
        } else {
          EXPECT_EQ(run.status, 1);
          EXPECT_TRUE(said(run, failedLine));
          EXPECT_FALSE(said(run, savedLine));
          if (file) {
            EXPECT_EQ(*file, fatBefore) << "a partial backup file was left";
          }
        }
        EXPECT_EQ(fattools::mtype(rig.image, "/KEEP.TXT").output, keepText);
        if (what == "no fault") {
          auto fsck = fattools::fsckCheck(rig.image);
          EXPECT_TRUE(fsck.ok()) << fsck.output;
        } else {
          EXPECT_TRUE(cleanButForLostClusters(rig.image));
        }
      },
      GetParam().shard);
}

// The write-back: status 0 only with the table in every copy and the file gone; status -1 with
// the table still in a complete backup file (or, the write-back having got through, in every
// copy).
TEST_P(ManyTransfers, FatWriteBack) {
  auto volume = volumeOf(GetParam(), false);
  std::vector<std::uint8_t> table;
  {
    diskrig::DiskRig rig;
    rig.load(volume);
    ASSERT_TRUE(rig.saveFat());
    table = *fileOnVolume(rig, "/TRAMBINA.FAT");
    volume = rig.bytes;
  }
  // KEEP.TXT's chain cleared in both copies: the damage the write-back repairs.
  const auto facts = diskrig::factsOf(volume);
  for (std::uint32_t k = 0; k < facts.fatCount; ++k)
    std::fill_n(volume.begin() + (facts.reservedSectors + k * facts.sectorsPerFat) * facts.bytesPerSector +
                    static_cast<std::ptrdiff_t>(GetParam().chainAt),
                GetParam().chainBytes, 0);
  std::int32_t status = 0;
  everyFault(
      volume, [](diskrig::DiskRig&) {},
      [&](diskrig::DiskRig& rig) {
        std::uint8_t a = 'A';
        status = 99;
        rig.disk->restoreFatFromBackup(a, status);
      },
      [&](diskrig::DiskRig& rig, const std::string&) {
        auto file = fileOnVolume(rig, "/TRAMBINA.FAT");
        const bool inEveryCopy = diskrig::fatCopy(rig.bytes, 0) == table && diskrig::fatCopy(rig.bytes, 1) == table;
        if (status == 0) {
          EXPECT_TRUE(inEveryCopy);
          EXPECT_FALSE(file.has_value());
          EXPECT_EQ(fattools::mtype(rig.image, "/KEEP.TXT").output, keepText);
          auto fsck = fattools::fsckCheck(rig.image);
          EXPECT_TRUE(fsck.ok()) << fsck.output;
        } else {
          EXPECT_EQ(status, -1);
          EXPECT_TRUE((file && *file == table) || inEveryCopy) << "the saved table is lost";
        }
      },
      GetParam().shard);
}

// The undelete: status 0 with the file back in every copy; status -1 with the entry still
// deleted and each FAT copy either as before or with the new chain.
TEST_P(FewTransfers, Undelete) {
  const auto volume = volumeOf(GetParam(), true);
  std::vector<std::uint8_t> restored;  // the volume after a clean undelete
  std::int32_t status = 0;
  disk::EntryLists lists(8);
  auto setUp = [&](diskrig::DiskRig& rig) {
    std::uint8_t a = 'A';
    disk::DirectoryTree tree(4);
    std::int32_t count = tree.capacity();
    rig.disk->openDriveAndScanTree(a, tree, count);
    count = lists.capacity();
    rig.disk->listDirectoryEntries(0, tree.sectors[0], count, lists);
    ASSERT_EQ(count, 1);
  };
  everyFault(
      volume, setUp,
      [&](diskrig::DiskRig& rig) {
        std::uint8_t g = 'G';
        status = 99;
        rig.disk->restoreDeletedEntry(g, lists.chunkSectors[0], lists.offsets[0], status);
      },
      [&](diskrig::DiskRig& rig, const std::string& what) {
        if (what == "no fault") restored = rig.bytes;
        auto file = fileOnVolume(rig, "/GONE.TXT");
        if (status == 0) {
          ASSERT_TRUE(file.has_value());
          EXPECT_EQ(*file, bytesOf(goneText));
          EXPECT_EQ(diskrig::fatCopy(rig.bytes, 0), diskrig::fatCopy(restored, 0));
          EXPECT_EQ(diskrig::fatCopy(rig.bytes, 1), diskrig::fatCopy(restored, 1));
          auto fsck = fattools::fsckCheck(rig.image);
          EXPECT_TRUE(fsck.ok()) << fsck.output;
        } else if (file) {
          // The directory write failed after it had reached the entry: the file is back whole.
          EXPECT_EQ(status, -1);
          EXPECT_EQ(*file, bytesOf(goneText));
          EXPECT_EQ(diskrig::fatCopy(rig.bytes, 0), diskrig::fatCopy(restored, 0));
          EXPECT_EQ(diskrig::fatCopy(rig.bytes, 1), diskrig::fatCopy(restored, 1));
        } else {
          EXPECT_EQ(status, -1);
          for (std::uint32_t k = 0; k < 2; ++k) {
            auto copy = diskrig::fatCopy(rig.bytes, k);
            EXPECT_TRUE(copy == diskrig::fatCopy(volume, k) || copy == diskrig::fatCopy(restored, k)) << "copy " << k;
          }
        }
        EXPECT_EQ(fattools::mtype(rig.image, "/KEEP.TXT").output, keepText);
      });
}

// A full volume: the backup file cannot get its clusters, so BRIXEL reports the drive, leaves
// no file and changes no FAT entry.
TEST_F(DiskMatrix, BrixelOnAFullVolume) {
  diskrig::DiskRig rig;
  rig.load(volumeOf(floppyVolume, false));
  std::int32_t handle = rig.files->create("A:\\FILL.BIN", platform::CreateMode::NewOnly).value;
  const std::vector<std::uint8_t> block(512, 'f');
  while (rig.files->write(handle, block).value == block.size()) {
  }
  ASSERT_EQ(rig.files->close(handle), platform::DosError::None);
  ASSERT_EQ(rig.files->freeSpace('A').value.freeClusters, 0u);
  const auto fatBefore = diskrig::fatCopy(rig.bytes, 0);
  BrixelRun run = runBrixel(rig);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(said(run, failedLine));
  EXPECT_FALSE(fileOnVolume(rig, "/TRAMBINA.FAT").has_value());
  EXPECT_EQ(diskrig::fatCopy(rig.bytes, 0), fatBefore);
  EXPECT_EQ(diskrig::fatCopy(rig.bytes, 1), fatBefore);
  auto fsck = fattools::fsckCheck(rig.image);
  EXPECT_TRUE(fsck.ok()) << fsck.output;
}

// BRIXEL's save through the journal, its journal's writes failing in turn too: "eingelesen" with
// the file in place and the journal committed, or the volume byte for byte as before.
TEST_P(ManyTransfers, BrixelSaveThroughTheJournal) {
  const auto volume = volumeOf(GetParam(), false);
  std::vector<std::uint8_t> after;
  BrixelRun run;
  everyFault(
      volume, [](diskrig::DiskRig& rig) { rig.useJournal(); }, [&](diskrig::DiskRig& rig) { run = runBrixel(rig); },
      [&](diskrig::DiskRig& rig, const std::string& what) {
        if (what == "no fault") after = rig.bytes;
        auto entries = rig.journal->entries(rig.drives->journalDevice(0)->journalIdentity().value_or(""));
        std::string error;
        auto newest = entries.empty() ? std::nullopt : rig.journal->read(entries.back().path, error);
        if (run.status == 0) {
          EXPECT_TRUE(said(run, savedLine));
          EXPECT_TRUE(rig.bytes == after);
          ASSERT_TRUE(newest);
          EXPECT_EQ(newest->state, platform::JournalState::Committed);
        } else {
          EXPECT_TRUE(said(run, failedLine));
          // The save may have been committed before the scan after it failed.
          EXPECT_TRUE(rig.bytes == volume || (rig.bytes == after && newest)) << "the volume is not as before";
          EXPECT_TRUE(!newest || newest->state == platform::JournalState::Committed);
        }
      },
      GetParam().shard);
}

}  // namespace
