// MELDON's row write-back with every transfer of it failing in turn (and every write short): the
// file holds the old row and the message line says "Fehler beim Schreiben", or it holds the new
// row and nothing was said; the rest of the table and the volume stay as they were.

#include <gtest/gtest.h>

#include <algorithm>

#include "journal/journal.h"
#include "storage/transaction.h"
#include "tests/fault_matrix/fault_plan.h"
#include "tests/support/meldon_rig.h"

namespace {

using faultplan::Injection;
using faultplan::Injector;
using meldontest::MeldonRig;

const std::string backupPath = "/TRAMBINA.FAT";
const std::string failedWrite = "                Fehler beim Schreiben in der Datei A:\\TRAMBINA.FAT";

// A 12-bit table of a floppy: entries 2, 3, 4 chained.
std::vector<std::uint8_t> table() {
  std::vector<std::uint8_t> t(4608, 0);
  t[0] = 0xF0, t[1] = 0xFF, t[2] = 0xFF;
  t[3] = 0x03, t[4] = 0x40, t[5] = 0x00;  // 2 -> 3, 3 -> 4
  t[6] = 0xFF, t[7] = 0x0F;               // 4 -> end
  return t;
}

struct Outcome {
  bool reported = false;
  std::vector<std::uint8_t> file;
  std::vector<std::uint8_t> volume;
  std::optional<platform::JournalState> journal;  // the newest journal's state, when journalled
};

// A floppy holding the backup file, made once with mkfs.fat and mtools.
const std::vector<std::uint8_t>& floppy() {
  static const std::vector<std::uint8_t> bytes = [] {
    MeldonRig rig;
    rig.format('A', 1440, {"-F", "12"});
    rig.putFile('A', backupPath, table());
    return fattools::readFile(rig.image('A'));
  }();
  return bytes;
}

// Types 9 over entry 2 and leaves the row with Down, the injector on the drive (and, when
// journalled, on the journal's files) meanwhile.
Outcome writeBack(Injector& injector, bool journalled = false) {
  MeldonRig rig;
  rig.images_['A'] = rig.dir / "A.img";
  fattools::writeFile(rig.image('A'), floppy());
  rig.load('A');
  platform::MemoryJournalFiles journalFiles;
  platform::JournalStore store(journalFiles, "/state/fatrescue/journals");
  if (journalled) rig.drives.useJournal(store);
  auto* device = journalled ? static_cast<platform::MemoryDevice*>(&rig.drives.journalDevice(0)->inner())
                            : static_cast<platform::MemoryDevice*>(rig.drives.device(0));
  Outcome out;
  rig.type("00009");
  rig.check([&] {
    device->setTransferHook(injector.hook());
    journalFiles.setHook(faultplan::journalHook(injector));
  });
  rig.type("{Down}");
  rig.check([&] {
    device->setTransferHook({});
    journalFiles.setHook({});
    out.reported = rig.row(2, 2, 79).substr(0, failedWrite.size()) == failedWrite;
    out.volume = rig.volumes['A'];
    if (!journalled) return;
    const auto entries = store.entries(rig.drives.journalDevice(0)->journalIdentity().value_or(""));
    std::string error;
    if (!entries.empty()) out.journal = store.read(entries.back().path, error)->state;
  });
  rig.type("{Esc}");
  EXPECT_EQ(rig.run(), 0);
  out.file = rig.fileOnImage('A', backupPath);
  if (!fattools::fsckCheck(rig.image('A')).ok()) ADD_FAILURE() << "fsck.fat -n finds faults";
  return out;
}

TEST(MeldonMatrix, RowWriteBack) {
  if (!fattools::available("mkfs.fat") || !fattools::available("mtype") || !fattools::available("fsck.fat"))
    GTEST_SKIP();
  auto changed = table();
  changed[3] = 0x09;  // entry 2 = 9
  Injector probe;
  Outcome clean = writeBack(probe);
  EXPECT_FALSE(clean.reported);
  EXPECT_EQ(clean.file, changed);
  ASSERT_TRUE(std::any_of(probe.seen.begin(), probe.seen.end(),
                          [](auto& t) { return t.kind == platform::TransferKind::Write; }));
  for (const Injection& injection : faultplan::everyInjection(probe.seen)) {
    SCOPED_TRACE(faultplan::describe(injection, probe.seen));
    Injector injector(injection);
    Outcome o = writeBack(injector);
    if (o.reported) {
      // A short write may have put part of the record in place; any other byte is the old one.
      for (std::size_t i = 0; i < o.file.size(); ++i)
        if (o.file[i] != table()[i]) {
          EXPECT_TRUE(i < 15 && o.file[i] == changed[i]) << "byte " << i;
        }
    } else {
      EXPECT_EQ(o.file, changed) << "a failed write went unreported";
    }
    if (testing::Test::HasFailure()) return;
  }
}

// Journalled: the row is in the file and its journal committed, or "Fehler beim Schreiben" and
// the volume byte for byte as before.
TEST(MeldonMatrix, RowWriteBackThroughTheJournal) {
  if (!fattools::available("mkfs.fat") || !fattools::available("mtype") || !fattools::available("fsck.fat"))
    GTEST_SKIP();
  auto changed = table();
  changed[3] = 0x09;
  Injector probe;
  const Outcome clean = writeBack(probe, true);
  EXPECT_FALSE(clean.reported);
  EXPECT_EQ(clean.file, changed);
  EXPECT_EQ(clean.journal, platform::JournalState::Committed);
  for (const Injection& injection : faultplan::everyInjection(probe.seen)) {
    SCOPED_TRACE(faultplan::describe(injection, probe.seen));
    Injector injector(injection);
    const Outcome o = writeBack(injector, true);
    if (o.reported) {
      EXPECT_TRUE(o.volume == floppy()) << "the volume is not as before";
      EXPECT_NE(o.journal, platform::JournalState::Pending);
    } else {
      EXPECT_EQ(o.file, changed);
      EXPECT_EQ(o.journal, platform::JournalState::Committed);
    }
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace
