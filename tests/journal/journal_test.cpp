// The undo journal: its file format, the transaction over the drive table (nothing reaches a
// volume before commit, a failed commit leaves the volume as it was), the rollback of an
// unfinished operation and the undo of the last ones.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>

#include "storage/block_device.h"
#include "storage/drives.h"
#include "journal/journal.h"
#include "journal/journal_files.h"
#include "storage/transaction.h"

namespace {

using platform::Journal;
using platform::JournalKind;
using platform::JournalState;
using platform::Transaction;

constexpr const char* root = "/state/fatrescue/journals";

// A 64 KB volume of counting bytes on drive A, journalled into memory.
struct Rig {
  Rig() : bytes(65536) {
    std::iota(bytes.begin(), bytes.end(), 0);
    device = std::make_unique<platform::MemoryDevice>(bytes);
    remap();
  }
  // A new drive table on the same bytes and journal files: a restart.
  void remap() {
    drives = std::make_unique<platform::Drives>();
    drives->mapVolume('A', *device);
    drives->useJournal(store);
  }
  bool write(std::uint64_t offset, std::size_t length, std::uint8_t value) {
    std::vector<std::uint8_t> data(length, value);
    return drives->device(0)->write(offset, data);
  }
  std::vector<platform::JournalEntry> journals() { return store.entries(drives->journalDevice(0)->journalIdentity().value()); }
  Journal journal(std::size_t k) {
    std::string error;
    auto j = store.read(journals().at(k).path, error);
    EXPECT_TRUE(j) << error;
    return j.value_or(Journal{});
  }

  std::vector<std::uint8_t> bytes;
  std::unique_ptr<platform::MemoryDevice> device;
  platform::MemoryJournalFiles files;
  platform::JournalStore store{files, root};
  std::unique_ptr<platform::Drives> drives;
};

// The journal folder carries the volume's serial number and its layout, so that a volume
// formatted anew at the same place never takes the old one's journals; FAT32 keeps the serial
// number 28 bytes further on.
TEST(JournalIdentity, EndsWithTheSerialNumberOfFat16AndFat32BootSectors) {
  struct Case { const char* name; std::uint16_t sectorsPerFat; std::size_t signatureAt; };
  for (const Case& k : {Case{"FAT16", 32, 38}, Case{"FAT32", 0, 66}}) {
    SCOPED_TRACE(k.name);
    std::vector<std::uint8_t> bytes(65536, 0);
    bytes[22] = static_cast<std::uint8_t>(k.sectorsPerFat);
    bytes[k.signatureAt] = 0x29;
    const std::uint8_t serial[] = {0x78, 0x56, 0x34, 0x12};
    std::copy(std::begin(serial), std::end(serial), bytes.begin() + static_cast<std::ptrdiff_t>(k.signatureAt + 1));
    platform::MemoryDevice device(bytes);
    platform::MemoryJournalFiles files;
    platform::JournalStore store{files, root};
    platform::Drives drives;
    drives.mapVolume('A', device);
    drives.useJournal(store);
    const std::string identity = drives.journalDevice(0)->journalIdentity().value();
    EXPECT_NE(identity.find("-12345678-"), std::string::npos) << identity;
  }
}

TEST(JournalFormat, ARoundTripKeepsEveryFieldAndTheStateByteMayChangeAlone) {
  const std::string check = "123456789";  // the CRC-32 check value of the zlib polynomial
  EXPECT_EQ(platform::crc32({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xCBF43926u);
  Journal j;
  j.kind = JournalKind::Undo;
  j.volumeSize = 4096;
  j.identity = "a.img-1234abcd-0000-0000";
  j.units = {{0, std::vector<std::uint8_t>(512, 1), 7}, {3584, std::vector<std::uint8_t>(512, 2), 9}};
  auto bytes = platform::encodeJournal(j);
  std::string error;
  auto back = platform::decodeJournal(bytes, error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->kind, JournalKind::Undo);
  EXPECT_EQ(back->state, JournalState::Pending);
  EXPECT_EQ(back->identity, j.identity);
  ASSERT_EQ(back->units.size(), 2u);
  EXPECT_EQ(back->units[1].offset, 3584u);
  EXPECT_EQ(back->units[1].old, j.units[1].old);
  EXPECT_EQ(back->units[1].newCrc, 9u);
  bytes[platform::journalStateOffset] = static_cast<std::uint8_t>(JournalState::Committed);
  back = platform::decodeJournal(bytes, error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->state, JournalState::Committed);
}

// Every byte but the state byte is checked, and a journal whose checksum was made to fit is
// still refused when its fields make no sense.
TEST(JournalFormat, DamagedAndHostileJournalsAreRefused) {
  Journal j;
  j.volumeSize = 4096;
  j.identity = "v";
  j.units = {{512, std::vector<std::uint8_t>(512, 1), 0}, {1024, std::vector<std::uint8_t>(512, 2), 0}};
  const auto good = platform::encodeJournal(j);
  std::string error;
  for (std::size_t at = 0; at < good.size(); at += 97) {
    if (at == platform::journalStateOffset) continue;
    auto bad = good;
    bad[at] ^= 0x40;
    EXPECT_FALSE(platform::decodeJournal(bad, error)) << "byte " << at;
  }
  EXPECT_FALSE(platform::decodeJournal(std::span(good).first(good.size() - 1), error));

  struct Case {
    const char* name;
    std::function<void(Journal&)> change;
  };
  const Case cases[] = {
      {"unit outside the volume", [](Journal& h) { h.units[1].offset = 4096; }},
      {"units out of order", [](Journal& h) { std::swap(h.units[0], h.units[1]); }},
      {"unaligned unit", [](Journal& h) { h.units[0].offset = 100; }},
      {"identity with a slash", [](Journal& h) { h.identity = "../x"; }},
      {"empty unit", [](Journal& h) { h.units[0].old.clear(); }},
  };
  for (const Case& c : cases) {
    Journal hostile = j;
    c.change(hostile);
    EXPECT_FALSE(platform::decodeJournal(platform::encodeJournal(hostile), error)) << c.name;
  }
  // A count that promises more units than the bytes hold is refused before anything is made.
  auto bytes = platform::encodeJournal(j);
  bytes[16] = 0xFF;
  bytes[17] = 0xFF;
  bytes[18] = 0xFF;
  EXPECT_FALSE(platform::decodeJournal(bytes, error));
}

TEST(JournalRoot, StateHomeThenHomeElseNone) {
  EXPECT_EQ(platform::journalRoot("/s", "/h"), "/s/fatrescue/journals");
  EXPECT_EQ(platform::journalRoot("relative", "/h/"), "/h/.local/state/fatrescue/journals");
  EXPECT_EQ(platform::journalRoot(nullptr, nullptr), "");
}

TEST(Transaction, NothingReachesTheVolumeBeforeCommitAndReadsSeeTheWrites) {
  Rig rig;
  const auto before = rig.bytes;
  Transaction t(*rig.drives);
  ASSERT_TRUE(rig.write(1000, 100, 0xAA));  // inside units 1 and 2, partly
  std::vector<std::uint8_t> seen(200);
  ASSERT_TRUE(rig.drives->device(0)->read(950, seen));
  EXPECT_EQ(seen[49], before[999]);
  EXPECT_EQ(seen[50], 0xAA);
  EXPECT_EQ(seen[149], 0xAA);
  EXPECT_EQ(seen[150], before[1100]);
  EXPECT_EQ(rig.bytes, before);
  ASSERT_TRUE(t.commit()) << t.error();
  EXPECT_EQ(rig.bytes[1000], 0xAA);
  EXPECT_EQ(rig.bytes[999], before[999]);
  ASSERT_EQ(rig.journals().size(), 1u);
  const Journal j = rig.journal(0);
  EXPECT_EQ(j.state, JournalState::Committed);
  ASSERT_EQ(j.units.size(), 2u);
  EXPECT_EQ(j.units[0].offset, 512u);
  EXPECT_EQ(j.units[0].old, std::vector<std::uint8_t>(before.begin() + 512, before.begin() + 1024));
}

// Without commit, and when an inner transaction gives up, nothing is written and the listeners
// hear a disk reset (their caches held the writes).
TEST(Transaction, AnAbandonedOrInnerFailedTransactionWritesNothing) {
  Rig rig;
  const auto before = rig.bytes;
  int resets = 0;
  rig.drives->addListener([&](const platform::DriveEvent& e) { resets += e.kind == platform::DriveEventKind::DiskReset; });
  {
    Transaction t(*rig.drives);
    rig.write(0, 10, 1);
  }
  EXPECT_EQ(resets, 1);
  {
    Transaction outer(*rig.drives);
    rig.write(0, 10, 1);
    { Transaction inner(*rig.drives); }
    EXPECT_FALSE(outer.commit());
  }
  EXPECT_EQ(rig.bytes, before);
  EXPECT_TRUE(rig.journals().empty());
  // A nested commit leaves the writes to the outer one.
  Transaction outer(*rig.drives);
  {
    Transaction inner(*rig.drives);
    rig.write(0, 10, 1);
    EXPECT_TRUE(inner.commit());
  }
  EXPECT_EQ(rig.bytes, before);
  EXPECT_TRUE(outer.commit());
  EXPECT_EQ(rig.bytes[0], 1);
}

// A failure at each step of the commit: the journal's writes, each volume write, the flush,
// the commit mark. The volume is as before and no journal is left.
TEST(Transaction, AFailedCommitLeavesTheVolumeAsBefore) {
  struct Case {
    const char* name;
    int failVolumeWrite;  // the nth write of the commit (from 1), 0: none
    bool failFlush;
    platform::JournalStep failJournalStep;
    int failJournalCall;  // the nth journal step of that kind (from 1), 0: none
  };
  const Case cases[] = {
      {"journal write", 0, false, platform::JournalStep::Write, 1},
      {"journal sync", 0, false, platform::JournalStep::Sync, 1},
      {"first volume write", 1, false, platform::JournalStep::Write, 0},
      {"second volume write", 2, false, platform::JournalStep::Write, 0},
      {"volume flush", 0, true, platform::JournalStep::Write, 0},
      {"commit mark", 0, false, platform::JournalStep::Write, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const auto before = rig.bytes;
    Transaction t(*rig.drives);
    rig.write(0, 10, 1);
    rig.write(4096, 10, 2);
    int volumeWrites = 0, journalCalls = 0, flushes = 0;
    rig.device->setTransferHook([&](platform::TransferKind kind, std::uint64_t, std::size_t n) -> std::size_t {
      if (kind == platform::TransferKind::Flush) return c.failFlush && ++flushes == 1 ? 0 : 1;
      if (kind == platform::TransferKind::Write && ++volumeWrites == c.failVolumeWrite) return 0;
      return n;
    });
    rig.files.setHook([&](platform::JournalStep step, const std::string&, std::size_t) {
      return !(step == c.failJournalStep && ++journalCalls == c.failJournalCall);
    });
    EXPECT_FALSE(t.commit());
    EXPECT_FALSE(t.error().empty());
    rig.device->setTransferHook({});
    rig.files.setHook({});
    EXPECT_EQ(rig.bytes, before);
    EXPECT_TRUE(rig.journals().empty());
    EXPECT_EQ(rig.drives->journalFailures().size(), 1u);
  }
}

TEST(Transaction, WithoutAHomeNothingIsWrittenAndTheReasonSaysSo) {
  std::vector<std::uint8_t> bytes(4096, 0);
  platform::MemoryDevice device(bytes);
  platform::MemoryJournalFiles files;
  platform::JournalStore store(files, "");
  platform::Drives drives;
  drives.mapVolume('A', device);
  drives.useJournal(store);
  Transaction t(drives);
  const std::uint8_t one = 1;
  ASSERT_TRUE(drives.device(0)->write(0, std::span(&one, 1)));
  EXPECT_FALSE(t.commit());
  EXPECT_NE(t.error().find("no home folder"), std::string::npos) << t.error();
  EXPECT_EQ(bytes[0], 0);
}

// A write-back that fails itself leaves the journal pending and the volume closed to writes;
// the next start rolls back.
TEST(Transaction, AFailedRollbackIsFinishedAtTheNextStart) {
  Rig rig;
  const auto before = rig.bytes;
  {
    Transaction t(*rig.drives);
    rig.write(0, 10, 1);
    rig.write(4096, 10, 2);
    int writes = 0;
    rig.device->setTransferHook([&](platform::TransferKind kind, std::uint64_t, std::size_t n) -> std::size_t {
      return kind == platform::TransferKind::Write && ++writes >= 2 ? 0 : n == 0 ? 1 : n;
    });
    EXPECT_FALSE(t.commit());
  }
  rig.device->setTransferHook({});
  EXPECT_NE(rig.bytes, before);
  EXPECT_FALSE(rig.write(0, 1, 3));
  ASSERT_EQ(rig.journals().size(), 1u);
  EXPECT_EQ(rig.journal(0).state, JournalState::Pending);

  rig.remap();
  const auto report = platform::rollBackUnfinished(*rig.drives);
  EXPECT_TRUE(report.ok);
  ASSERT_EQ(report.lines.size(), 1u);
  EXPECT_NE(report.lines[0].find("drive A: an unfinished operation was rolled back"), std::string::npos);
  EXPECT_EQ(rig.bytes, before);
  EXPECT_TRUE(rig.journals().empty());
}

// An operation cut off after its first sector: the rollback restores it. Had another program
// written since (a sector holding neither the old nor the new contents), the rollback would
// destroy that work: it refuses, names the sectors and the way on, until --undo --force.
TEST(Transaction, TheRollbackAtStartRefusesAVolumeChangedSince) {
  for (const bool changedSince : {false, true}) {
    SCOPED_TRACE(changedSince ? "changed since" : "cut off");
    Rig rig;
    const auto before = rig.bytes;
    const std::vector<std::uint8_t> after(512, 0x5A);
    Journal j;
    j.volumeSize = rig.bytes.size();
    j.identity = rig.drives->journalDevice(0)->journalIdentity().value();
    for (std::uint64_t offset : {512u, 1024u})
      j.units.push_back({offset, {before.begin() + offset, before.begin() + offset + 512}, platform::crc32(after)});
    std::string error;
    const std::string path = rig.store.add(j, error);
    ASSERT_FALSE(path.empty()) << error;
    std::copy(after.begin(), after.end(), rig.bytes.begin() + 512);  // the one write that was made
    if (changedSince) rig.bytes[1024 + 7] ^= 0xFF;
    const auto found = rig.bytes;
    auto report = platform::rollBackUnfinished(*rig.drives);
    ASSERT_EQ(report.lines.size(), 1u);
    if (!changedSince) {
      EXPECT_TRUE(report.ok) << report.lines[0];
      EXPECT_EQ(rig.bytes, before);
      continue;
    }
    EXPECT_FALSE(report.ok);
    EXPECT_NE(report.lines[0].find("(sectors 2)"), std::string::npos) << report.lines[0];
    EXPECT_NE(report.lines[0].find("--undo --force"), std::string::npos) << report.lines[0];
    EXPECT_EQ(rig.bytes, found);
    EXPECT_EQ(rig.files.files.count(path), 1u);
    report = platform::rollBackUnfinished(*rig.drives, true);
    EXPECT_TRUE(report.ok) << report.lines.at(0);
    EXPECT_EQ(rig.bytes, before);
    EXPECT_EQ(rig.files.files.count(path), 0u);
  }
}

TEST(Transaction, AReadOnlyDriveOrADamagedJournalIsRefusedAtStartAndNothingIsWritten) {
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "read-only");
    Rig rig;
    const auto before = rig.bytes;
    Journal j;
    j.volumeSize = rig.bytes.size();
    j.identity = rig.drives->journalDevice(0)->journalIdentity().value();
    j.units = {{0, std::vector<std::uint8_t>(512, 0xEE), 0}};
    std::string error;
    const std::string path = rig.store.add(j, error);
    ASSERT_FALSE(path.empty()) << error;
    if (damaged) rig.files.files[path][40] ^= 1;
    platform::MemoryDevice readOnly(rig.bytes, damaged);
    platform::Drives drives;
    drives.mapVolume('A', readOnly);
    drives.useJournal(rig.store);
    const auto report = platform::rollBackUnfinished(drives);
    EXPECT_FALSE(report.ok);
    ASSERT_EQ(report.lines.size(), 1u);
    EXPECT_NE(report.lines[0].find(path), std::string::npos) << report.lines[0];
    EXPECT_EQ(rig.bytes, before);
    EXPECT_EQ(rig.files.files.count(path), 1u);
  }
}

TEST(Undo, StepsBackOneOperationAtATimeAndKeepsTheTenNewest) {
  Rig rig;
  std::vector<std::vector<std::uint8_t>> states{rig.bytes};
  for (int k = 1; k <= 12; ++k) {
    Transaction t(*rig.drives);
    rig.write(512 * static_cast<std::uint64_t>(k), 3, static_cast<std::uint8_t>(k));
    ASSERT_TRUE(t.commit());
    states.push_back(rig.bytes);
  }
  EXPECT_EQ(rig.journals().size(), 10u);
  for (int k = 12; k >= 3; --k) {
    const auto report = platform::undoLastOperation(*rig.drives);
    ASSERT_TRUE(report.ok) << report.lines.at(0);
    EXPECT_EQ(rig.bytes, states[static_cast<std::size_t>(k - 1)]) << "undo of operation " << k;
  }
  const auto report = platform::undoLastOperation(*rig.drives);
  EXPECT_EQ(report.lines, std::vector<std::string>{"drive A: nothing to undo"});
  EXPECT_EQ(rig.bytes, states[2]);
}

TEST(Undo, AVolumeChangedSinceIsRefusedNamingTheSectors) {
  Rig rig;
  {
    Transaction t(*rig.drives);
    rig.write(1024, 1, 7);
    rig.write(3072, 1, 7);
    ASSERT_TRUE(t.commit());
  }
  rig.bytes[3072 + 5] ^= 1;  // an outside change
  const auto changed = rig.bytes;
  const auto report = platform::undoLastOperation(*rig.drives);
  EXPECT_FALSE(report.ok);
  ASSERT_EQ(report.lines.size(), 1u);
  EXPECT_NE(report.lines[0].find("changed since"), std::string::npos) << report.lines[0];
  EXPECT_NE(report.lines[0].find("(sectors 6)"), std::string::npos) << report.lines[0];
  EXPECT_EQ(rig.bytes, changed);
}

// The undo is a transaction of its own: when its writes fail the volume stays as the operation
// left it, and the operation can still be undone.
TEST(Undo, AFailedUndoChangesNothingAndCanBeRepeated) {
  Rig rig;
  const auto before = rig.bytes;
  {
    Transaction t(*rig.drives);
    rig.write(0, 600, 7);
    ASSERT_TRUE(t.commit());
  }
  const auto after = rig.bytes;
  int writes = 0;
  rig.device->setTransferHook([&](platform::TransferKind kind, std::uint64_t, std::size_t n) -> std::size_t {
    return kind == platform::TransferKind::Write && ++writes == 1 ? 0 : n == 0 ? 1 : n;
  });
  EXPECT_FALSE(platform::undoLastOperation(*rig.drives).ok);
  rig.device->setTransferHook({});
  EXPECT_EQ(rig.bytes, after);
  EXPECT_TRUE(platform::undoLastOperation(*rig.drives).ok);
  EXPECT_EQ(rig.bytes, before);
  EXPECT_TRUE(rig.journals().empty());
}

// The operation's note is kept with its journal; an undone operation's note is no longer among
// the volume's standing ones, and a version 1 journal (no note) is still read.
TEST(JournalNote, KeptWithTheOperationAndGoneOnceUndone) {
  Rig rig;
  for (std::uint8_t k = 1; k <= 3; ++k) {
    Transaction t(*rig.drives);
    t.setNote({k, 0xAB});
    rig.write(512 * k, 1, k);
    ASSERT_TRUE(t.commit());
  }
  const std::string identity = rig.drives->journalDevice(0)->journalIdentity().value();
  using Notes = std::vector<std::vector<std::uint8_t>>;
  EXPECT_EQ(rig.store.committedNotes(identity), (Notes{{1, 0xAB}, {2, 0xAB}, {3, 0xAB}}));
  ASSERT_TRUE(platform::undoLastOperation(*rig.drives).ok);
  EXPECT_EQ(rig.store.committedNotes(identity), (Notes{{1, 0xAB}, {2, 0xAB}}));

  // The kept journals as older versions wrote them, still read: version 2 without the head's
  // own checksum, version 1 without the note as well; the file checksum made anew.
  for (const std::uint8_t version : {1, 2}) {
    SCOPED_TRACE(version);
    Journal old = rig.journal(0);
    if (version == 1) old.note.clear();
    auto bytes = platform::encodeJournal(old);
    bytes[8] = version;
    const auto noteAt = static_cast<std::ptrdiff_t>(32 + old.identity.size());
    const auto headCrcAt = noteAt + 4 + static_cast<std::ptrdiff_t>(old.note.size());
    bytes.erase(bytes.begin() + headCrcAt, bytes.begin() + headCrcAt + 4);
    if (version == 1) bytes.erase(bytes.begin() + noteAt, bytes.begin() + noteAt + 4);
    bytes.resize(bytes.size() - 4);
    auto body = bytes;
    body[platform::journalStateOffset] = 0;
    const std::uint32_t crc = platform::crc32(body);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    std::string error;
    const auto decoded = platform::decodeJournal(bytes, error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->note, old.note);
    EXPECT_EQ(decoded->units.size(), old.units.size());
    rig.files.files[rig.journals().at(0).path] = bytes;
    EXPECT_EQ(rig.store.committedNotes(identity), (Notes{old.note, {2, 0xAB}}));
  }
}

// The notes come from the journals' heads, which carry a checksum of their own: a damaged note
// is never taken, whatever the units after it hold.
TEST(JournalNote, ADamagedHeadIsNotTaken) {
  Rig rig;
  for (std::uint8_t k = 1; k <= 2; ++k) {
    Transaction t(*rig.drives);
    t.setNote({k, 0xAB});
    rig.write(512 * k, 1, k);
    ASSERT_TRUE(t.commit());
  }
  const std::string identity = rig.drives->journalDevice(0)->journalIdentity().value();
  const std::string first = rig.journals().at(0).path;
  const std::size_t noteAt = 32 + identity.size() + 4;
  rig.files.files[first][noteAt] ^= 0x10;
  using Notes = std::vector<std::vector<std::uint8_t>>;
  EXPECT_EQ(rig.store.committedNotes(identity), (Notes{{2, 0xAB}}));
  std::string error;
  EXPECT_FALSE(rig.store.read(first, error));
}

// An undo cut off once it was committed (a signal, SIGKILL or a failed unlink before the undone
// operation's journal was removed) still counts: the next undo goes on to the older operation.
TEST(Undo, AnUndoCutOffAfterItsCommitLetsTheNextUndoGoOn) {
  Rig rig;
  std::vector<std::vector<std::uint8_t>> states{rig.bytes};
  for (std::uint8_t k = 1; k <= 2; ++k) {
    Transaction t(*rig.drives);
    rig.write(512 * k, 1, k);
    ASSERT_TRUE(t.commit());
    states.push_back(rig.bytes);
  }
  // Every removal fails: the undo's journal and the undone operation's stay behind.
  rig.files.setHook([](platform::JournalStep step, const std::string&, std::size_t) {
    return step != platform::JournalStep::Remove;
  });
  ASSERT_TRUE(platform::undoLastOperation(*rig.drives).ok);
  EXPECT_EQ(rig.bytes, states[1]);
  rig.files.setHook({});
  rig.remap();
  ASSERT_TRUE(platform::rollBackUnfinished(*rig.drives).ok);
  const auto report = platform::undoLastOperation(*rig.drives);
  ASSERT_TRUE(report.ok) << report.lines.at(0);
  EXPECT_EQ(rig.bytes, states[0]);
  EXPECT_TRUE(rig.journals().empty());
}

// A volume's journals are found by what it is: under a hard link and after a rename the same,
// for a copy, another partition or another place in the file not.
TEST(VolumeIdentity, FollowsTheFileNotItsPath) {
  char folder[] = "/tmp/identity-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string dir = folder;
  { std::ofstream(dir + "/hd.img") << "x"; }
  const std::string first = platform::volumeIdentity(dir + "/hd.img", 0, 0, 'C');
  ASSERT_EQ(::link((dir + "/hd.img").c_str(), (dir + "/linked.img").c_str()), 0);
  EXPECT_EQ(platform::volumeIdentity(dir + "/linked.img", 0, 0, 'C'), first);
  ASSERT_EQ(::rename((dir + "/hd.img").c_str(), (dir + "/moved.img").c_str()), 0);
  EXPECT_EQ(platform::volumeIdentity(dir + "/moved.img", 0, 0, 'D'), first);
  EXPECT_EQ(platform::volumeIdentity(dir + "/./moved.img", 0, 0, 'C'), first);
  { std::ofstream(dir + "/hd.img") << "x"; }  // a new file under the old name
  EXPECT_NE(platform::volumeIdentity(dir + "/hd.img", 0, 0, 'C'), first);
  EXPECT_NE(platform::volumeIdentity(dir + "/moved.img", 32256, 2, 'C'), first);
  EXPECT_TRUE(platform::volumeIdentity(dir + "/moved.img", 32256, 2, 'C').starts_with("volume-p2-"));
  EXPECT_EQ(platform::volumeIdentity("", 0, 0, 'B'), "memory-B");
  std::filesystem::remove_all(dir);
}

}  // namespace
