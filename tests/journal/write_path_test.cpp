// What an operation puts on the volume, with and without the journal: only the sectors whose
// bytes change, and a flush before it reports success.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/disk_rig.h"
#include "tests/support/fat_tools.h"

namespace {

using platform::TransferKind;

struct Transfer {
  TransferKind kind;
  std::uint64_t offset;
  std::size_t length;
};

// Records every transfer of the rig's device; failFlush fails the flushes.
void record(diskrig::DiskRig& rig, std::vector<Transfer>& log, bool failFlush = false) {
  rig.device->setTransferHook([&log, failFlush](TransferKind kind, std::uint64_t offset, std::size_t length) {
    log.push_back({kind, offset, length});
    // The hook answers 0 only to fail a flush, so a transfer that passes answers at least 1, even
    // when its length is 0.
    return kind == TransferKind::Flush && failFlush ? std::size_t{0} : std::max<std::size_t>(length, 1);
  });
}

// A write clears the flushed mark, so write, flush, write gives false. A log with no write at all
// gives false too.
bool flushedAfterLastWrite(const std::vector<Transfer>& log) {
  bool written = false, flushed = false;
  for (const Transfer& t : log) {
    if (t.kind == TransferKind::Write) written = true, flushed = false;
    if (t.kind == TransferKind::Flush) flushed = true;
  }
  return written && flushed;
}

// At 4096 bytes a cluster, 6000 bytes take two clusters, so the undelete has a chain to rebuild
// and not just a single FAT entry.
const std::string planText(6000, 'p');

// A floppy of 4 KB clusters (8 sectors) with WORK/PLAN.TXT deleted: its directory is one cluster.
void loadFloppy(diskrig::DiskRig& rig, bool journal) {
  ASSERT_TRUE(rig.format(1440, {"-F", "12", "-s", "8"}).ok());
  ASSERT_TRUE(fattools::mmd(rig.image, "/WORK").ok());
  ASSERT_TRUE(fattools::putFile(rig.image, "/WORK/PLAN.TXT", planText).ok());
  ASSERT_TRUE(fattools::mdel(rig.image, "/WORK/PLAN.TXT").ok());
  rig.load();
  if (journal) rig.useJournal();
}

std::int32_t undeletePlan(diskrig::DiskRig& rig) {
  diskrig::ScannedDrive scanned(rig);
  // Deletion overwrites the first byte of the name in the entry, so the file is looked up with ?
  // there and the P is handed in.
  return scanned.restore("A:\\WORK", "?LAN.TXT", 'P');
}

// The parameter says whether the rig is journalled; each test passes it to loadFloppy and expects
// the same results either way.
class WritePath : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!fattools::available("mkfs.fat") || !fattools::available("mtype")) GTEST_SKIP() << "tools missing";
  }
};

TEST_P(WritePath, AnUndeleteWritesOnlyTheSectorsItChangesAndFlushesThem) {
  diskrig::DiskRig rig;
  loadFloppy(rig, GetParam());
  const std::vector<std::uint8_t> before = rig.bytes;
  std::vector<Transfer> log;
  record(rig, log);
  ASSERT_EQ(undeletePlan(rig), 0);
  rig.device->setTransferHook({});
  std::size_t sectorsWritten = 0;
  for (const Transfer& t : log) {
    if (t.kind != TransferKind::Write) continue;
    // Steps through a transfer sector by sector: 1024 bytes at offset 512 are checked as sectors 1
    // and 2, so one unchanged sector inside a longer write still fails.
    for (std::uint64_t at = t.offset; at < t.offset + t.length; at += 512, ++sectorsWritten)
      EXPECT_FALSE(std::equal(before.begin() + at, before.begin() + at + 512, rig.bytes.begin() + at))
          << "sector " << at / 512 << " written unchanged";
  }
  // The entry's sector and the chain's FAT sector in each of the two copies.
  EXPECT_EQ(sectorsWritten, 3u);
  EXPECT_TRUE(flushedAfterLastWrite(log));
  rig.disk->closeDrive();
  auto check = rig.fsck();
  EXPECT_TRUE(check.ok()) << check.output;
  EXPECT_EQ(fattools::mtype(rig.image, "/WORK/PLAN.TXT").output, planText);
}

TEST_P(WritePath, ASaveIsFlushedBeforeItSucceedsAndFailsWhenTheFlushFails) {
  for (bool failFlush : {false, true}) {
    SCOPED_TRACE(failFlush ? "flush fails" : "flush succeeds");
    diskrig::DiskRig rig;
    loadFloppy(rig, GetParam());
    std::vector<Transfer> log;
    record(rig, log, failFlush);
    EXPECT_EQ(rig.saveFat(), !failFlush);
    rig.device->setTransferHook({});
    // The hook logs a flush before failing it, so the log cannot tell a failed flush from a good
    // one; the order is checked only where flushes succeed.
    if (!failFlush) {
      EXPECT_TRUE(flushedAfterLastWrite(log));
    }
    rig.disk->closeDrive();
    // The volume must be consistent after the failed save as well, with or without the journal.
    auto check = rig.fsck();
    EXPECT_TRUE(check.ok()) << check.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, WritePath, testing::Bool(),
                         [](const auto& info) { return info.param ? "Journalled" : "WithoutJournal"; });

}  // namespace
