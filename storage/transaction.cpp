#include "storage/transaction.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>

#include "journal/critical_section.h"
#include "storage/drives.h"
#include "storage/fat_layout.h"
#include "platform/little_endian.h"

namespace platform {

namespace {

std::string hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

std::string driveName(int number) { return std::string("drive ") + static_cast<char>('A' + number) + ": "; }

bool writableVolume(Drives& drives, int number, JournalDevice& device) {
  auto source = drives.source(number);
  return device.inner().writable() && !(source && source->readOnly);
}

// The sectors (of the drive's sector size) that a list of unit offsets covers, for a message.
std::string sectorList(const std::vector<std::uint64_t>& offsets, std::uint32_t sectorSize) {
  if (sectorSize == 0) sectorSize = journalUnit;
  std::vector<std::uint64_t> sectors;
  for (std::uint64_t offset : offsets)
    if (sectors.empty() || sectors.back() != offset / sectorSize) sectors.push_back(offset / sectorSize);
  std::string text;
  for (std::size_t i = 0; i < sectors.size() && i < 8; ++i) text += (i ? ", " : "") + std::to_string(sectors[i]);
  if (sectors.size() > 8) text += " and " + std::to_string(sectors.size() - 8) + " more";
  return text;
}

}  // namespace

std::string volumeIdentity(const std::string& path, std::uint64_t offset, int partition, char letter) {
  if (path.empty()) return std::string("memory-") + letter;
  // What the volume is, not where it was found: a hard link, a rename or another path to the same
  // file or device finds the same journals. A device node counts by the device it stands for.
  std::string key;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    key = S_ISBLK(st.st_mode) ? "device " + std::to_string(st.st_rdev)
                              : "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  } else {
    std::error_code ec;
    key = "path " + std::filesystem::absolute(path, ec).string();
  }
  key += "@" + std::to_string(offset);
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : key) hash = (hash ^ c) * 0x100000001b3ull;
  std::string readable = "volume";
  if (partition != 0) readable += "-p" + std::to_string(partition);
  return readable + "-" + hex(hash, 16);
}

// ---- the device ----

JournalDevice::Unit JournalDevice::unitOf(std::span<const std::uint8_t> old) {
  Unit unit;
  unit.length = static_cast<std::uint32_t>(old.size());
  std::copy(old.begin(), old.end(), unit.oldBytes.begin());
  std::copy(old.begin(), old.end(), unit.nowBytes.begin());
  return unit;
}

JournalDevice::Unit* JournalDevice::unitAt(std::uint64_t index) {
  auto it = units_.find(index);
  if (it != units_.end()) return &it->second;
  const std::uint64_t offset = index * journalUnit;
  std::array<std::uint8_t, journalUnit> old;
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(journalUnit, size() - offset));
  if (!inner_.read(offset, std::span(old).first(length))) return nullptr;
  return &units_.emplace(index, unitOf(std::span(old).first(length))).first->second;
}

namespace {

// What the suite read of a unit, to tell it again at commit; kept in memory only, never in a
// journal, so the CPU's own CRC-32C does where there is one.
#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t hardwareSum(std::span<const std::uint8_t> bytes) {
  std::uint64_t crc = 0xFFFFFFFFu;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    crc = __builtin_ia32_crc32di(crc, word);
  }
  auto small = static_cast<std::uint32_t>(crc);
  for (; n > 0; --n, ++p) small = __builtin_ia32_crc32qi(small, *p);
  return ~small;
}
#endif

std::uint32_t readSum(std::span<const std::uint8_t> bytes) {
#if defined(__x86_64__)
  static const bool hardware = __builtin_cpu_supports("sse4.2");
  if (hardware) return hardwareSum(bytes);
#endif
  return crc32(bytes);
}

// Units past the system area whose reads are remembered: the directories are read first, and a
// scan of a large volume's data must not grow the table without end.
constexpr std::size_t seenDataLimit = 1u << 18;
}  // namespace

std::uint64_t JournalDevice::systemUnits() {
  if (systemUnits_) return *systemUnits_;
  std::array<std::uint8_t, 64> head{};
  std::uint64_t bytes = 0;
  if (inner_.size() >= head.size() && inner_.read(0, head)) {
    namespace bs = bootsector;
    const std::uint64_t sectorSize = load16(head, bs::bytesPerSector);
    const std::uint64_t perFat =
        load16(head, bs::sectorsPerFat) != 0 ? load16(head, bs::sectorsPerFat) : load32(head, bs::sectorsPerFat32);
    const std::uint64_t rootBytes = std::uint64_t{load16(head, bs::rootEntries)} * 32;
    if (sectorSize != 0)
      bytes = (load16(head, bs::reservedSectors) + head[bs::fatCount] * perFat) * sectorSize +
              (rootBytes + sectorSize - 1) / sectorSize * sectorSize;
  }
  systemUnits_ = std::min<std::uint64_t>((bytes + journalUnit - 1) / journalUnit, (size() + journalUnit - 1) / journalUnit);
  return *systemUnits_;
}

void JournalDevice::noteRead(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::uint64_t system = systemUnits();
  for (std::uint64_t index = (offset + journalUnit - 1) / journalUnit; (index + 1) * journalUnit <= offset + bytes.size();
       ++index) {
    if (units_.count(index)) continue;  // what the read saw there is this transaction's own
    auto it = seen_.find(index);
    // Inside a transaction the operation still rests on what was read before it began.
    if (it != seen_.end() && active_) continue;
    if (it == seen_.end()) {
      if (index >= system && seenData_ >= seenDataLimit) continue;
      if (index >= system) ++seenData_;
      it = seen_.emplace(index, 0).first;
    }
    it->second = readSum(bytes.subspan(static_cast<std::size_t>(index * journalUnit - offset), journalUnit));
  }
}

bool JournalDevice::unchangedOutside(std::string& error) {
  const std::uint64_t system = systemUnits();
  std::vector<std::pair<std::uint64_t, std::uint32_t>> checked;
  for (const auto& [index, crc] : seen_)
    if (index < system || units_.count(index)) checked.emplace_back(index, crc);
  std::sort(checked.begin(), checked.end());
  // Adjacent units in one read each: a whole FAT is thousands of them.
  constexpr std::size_t runLimit = 2048;
  std::vector<std::uint64_t> changed;
  std::vector<std::uint8_t> now;
  for (std::size_t i = 0; i < checked.size();) {
    std::size_t j = i + 1;
    while (j < checked.size() && j - i < runLimit && checked[j].first == checked[j - 1].first + 1) ++j;
    now.resize((j - i) * journalUnit);
    const bool read = inner_.read(checked[i].first * journalUnit, now);
    for (std::size_t k = i; k < j; ++k)
      if (!read || readSum(std::span(now).subspan((k - i) * journalUnit, journalUnit)) != checked[k].second)
        changed.push_back(checked[k].first * journalUnit);
    i = j;
  }
  if (changed.empty()) return true;
  error = "another program changed the volume (sectors " + sectorList(changed, journalUnit) +
          "); nothing was written, the drive is read again";
  changedOutside_ = true;
  seen_.clear();
  seenData_ = 0;
  return false;
}

bool JournalDevice::read(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (!inner_.read(offset, out)) return false;
  noteRead(offset, out);
  if (units_.empty() || out.empty()) return true;
  const std::uint64_t end = offset + out.size();
  for (auto it = units_.lower_bound(offset / journalUnit); it != units_.end(); ++it) {
    const std::uint64_t start = it->first * journalUnit;
    if (start >= end) break;
    const std::uint64_t from = std::max(start, offset);
    const std::uint64_t to = std::min<std::uint64_t>(start + it->second.length, end);
    if (from < to)
      std::copy_n(it->second.nowBytes.begin() + static_cast<std::ptrdiff_t>(from - start), to - from,
                  out.begin() + static_cast<std::ptrdiff_t>(from - offset));
  }
  return true;
}

bool JournalDevice::write(std::uint64_t offset, std::span<const std::uint8_t> in) {
  if (!active_) {
    if (broken_ || !inner_.write(offset, in)) return false;
    // A unit written in part is no longer known as read.
    const std::uint64_t end = offset + in.size();
    for (std::uint64_t index = offset / journalUnit; index * journalUnit < end; ++index)
      if (index * journalUnit < offset || (index + 1) * journalUnit > end) seen_.erase(index);
    noteRead(offset, in);
    return true;
  }
  if (!writable() || offset > size() || in.size() > size() - offset) return false;
  const std::uint64_t end = offset + in.size();
  const std::uint64_t first = offset / journalUnit;
  const std::uint64_t last = in.empty() ? first : (end - 1) / journalUnit;
  // The old contents of units not yet held, in one read (a FAT copy is one write of many units).
  if (!in.empty() && units_.lower_bound(first) == units_.upper_bound(last)) {
    const std::uint64_t from = first * journalUnit;
    std::vector<std::uint8_t> old(static_cast<std::size_t>(std::min<std::uint64_t>((last + 1) * journalUnit, size()) - from));
    if (!inner_.read(from, old)) return false;
    for (std::uint64_t index = first; index <= last; ++index) {
      const auto at = static_cast<std::ptrdiff_t>((index - first) * journalUnit);
      const auto length = std::min<std::ptrdiff_t>(journalUnit, static_cast<std::ptrdiff_t>(old.size()) - at);
      // Filled in its node: a Unit by value is a kilobyte copied once more.
      Unit& unit = units_.try_emplace(units_.end(), index)->second;
      unit.length = static_cast<std::uint32_t>(length);
      std::copy_n(old.begin() + at, length, unit.oldBytes.begin());
      std::copy_n(old.begin() + at, length, unit.nowBytes.begin());
    }
  }
  // The units in order along the map: one search for the whole write, not one for each unit.
  auto it = units_.lower_bound(first);
  for (std::uint64_t index = first; index * journalUnit < end; ++index, ++it) {
    if (it == units_.end() || it->first != index) {
      if (!unitAt(index)) return false;
      it = units_.find(index);
    }
    Unit& unit = it->second;
    const std::uint64_t start = index * journalUnit;
    const std::uint64_t from = std::max(start, offset);
    const std::uint64_t to = std::min<std::uint64_t>(start + unit.length, end);
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(from - offset), to - from,
                unit.nowBytes.begin() + static_cast<std::ptrdiff_t>(from - start));
  }
  return true;
}

std::optional<std::string> JournalDevice::journalIdentity() {
  if (journalIdentity_) return journalIdentity_;
  std::array<std::uint8_t, 128> head{};
  std::uint32_t serial = 0;
  if (inner_.size() >= head.size()) {
    if (!inner_.read(0, head)) return std::nullopt;
    // The serial number follows the extended signature, which FAT32 (no 16-bit FAT size) keeps
    // further on.
    namespace bs = bootsector;
    const std::size_t signature =
        load16(head, bs::sectorsPerFat) != 0 ? bs::extendedSignature : bs::fat32ExtendedSignature;
    if (head[signature] == bs::extendedSignatureMark) serial = load32(head, signature + 1);
  }
  // The boot sector's description of the volume (sector size to total sectors) as well: a volume
  // formatted anew at the same place, even with the same serial number, is another one.
  std::uint32_t layout = 0x811c9dc5u;
  for (std::size_t i = 11; i < 36; ++i) layout = (layout ^ head[i]) * 0x01000193u;
  journalIdentity_ = identity_ + "-" + hex(serial >> 16, 4) + hex(serial & 0xFFFF, 4) + "-" + hex(layout, 8);
  return journalIdentity_;
}

void JournalDevice::begin() {
  active_ = true;
  changedOutside_ = false;
}

void JournalDevice::discard() {
  units_.clear();
  unitArena_.release();
  note_.clear();
  active_ = false;
  journalPath_.clear();
}

bool JournalDevice::writeJournal(JournalStore& store, JournalKind kind, std::string& error) {
  if (!unchangedOutside(error)) return false;
  Journal journal;
  journal.kind = kind;
  journal.volumeSize = size();
  const auto identity = journalIdentity();
  if (!identity) {
    error = "the undo journal cannot be written: the volume's boot sector cannot be read";
    return false;
  }
  journal.identity = *identity;
  journal.note = note_;
  for (const auto& [index, unit] : units_)
    if (unit.changed())
      journal.units.push_back({index * journalUnit, {unit.old().begin(), unit.old().end()}, crc32(unit.now())});
  kind_ = kind;
  journalPath_.clear();
  if (journal.units.empty()) return true;
  journalPath_ = store.add(journal, error);
  if (journalPath_.empty()) {
    error = "the undo journal cannot be written: " + error;
    return false;
  }
  return true;
}

bool JournalDevice::writeUnits(bool newContents) {
  // Runs of adjacent changed units go out as one write each.
  bool ok = true;
  std::vector<std::uint8_t> run;
  std::uint64_t runStart = 0, next = 0;
  auto flushRun = [&] {
    if (!run.empty()) ok = inner_.write(runStart * journalUnit, run) && ok;
    run.clear();
  };
  for (const auto& [index, unit] : units_) {
    if (!unit.changed()) continue;
    if (run.empty() || index != next) {
      flushRun();
      runStart = index;
    }
    const auto bytes = newContents ? unit.now() : unit.old();
    run.insert(run.end(), bytes.begin(), bytes.end());
    next = index + 1;
  }
  flushRun();
  return ok;
}

bool JournalDevice::apply(std::string& error) {
  if (journalPath_.empty()) return true;
  bool ok = writeUnits(true);
  ok = ok && inner_.flush();
  // What the volume holds now is what the suite wrote.
  if (ok)
    for (const auto& [index, unit] : units_)
      if (auto it = seen_.find(index); it != seen_.end()) it->second = readSum(unit.now());
  if (!ok) error = "the volume refused a write; nothing of the operation was kept";
  return ok;
}

bool JournalDevice::markCommitted(JournalStore& store, std::string& error) {
  if (journalPath_.empty()) return true;
  if (!store.markCommitted(journalPath_, error)) {
    error = "the undo journal cannot be completed: " + error;
    return false;
  }
  // An undo is not offered for undo: once committed it and the operation it undid are done with.
  if (kind_ == JournalKind::Undo) store.finishUndos(*journalIdentity());
  else store.prune(*journalIdentity());
  return true;
}

bool JournalDevice::rollBack(JournalStore& store) {
  bool ok = true;
  if (!journalPath_.empty()) {
    ok = writeUnits(false);
    ok = inner_.flush() && ok;
    // A journal that could not be played back stays pending: the next start tries again.
    if (ok) ok = store.remove(journalPath_);
    if (!ok) broken_ = true;
  }
  discard();
  return ok;
}

// ---- the transaction ----

Transaction::Transaction(Drives& drives, JournalKind kind) : drives_(drives), kind_(kind) {
  drives_.beginTransaction();
}

Transaction::~Transaction() {
  if (!done_) drives_.endTransaction(false, kind_, error_);
}

void Transaction::setNote(std::vector<std::uint8_t> note) {
  for (int n = 0; n < 26; ++n)
    if (JournalDevice* device = drives_.journalDevice(n)) device->setNote(note);
}

bool Transaction::commit() {
  if (done_) return false;
  done_ = true;
  // A signal meanwhile would leave the commit to the next start's rollback: it waits instead.
  CriticalSection writing;
  return drives_.endTransaction(true, kind_, error_);
}

// ---- start and undo ----

JournalReport rollBackUnfinished(Drives& drives, bool force) {
  JournalReport report;
  JournalStore* store = drives.journal();
  if (!store) return report;
  bool rolledBack = false;
  for (int n = 0; n < 26; ++n) {
    JournalDevice* device = drives.journalDevice(n);
    // A volume whose boot sector cannot be read takes no journalled write either.
    const auto found = device ? device->journalIdentity() : std::nullopt;
    if (!found) continue;
    const std::string& identity = *found;
    // What a write cut off before its rename left: never a journal, nothing to roll back.
    for (const std::string& name : store->files().list(store->folderOf(identity)))
      if (name.ends_with(".journal.tmp")) store->remove(store->folderOf(identity) + "/" + name);
    store->finishUndos(identity);
    for (const JournalEntry& entry : store->entries(identity)) {
      std::string error;
      // A committed journal matters to --undo only, which checks it when asked: its state byte
      // says enough.
      const auto head = store->files().readHead(entry.path, journalStateOffset + 1);
      if (head.size() > journalStateOffset &&
          head[journalStateOffset] == static_cast<std::uint8_t>(JournalState::Committed))
        continue;
      auto bytes = store->files().read(entry.path, journalSizeLimit, error);
      auto journal = bytes ? decodeJournal(*bytes, error) : std::nullopt;
      if (journal && (journal->identity != identity || journal->volumeSize != device->size())) {
        journal.reset();
        error = "it belongs to another volume";
      }
      if (!journal) {
        report.lines.push_back(driveName(n) + "the journal " + entry.path + " cannot be used (" + error +
                               "); remove it to use the drive");
        report.ok = false;
        continue;
      }
      if (!writableVolume(drives, n, *device)) {
        report.lines.push_back(driveName(n) + "an unfinished operation must be rolled back from " + entry.path +
                               ", but the drive is read-only");
        report.ok = false;
        continue;
      }
      // Each sector holds what the operation found or what it wrote; anything else came later,
      // and writing the old contents back would destroy it.
      std::vector<std::uint64_t> changed;
      for (const JournalUnit& unit : journal->units) {
        std::vector<std::uint8_t> now(unit.old.size());
        if (!device->inner().read(unit.offset, now) || (now != unit.old && crc32(now) != unit.newCrc))
          changed.push_back(unit.offset);
      }
      if (!changed.empty() && !force) {
        report.lines.push_back(driveName(n) + "changed since the unfinished operation of " + entry.path +
                               " (sectors " + sectorList(changed, drives.sectorSize(n)) +
                               "); nothing rolled back. Roll it back anyway with --undo --force, or move "
                               "the journal out of " + store->folderOf(identity) + " to keep it for later");
        report.ok = false;
        continue;
      }
      bool ok = true;
      for (const JournalUnit& unit : journal->units) ok = device->inner().write(unit.offset, unit.old) && ok;
      ok = device->inner().flush() && ok && store->remove(entry.path);
      rolledBack = true;
      if (ok) {
        report.lines.push_back(driveName(n) + "an unfinished operation was rolled back (" + entry.path + ")");
      } else {
        report.lines.push_back(driveName(n) + "rolling back the unfinished operation of " + entry.path + " failed");
        report.ok = false;
      }
    }
  }
  if (rolledBack) drives.resetDisk();
  return report;
}

JournalReport undoLastOperation(Drives& drives, bool force) {
  JournalReport report;
  JournalStore* store = drives.journal();
  if (!store) return report;
  for (int n = 0; n < 26; ++n) {
    JournalDevice* device = drives.journalDevice(n);
    if (!device || !writableVolume(drives, n, *device)) continue;
    const auto found = device->journalIdentity();
    if (!found) {
      report.lines.push_back(driveName(n) + "the boot sector cannot be read; nothing undone");
      report.ok = false;
      continue;
    }
    const std::string& identity = *found;
    // What an undo cut off after its commit left is finished first: its operation is undone.
    store->finishUndos(identity);
    auto entries = store->entries(identity);
    std::vector<std::string> undone;
    std::optional<Journal> last;
    std::string path, error;
    for (auto it = entries.rbegin(); it != entries.rend() && !last; ++it) {
      auto journal = store->read(it->path, error);
      if (!journal) {
        path = it->path;
        break;
      }
      const std::string name = it->path.substr(it->path.rfind('/') + 1);
      if (journal->state == JournalState::Committed && journal->kind == JournalKind::Undo)
        undone.emplace_back(journal->note.begin(), journal->note.end());
      if (journal->state == JournalState::Committed && journal->kind == JournalKind::Operation &&
          std::find(undone.begin(), undone.end(), name) == undone.end()) {
        last = std::move(journal);
        path = it->path;
      }
    }
    if (!last && !path.empty()) {
      report.lines.push_back(driveName(n) + "the journal " + path + " cannot be used (" + error + "); nothing undone");
      report.ok = false;
      continue;
    }
    if (!last) {
      report.lines.push_back(driveName(n) + "nothing to undo");
      continue;
    }
    if (last->volumeSize != device->size() || last->identity != identity) {
      report.lines.push_back(driveName(n) + "the journal " + path + " belongs to another volume; nothing undone");
      report.ok = false;
      continue;
    }
    std::vector<std::uint64_t> changed;
    for (const JournalUnit& unit : last->units) {
      std::vector<std::uint8_t> now(unit.old.size());
      if (!device->inner().read(unit.offset, now) || crc32(now) != unit.newCrc) changed.push_back(unit.offset);
    }
    if (!changed.empty() && !force) {
      report.lines.push_back(driveName(n) + "changed since the operation of " + path + " (sectors " +
                             sectorList(changed, drives.sectorSize(n)) +
                             "); nothing undone (--undo --force undoes it all the same)");
      report.ok = false;
      continue;
    }
    Transaction undo(drives, JournalKind::Undo);
    const std::string name = path.substr(path.rfind('/') + 1);
    undo.setNote({name.begin(), name.end()});
    bool ok = true;
    for (const JournalUnit& unit : last->units) ok = device->write(unit.offset, unit.old) && ok;
    if (!ok || !undo.commit()) {
      report.lines.push_back(driveName(n) + "the undo failed: " +
                             (undo.error().empty() ? std::string("a sector cannot be read") : undo.error()));
      report.ok = false;
      continue;
    }
    report.lines.push_back(driveName(n) + "undone: the volume is as before the operation of " + path);
  }
  return report;
}

}  // namespace platform
