#pragma once
// Undo journals: for one operation on one volume, the old contents of every unit of 512 bytes it
// changed and a checksum of each unit's new contents, kept outside the volume.
//
// File format (little-endian), every byte covered by the final CRC-32 except the state byte,
// which is the one byte changed in place (pending -> committed):
//   0  magic "FATRJRNL"          8   version (16 bits, 3)     10  state (1 pending, 2 committed)
//   11 kind (1 operation, 2 undo) 12 unit size (32 bits)       16  unit count (32 bits)
//   20 volume size (64 bits)     28  identity length (16 bits) 30  0 (16 bits)
//   32 identity bytes, then the note: its length (32) and bytes; then the CRC-32 of the head
//   (everything before it, the state byte taken as 0); then per unit: offset (64), length (32),
//   CRC-32 of the new contents (32), the old contents (length bytes); last the CRC-32 of the file
//   (32). The head's own checksum lets the notes be read without the units. Version 2, still
//   read, has no head checksum; version 1 no note either.
// An undo's journal notes the file name of the operation journal it undoes: once the undo is
// committed, that operation counts as undone even while its journal is still there.
// Units are in ascending order, aligned to the unit size, inside the volume.
//
// The store keeps the journals of each volume in a folder of its own under the journal root
// ($XDG_STATE_HOME/fatrescue/journals), numbered in the order they were made.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "journal/journal_files.h"

namespace platform {

std::uint32_t crc32(std::span<const std::uint8_t> bytes);

enum class JournalState : std::uint8_t { Pending = 1, Committed = 2 };
enum class JournalKind : std::uint8_t { Operation = 1, Undo = 2 };

inline constexpr std::uint32_t journalUnit = 512;
// A journal larger than this is refused unread (the largest FAT and its directory fit many times).
inline constexpr std::size_t journalSizeLimit = 256u << 20;
inline constexpr std::size_t journalNoteLimit = 1u << 20;

struct JournalUnit {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> old;
  std::uint32_t newCrc = 0;
};

struct Journal {
  JournalState state = JournalState::Pending;
  JournalKind kind = JournalKind::Operation;
  std::uint32_t unitSize = journalUnit;
  std::uint64_t volumeSize = 0;
  std::string identity;  // the folder name of the volume's journals
  std::vector<std::uint8_t> note;  // the operation's own record, kept and checksummed with it
  std::vector<JournalUnit> units;
};

std::vector<std::uint8_t> encodeJournal(const Journal& journal);
// Strict and bounded: nullopt and one phrase ("bad checksum") for anything but a journal this
// system wrote and nobody changed.
std::optional<Journal> decodeJournal(std::span<const std::uint8_t> bytes, std::string& error);
inline constexpr std::uint64_t journalStateOffset = 10;

// The journal root under the state folder: $XDG_STATE_HOME (when absolute), else
// $HOME/.local/state; empty when there is neither.
std::string journalRoot(const char* stateHome, const char* home);

struct JournalEntry {
  std::uint64_t number = 0;
  std::string path;
};

class JournalStore {
 public:
  // An empty root means no home: every journal write fails and says so.
  JournalStore(JournalFiles& files, std::string root) : files_(files), root_(std::move(root)) {}

  JournalFiles& files() { return files_; }
  const std::string& root() const { return root_; }
  std::string folderOf(const std::string& identity) const { return root_ + "/" + identity; }

  // Writes the journal as the volume's next one; its path, or empty and the reason.
  std::string add(const Journal& journal, std::string& error);
  bool markCommitted(const std::string& path, std::string& error);
  bool remove(const std::string& path) { return files_.remove(path); }
  // The volume's journals, oldest first (temporary files of a cut-off write are not among them).
  std::vector<JournalEntry> entries(const std::string& identity);
  std::optional<Journal> read(const std::string& path, std::string& error);
  // Removes all but the newest keep committed operation journals of the volume.
  void prune(const std::string& identity, std::size_t keep = 10);
  // The notes of the volume's committed operations that no committed undo took back, oldest first.
  std::vector<std::vector<std::uint8_t>> committedNotes(const std::string& identity);
  // Ends what committed undos left half done: the operation journals they undid are removed, then
  // the undo journals. False when a journal could not be removed.
  bool finishUndos(const std::string& identity);

 private:
  JournalFiles& files_;
  std::string root_;
};

}  // namespace platform
