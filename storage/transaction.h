#pragma once
// One operation's writes to the volumes as one transaction: nothing reaches a volume before the
// old contents of every unit it changes are in an undo journal outside the volume.
//
//   platform::Transaction t(drives);
//   ... absolute writes and file services on drives ...
//   if (!t.commit()) ... show the failure; t.error() says why ...
//
// While a transaction is open, each journalled volume (Drives::useJournal) keeps the writes in
// memory (whole units of 512 bytes) and its reads see them. commit(), per volume written:
//   1. the journal (old contents, checksums of the new ones) written and synced, state pending;
//   2. the new contents written to the volume, the volume flushed;
//   3. the journal marked committed and synced; the ten newest committed ones are kept.
// When step 2 or 3 fails, the old contents are written back and the journal removed: the volume
// is as before and commit returns false. When step 1 fails, nothing is written. A write-back that
// fails itself leaves the journal pending, for the next start to roll back, and the volume takes
// no more writes in this run.
//
// Before step 1, the units the suite read of the reserved sectors, the FATs and the root, and
// those the transaction changes, are read again: when another program changed one since, nothing
// is written and the commit fails (the drive is to be read again).
//
// Transactions nest: an inner one joins the outer one (its commit only says yes); ending one
// without commit throws every write of the outer one away. Ending the outermost one without
// commit discards the writes and tells the drive table's listeners to drop their caches.
// Without useJournal (--no-journal) writes go straight through, as without a transaction, and
// the outermost commit flushes every writable volume: false when a flush fails.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/block_device.h"
#include "journal/journal.h"

namespace platform {

class Drives;

// The volume as the suite sees it: pass-through outside a transaction, an overlay inside one.
class JournalDevice : public BlockDevice {
 public:
  // identity names the image or device and the volume's place in it (see volumeIdentity).
  JournalDevice(BlockDevice& inner, std::string identity) : inner_(inner), identity_(std::move(identity)) {}

  std::uint64_t size() const override { return inner_.size(); }
  bool writable() const override { return inner_.writable() && !broken_; }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) override;
  bool write(std::uint64_t offset, std::span<const std::uint8_t> in) override;
  bool flush() override { return active_ || inner_.flush(); }

  BlockDevice& inner() { return inner_; }
  // The folder name of this volume's journals: the identity, the serial number in sector 0 and a
  // hash of the boot sector's layout fields;
  // nullopt while sector 0 cannot be read (no journal can then be written or looked for).
  std::optional<std::string> journalIdentity();
  bool dirty() const { return !units_.empty(); }
  // True when the last commit was refused because another program had changed sectors the
  // suite had read (the FAT, the root, the directories written): the drive must be read again.
  bool changedOutside() const { return changedOutside_; }
  // The record the next journal of this volume carries (Transaction::setNote).
  void setNote(std::vector<std::uint8_t> note) { note_ = std::move(note); }
  bool broken() const { return broken_; }

  // ---- the steps of Drives' commit ----
  void begin();
  void discard();
  bool writeJournal(JournalStore& store, JournalKind kind, std::string& error);
  bool apply(std::string& error);
  bool markCommitted(JournalStore& store, std::string& error);
  // Old contents back, volume flushed, journal removed; false (journal kept) when that fails.
  bool rollBack(JournalStore& store);

 private:
  // Both contents in the map's node: a FAT copy written at once is thousands of units, and a
  // heap block of its own for each would cost more than the copying.
  struct Unit {
    std::array<std::uint8_t, journalUnit> oldBytes;
    std::array<std::uint8_t, journalUnit> nowBytes;
    std::uint32_t length = journalUnit;  // less for a last unit that the volume cuts short
    std::span<const std::uint8_t> old() const { return std::span(oldBytes).first(length); }
    std::span<const std::uint8_t> now() const { return std::span(nowBytes).first(length); }
    std::span<std::uint8_t> now() { return std::span(nowBytes).first(length); }
    bool changed() const { return !std::equal(oldBytes.begin(), oldBytes.begin() + length, nowBytes.begin()); }
  };
  // A unit holding old as both its old and its new contents.
  static Unit unitOf(std::span<const std::uint8_t> old);
  Unit* unitAt(std::uint64_t index);
  // What the suite last read of each unit, to find another program's writes before a commit.
  void noteRead(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  std::uint64_t systemUnits();
  bool unchangedOutside(std::string& error);
  // The changed units' new (or old) contents to the volume; false when a write failed.
  bool writeUnits(bool newContents);

  BlockDevice& inner_;
  std::string identity_;
  std::optional<std::string> journalIdentity_;
  bool active_ = false;
  bool broken_ = false;
  // The units come and go together (a transaction's end drops them all): one arena for their
  // nodes, not one heap block each.
  std::pmr::monotonic_buffer_resource unitArena_;
  std::pmr::map<std::uint64_t, Unit> units_{&unitArena_};  // by unit index
  std::string journalPath_;
  JournalKind kind_ = JournalKind::Operation;
  std::vector<std::uint8_t> note_;
  std::unordered_map<std::uint64_t, std::uint32_t> seen_;  // unit index -> checksum as last read
  std::size_t seenData_ = 0;                               // of them, units past the system area
  std::optional<std::uint64_t> systemUnits_;
  bool changedOutside_ = false;
};

// "volume-p2-0123456789abcdef": the partition and a hash of what the image or device is (device
// and inode of a file, the device number of a block device) and the volume's offset; the path's
// hash when it cannot be looked at. "memory-A" for a device without a path.
std::string volumeIdentity(const std::string& path, std::uint64_t offset, int partition, char letter);

class Transaction {
 public:
  explicit Transaction(Drives& drives, JournalKind kind = JournalKind::Operation);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // True when the writes are on the volumes (or, nested, left to the outer transaction).
  bool commit();
  const std::string& error() const { return error_; }
  // The operation's own record, kept in the journal of each volume it writes.
  void setNote(std::vector<std::uint8_t> note);

 private:
  Drives& drives_;
  JournalKind kind_;
  bool done_ = false;
  std::string error_;
};

// ---- at start and for --undo ----

struct JournalReport {
  std::vector<std::string> lines;  // one per drive concerned
  bool ok = true;                  // false: a drive refused (read-only, a damaged journal)
};

// Rolls back every pending journal of the mapped volumes. A read-only drive or a damaged journal
// is refused with a line naming the journal, and nothing is written to that volume; so is a
// volume changed since (a sector holding neither its old contents nor the operation's new
// ones), unless force.
JournalReport rollBackUnfinished(Drives& drives, bool force = false);

// Restores each writable mapped volume as it was before its last committed operation, refusing
// (with the sectors) a volume changed since unless force. Crash-safe: runs as a transaction of
// its own.
JournalReport undoLastOperation(Drives& drives, bool force = false);

}  // namespace platform
