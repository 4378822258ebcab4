/*
 * Holds a table of 26 drive slots and serves sector reads and writes against the volumes in it.
 * The open function turns a list of mappings into slots, sharing one open device among the
 * partitions of a disk and giving each volume its own window on it. A transfer goes through one
 * common check, then to the slot's device, and listeners and a per-drive counter tell caches of
 * it. Once a journal store is set, each FAT slot's device pointer leads to a journalling device in
 * front of the real one. Transactions nest by a depth count, and the outermost end decides for all
 * volumes together.
 */
#include "storage/drives.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <map>
#include <set>

#include "storage/fat_layout.h"
#include "storage/fat_volume.h"
#include "platform/little_endian.h"
#include "storage/mbr.h"
#include "storage/transaction.h"

namespace platform {

namespace {

// What opening a FAT volume reads first, its active table and the root's start, announced to
// the device as soon as the volume is mapped.
void announceFirstReads(BlockDevice& volume) {
  // Only a hint: when the geometry can't be read, nothing is announced and the mapping goes on.
  const DosResult<FatGeometry> parsed = readFatGeometry(volume);
  if (!parsed.ok()) return;
  const FatGeometry& g = parsed.value;
  // No more than the largest table the programs hold (64 MB): a larger one is refused unread.
  const std::uint64_t fatBytes = std::min<std::uint64_t>(std::uint64_t{g.sectorsPerFat} * g.bytesPerSector, 64u << 20);
  const std::uint32_t copy = g.kind == FatWidth::Fat32 ? g.activeFat : 0;
  // Skips the reserved sectors and the tables before the active one. With 32 reserved sectors,
  // 1,000 sectors per table, active table 1 and 512-byte sectors, the range starts at (32 + 1,000)
  // * 512 = byte 528,384.
  volume.willRead((g.reservedSectors + std::uint64_t{copy} * g.sectorsPerFat) * g.bytesPerSector, fatBytes);
  // A fixed root is announced whole. Otherwise the root is a cluster chain, and where it goes on
  // is known only from the table, so just its first cluster is announced.
  const std::uint64_t rootBytes = g.hasFixedRoot() ? std::uint64_t{g.rootSectors} * g.bytesPerSector : g.bytesPerCluster();
  volume.willRead(std::uint64_t{g.firstRootSector} * g.bytesPerSector, rootBytes);
}

constexpr std::uint32_t classicSectorLimit = 65535;
constexpr std::uint32_t defaultSectorSize = 512;

// Falls back to 512 when the device is shorter than 13 bytes or can't be read. The 13 bytes reach
// just past the bytes-per-sector word.
std::uint32_t readSectorSize(BlockDevice& device) {
  std::array<std::uint8_t, 13> head{};
  if (device.size() < head.size() || !device.read(0, head)) return defaultSectorSize;
  return sectorSizeFromBootSector(head);
}

std::string driveLabel(char letter, const std::string& path) {
  return std::string("drive ") + letter + ": " + path + ": ";
}

}  // namespace

// The result is never 0, which transferAllowed needs because it divides by it. A stored 4096 is
// taken as it is; 0, 16, 513 and 16384 all give 512.
std::uint32_t sectorSizeFromBootSector(std::span<const std::uint8_t> bootSector) {
  if (bootSector.size() < bootsector::bytesPerSector + 2) return defaultSectorSize;
  const std::uint32_t value = load16(bootSector, bootsector::bytesPerSector);
  return isPowerOfTwo(value) && value >= 32 && value <= 8192 ? value : defaultSectorSize;
}

// Takes either case: 'c' becomes 'C' and gives 2. Anything else gives -1, which slot() turns into
// null.
int Drives::letterToNumber(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 0x20);
  return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

// The one range check on drive numbers. Callers test for null, so an event's -1 or a bad letter
// ends as an absent drive rather than an index outside slots_.
Drives::Slot* Drives::slot(int driveNumber) {
  return driveNumber >= 0 && driveNumber < 26 ? &slots_[driveNumber] : nullptr;
}

const Drives::Slot* Drives::slot(int driveNumber) const {
  return driveNumber >= 0 && driveNumber < 26 ? &slots_[driveNumber] : nullptr;
}

// Does nothing for a bad letter or a null device, and reports neither.
void Drives::mapVolume(char letter, std::unique_ptr<BlockDevice> device, VolumeSource source) {
  Slot* s = slot(letterToNumber(letter));
  if (!s || !device) return;
  *s = Slot{};
  s->kind = DriveKind::FatVolume;
  s->owned = std::move(device);
  s->device = s->owned.get();
  // Length 0 stands for the whole device, so that sharesVolume has a real byte range to compare.
  if (source.length == 0) source.length = s->device->size();
  source.readOnly = source.readOnly || !s->device->writable();
  s->source = std::move(source);
  s->sectorSize = readSectorSize(*s->device);
  // Comes last: it builds the journal's identity from source and then replaces s->device, while
  // owned keeps the device underneath alive.
  journalSlot(*s, letter);
}

void Drives::mapVolume(char letter, BlockDevice& device) {
  Slot* s = slot(letterToNumber(letter));
  if (!s) return;
  *s = Slot{};
  s->kind = DriveKind::FatVolume;
  s->device = &device;
  VolumeSource source;
  source.length = device.size();
  source.readOnly = !device.writable();
  s->source = source;
  s->sectorSize = readSectorSize(device);
  journalSlot(*s, letter);
}

void Drives::mapHostFolder(char letter, std::filesystem::path folder) {
  Slot* s = slot(letterToNumber(letter));
  if (!s) return;
  *s = Slot{};
  s->kind = DriveKind::HostFolder;
  s->folder = std::move(folder);
}

void Drives::mapNoMedium(char letter) {
  Slot* s = slot(letterToNumber(letter));
  if (!s) return;
  *s = Slot{};
  s->kind = DriveKind::NoMedium;
}

void Drives::unmap(char letter) {
  if (Slot* s = slot(letterToNumber(letter))) *s = Slot{};
}

DriveKind Drives::kind(int driveNumber) const {
  const Slot* s = slot(driveNumber);
  return s ? s->kind : DriveKind::Absent;
}

// After journalSlot this is the journalling device, so writes made through the returned pointer
// pass through the journal as well.
BlockDevice* Drives::device(int driveNumber) const {
  const Slot* s = slot(driveNumber);
  return s && s->kind == DriveKind::FatVolume ? s->device : nullptr;
}

std::filesystem::path Drives::hostFolder(int driveNumber) const {
  const Slot* s = slot(driveNumber);
  return s && s->kind == DriveKind::HostFolder ? s->folder : std::filesystem::path{};
}

std::optional<VolumeSource> Drives::source(int driveNumber) const {
  const Slot* s = slot(driveNumber);
  return s && s->kind == DriveKind::FatVolume ? s->source : std::nullopt;
}

std::uint32_t Drives::sectorSize(int driveNumber) const {
  const Slot* s = slot(driveNumber);
  return s && s->kind == DriveKind::FatVolume ? s->sectorSize : 0;
}

bool Drives::sharesVolume(char source, char target) const {
  if (source == target) return true;
  const int s = letterToNumber(source);
  const int t = letterToNumber(target);
  if (kind(s) != DriveKind::FatVolume) return false;
  // The parameter source hides the method of that name, hence this->.
  const auto sourceOrigin = this->source(s);
  if (kind(t) == DriveKind::FatVolume) {
    if (device(s) == device(t)) return true;
    const auto targetOrigin = this->source(t);
    if (!sourceOrigin || !targetOrigin || sourceOrigin->path.empty() || targetOrigin->path.empty())
      return false;
    // The error_code form doesn't throw; a path that can't be examined counts as not shared.
    std::error_code error;
    if (!std::filesystem::equivalent(sourceOrigin->path, targetOrigin->path, error) || error) return false;
    // Two partitions of one disk are separate volumes; overlapping byte ranges are one.
    const auto sourceEnd = sourceOrigin->offset + sourceOrigin->length;
    // Ends are exclusive. Ranges 0 to 100 and 100 to 150 are separate, since 100 < 100 is false; a
    // mapping of the whole disk, 0 to 150, overlaps both.
    const auto targetEnd = targetOrigin->offset + targetOrigin->length;
    return sourceOrigin->offset < targetEnd && targetOrigin->offset < sourceEnd;
  }
  if (kind(t) == DriveKind::HostFolder && sourceOrigin && !sourceOrigin->path.empty()) {
    // A folder on the mounted file system of the source device writes into its free clusters.
    struct stat device {}, folder {};
    if (::stat(sourceOrigin->path.c_str(), &device) != 0 || !S_ISBLK(device.st_mode)) return false;
    if (::stat(hostFolder(t).c_str(), &folder) != 0) return false;
    // st_rdev is the device that the node stands for, st_dev the one holding the folder's file
    // system; they match when the folder lies on the source volume.
    return folder.st_dev == device.st_rdev;
  }
  return false;
}

std::string Drives::letters() const {
  std::string out;
  for (int i = 0; i < 26; ++i)
    if (slots_[i].kind != DriveKind::Absent) out += static_cast<char>('A' + i);
  return out;
}

bool Drives::transferAllowed(const Slot& s, SectorForm form, std::uint32_t firstSector,
                             std::uint32_t count, std::size_t bufferSize) const {
  if (s.kind != DriveKind::FatVolume || !s.device || count > 0xFFFF) return false;
  // Rounds down, so a partial sector at the end can't be reached: 1,000 bytes at 512 per sector
  // count as one sector.
  std::uint64_t volumeSectors = s.device->size() / s.sectorSize;
  if (form == SectorForm::Packet && version_.major < 4) return false;
  if (form == SectorForm::Classic && volumeSectors > classicSectorLimit) return false;
  if (bufferSize < static_cast<std::uint64_t>(count) * s.sectorSize) return false;
  // Added in 64 bits; in 32 bits, sector 0xFFFFFFFF plus a count of 1 would wrap to 0 and pass.
  return static_cast<std::uint64_t>(firstSector) + count <= volumeSectors;
}

bool Drives::absoluteRead(int driveNumber, SectorForm form, std::uint32_t firstSector,
                          std::uint32_t count, std::span<std::uint8_t> buffer) {
  // Cut before the event is sent, so listeners see the sector really used: 0x12345 becomes 0x2345.
  if (form == SectorForm::Classic) firstSector &= 0xFFFF;
  // Sent before the checks, so listeners also hear of reads that are then refused.
  notify({DriveEventKind::SectorsRead, driveNumber, firstSector, count});
  Slot* s = slot(driveNumber);
  if (!s || !transferAllowed(*s, form, firstSector, count, buffer.size())) return false;
  std::size_t bytes = static_cast<std::size_t>(count) * s->sectorSize;
  return s->device->read(static_cast<std::uint64_t>(firstSector) * s->sectorSize, buffer.first(bytes));
}

bool Drives::absoluteWrite(int driveNumber, SectorForm form, std::uint32_t firstSector,
                           std::uint32_t count, std::span<const std::uint8_t> buffer) {
  if (form == SectorForm::Classic) firstSector &= 0xFFFF;
  Slot* s = slot(driveNumber);
  // Unlike a read, a write refused here is neither counted nor announced, as no sector can have
  // changed.
  if (!s || !transferAllowed(*s, form, firstSector, count, buffer.size())) return false;
  std::size_t bytes = static_cast<std::size_t>(count) * s->sectorSize;
  bool ok = s->device->write(static_cast<std::uint64_t>(firstSector) * s->sectorSize, buffer.first(bytes));
  // Counted and announced even when it failed: a partial write may have changed sectors.
  ++s->changes;
  // Sector 0 holds the sector size, so it is read again before the listeners run; they then see
  // the new value.
  if (firstSector == 0 && count > 0) s->sectorSize = readSectorSize(*s->device);
  notify({DriveEventKind::SectorsWritten, driveNumber, firstSector, count});
  return ok;
}

bool Drives::resetDisk() {
  bool ok = true;
  for (Slot& s : slots_) {
    if (s.kind != DriveKind::FatVolume || !s.device) continue;
    // A failed flush is remembered, but the remaining drives are still flushed and counted.
    if (!s.device->flush()) ok = false;
    s.sectorSize = readSectorSize(*s.device);
    ++s.changes;
  }
  notify({DriveEventKind::DiskReset, -1, 0, 0});
  return ok;
}

void Drives::journalSlot(Slot& s, char letter) {
  // Skips a slot that already has a journal, so it can be called again without stacking a second
  // one in front.
  if (!journal_ || s.kind != DriveKind::FatVolume || !s.device || s.journalled) return;
  const VolumeSource source = s.source.value_or(VolumeSource{});
  s.journalled = std::make_unique<JournalDevice>(
      *s.device, volumeIdentity(source.path, source.offset, source.partition, letter));
  // A volume mapped inside an open transaction joins it here, because beginTransaction has already
  // gone over the slots.
  if (transactionDepth_ > 0) s.journalled->begin();
  s.device = s.journalled.get();
}

void Drives::useJournal(JournalStore& store) {
  // Must be set before the loop, as journalSlot does nothing while journal_ is null.
  journal_ = &store;
  for (int i = 0; i < 26; ++i) journalSlot(slots_[i], static_cast<char>('A' + i));
}

JournalDevice* Drives::journalDevice(int driveNumber) const {
  const Slot* s = slot(driveNumber);
  return s && s->kind == DriveKind::FatVolume ? s->journalled.get() : nullptr;
}

// Sends the same signals as resetDisk but flushes nothing. It is used after a discard, when cached
// sectors may show writes that were taken back.
void Drives::dropCaches() {
  for (Slot& s : slots_) {
    if (s.kind != DriveKind::FatVolume || !s.device) continue;
    s.sectorSize = readSectorSize(*s.device);
    ++s.changes;
  }
  notify({DriveEventKind::DiskReset, -1, 0, 0});
}

void Drives::beginTransaction() {
  // Only the outermost begin clears the failure flag and starts the journals; inner ones just
  // raise the depth.
  if (transactionDepth_++ > 0) return;
  transactionFailed_ = false;
  for (Slot& s : slots_)
    if (s.journalled) s.journalled->begin();
}

bool Drives::endTransaction(bool commit, JournalKind kind, std::string& error) {
  if (transactionDepth_ == 0) return false;
  // One inner failure dooms the whole transaction, even if every outer level asks to commit.
  if (!commit) transactionFailed_ = true;
  // An inner end writes nothing yet and returns the caller's own wish; only the outermost result
  // tells whether the writes were kept.
  if (--transactionDepth_ > 0) return commit;
  bool ok = !transactionFailed_;
  std::vector<JournalDevice*> written;
  for (Slot& s : slots_)
    if (s.journalled && s.journalled->dirty()) written.push_back(s.journalled.get());
  auto discardAll = [&] {
    for (Slot& s : slots_)
      if (s.journalled) s.journalled->discard();
    if (!written.empty()) dropCaches();
  };
  auto remember = [&] {
    if (std::find(journalFailures_.begin(), journalFailures_.end(), error) == journalFailures_.end())
      journalFailures_.push_back(error);
  };
  if (!ok) {
    // A message already set by the caller is kept.
    if (error.empty()) error = "the operation failed; nothing of it was kept";
    discardAll();
    return false;
  }
  if (!journal_) {
    // The writes went straight to the volumes; the operation is done only once they are durable.
    for (Slot& s : slots_)
      if (s.kind == DriveKind::FatVolume && s.device && !(s.source && s.source->readOnly) && !s.device->flush())
        ok = false;
    if (!ok) {
      error = "the volume did not confirm the writes (the flush failed); they may not all be on the disk";
      remember();
    }
    return ok;
  }
  // Every journal first, then every volume, then every commit mark: a failure at any step
  // takes back what the steps before it wrote.
  std::size_t journalled = 0;
  for (; ok && journalled < written.size(); ++journalled)
    ok = written[journalled]->writeJournal(*journal_, kind, error);
  if (!ok) {
    // The loop counter has already moved past the journal that failed. If the second of three
    // fails, journalled is 2 and only written[0] is rolled back.
    for (std::size_t i = 0; i + 1 < journalled; ++i) written[i]->rollBack(*journal_);
    remember();
    discardAll();
    return false;
  }
  // Step 0 applies every volume, step 1 marks every journal, so no mark is written until all
  // volumes have their data. After a failure the remaining calls are skipped.
  for (std::size_t step = 0; ok && step < 2; ++step)
    for (JournalDevice* device : written)
      if (ok) ok = step == 0 ? device->apply(error) : device->markCommitted(*journal_, error);
  if (!ok) {
    bool restored = true;
    // rollBack stands before the &&, so it runs for every volume even after one has failed.
    for (JournalDevice* device : written) restored = device->rollBack(*journal_) && restored;
    if (!restored)
      error += "; the old contents could not all be written back, the journal stays for the next start";
    remember();
    discardAll();
    return false;
  }
  for (Slot& s : slots_)
    if (s.journalled) s.journalled->discard();
  return true;
}

int Drives::addListener(DriveListener listener) {
  int id = nextListenerId_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void Drives::removeListener(int id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

std::uint64_t Drives::changeCount(int driveNumber) const {
  const Slot* s = slot(driveNumber);
  return s ? s->changes : 0;
}

// Walks listeners_ itself, so a listener must not add or remove listeners while it is being
// called.
void Drives::notify(const DriveEvent& event) {
  for (auto& [id, listener] : listeners_) listener(event);
}

std::unique_ptr<Drives> Drives::open(std::span<const DriveMapping> mappings, DosVersion version,
                                     std::string& error) {
  auto drives = std::make_unique<Drives>();
  drives->version_ = version;

  // One open device per file or device node, so that two partitions of one disk share it (and
  // its lock); it is opened for writing when any of its drives may write.
  struct Node {
    std::shared_ptr<BlockDevice> device;
    bool forWriting = false;
    bool mounted = false;
  };
  // Keyed by device and inode, so two paths to the same file, such as a link and its target, share
  // one node.
  std::map<std::pair<dev_t, ino_t>, Node> nodes;
  std::set<char> named;
  for (const DriveMapping& mapping : mappings) {
    // Gathered before anything is mapped, so that a disk's extra partitions don't take a letter
    // that a later mapping names.
    if (letterToNumber(mapping.letter) >= 0) named.insert(static_cast<char>('A' + letterToNumber(mapping.letter)));
    struct stat st {};
    if (!mapping.path.empty() && ::stat(mapping.path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      nodes[{st.st_dev, st.st_ino}].forWriting |= !mapping.readOnly;
  }

  for (const DriveMapping& mapping : mappings) {
    if (letterToNumber(mapping.letter) < 0) {
      error = std::string("drive ") + mapping.letter + ": not a drive letter (A to Z)";
      return nullptr;
    }
    char letter = static_cast<char>('A' + letterToNumber(mapping.letter));
    if (mapping.path.empty()) {
      drives->mapNoMedium(letter);
      continue;
    }
    struct stat st {};
    // When stat fails, control goes on to openFileDevice, whose error gives the reason.
    if (::stat(mapping.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (mapping.partition != 0) {
        error = driveLabel(letter, mapping.path) + "a folder has no partitions";
        return nullptr;
      }
      drives->mapHostFolder(letter, std::filesystem::absolute(mapping.path));
      continue;
    }
    Node* node = nullptr;
    if (auto it = nodes.find({st.st_dev, st.st_ino}); it != nodes.end()) node = &it->second;
    std::shared_ptr<BlockDevice> whole;
    if (node && node->device) {
      whole = node->device;
    } else {
      // The node's forWriting covers all its mappings. With C read-only and D writable on one
      // disk, it is opened for writing, and C's window is still made read-only below.
      FileDeviceOpenResult opened = openFileDevice(mapping.path, node ? node->forWriting : !mapping.readOnly);
      if (!opened.device) {
        error = driveLabel(letter, mapping.path) + opened.error;
        return nullptr;
      }
      whole = std::move(opened.device);
      if (node) {
        node->device = whole;
        node->mounted = opened.mounted;
      }
    }

    VolumeSource source;
    source.path = mapping.path;
    source.readOnly = mapping.readOnly || !whole->writable();
    std::vector<Partition> partitions = readPartitionTable(*whole);
    const Partition* chosen = nullptr;
    if (mapping.partition != 0) {
      if (partitions.empty()) {
        error = driveLabel(letter, mapping.path) + "no partition table";
        return nullptr;
      }
      for (const Partition& p : partitions)
        if (p.number == mapping.partition) chosen = &p;
      if (!chosen) {
        error = driveLabel(letter, mapping.path) + "partition " + std::to_string(mapping.partition) +
                " does not exist";
        return nullptr;
      }
    } else {
      for (const Partition& p : partitions)
        if (!chosen && isFatPartitionType(p.type)) chosen = &p;
      // With no partition table at all, chosen stays null and the whole file is mapped as one
      // volume.
      if (!partitions.empty() && !chosen) {
        error = driveLabel(letter, mapping.path) + "no FAT12/FAT16 partition";
        return nullptr;
      }
    }
    auto mapPartition = [&](char to, const Partition* p) {
      const std::uint64_t offset = p ? p->firstSector * mbrSectorSize : 0;
      const std::uint64_t length = p ? p->sectorCount * mbrSectorSize : whole->size();
      // Can't hold when p is null: offset is then 0 and length is the device's size, so p->number
      // is only reached for a real partition.
      if (offset >= whole->size() && length > 0) {
        error = driveLabel(to, mapping.path) + "partition " + std::to_string(p->number) + " lies past the end of the disk";
        return false;
      }
      auto window = std::make_unique<WindowDevice>(whole, offset, length, !source.readOnly);
      // Must come before mapVolume, which takes the window away.
      announceFirstReads(*window);
      VolumeSource at = source;
      at.offset = offset;
      at.length = window->size();
      at.partition = p ? p->number : 0;
      drives->mapVolume(to, std::move(window), std::move(at));
      return true;
    };
    if (!mapPartition(letter, chosen)) return nullptr;
    // A whole disk named without partition=: every further FAT partition, in the table's order,
    // on the next letters that no mapping names.
    if (mapping.partition != 0 || !chosen) continue;
    char next = letter;
    for (const Partition& p : partitions) {
      // Partitions numbered below the chosen one are passed over too.
      if (&p == chosen || p.number < chosen->number || !isFatPartitionType(p.type)) continue;
      // Moves on at least once. If the first partition went to C and another mapping names D, the
      // next two go to E and F.
      do ++next;
      while (next <= 'Z' && (named.contains(next) || drives->kind(next) != DriveKind::Absent));
      // When the letters run out, the remaining partitions are left unmapped without an error.
      if (next > 'Z') break;
      if (!mapPartition(next, &p)) return nullptr;
    }
  }
  return drives;
}

}  // namespace platform
