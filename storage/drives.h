#pragma once
// The drive table: what each DOS drive letter stands for on this machine, and the absolute sector
// services (the PC's interrupts 25h/26h), the disk reset (21h/0Dh) and the reported DOS version.
//
// Drive numbers are 0 for A: to 25 for Z:. Sector numbers are relative to the drive's volume
// (for a partition: to the partition's first sector).
//
// Coherence for the file services: every absolute write and every disk reset is announced to the
// registered listeners (DriveEvent) and counted per drive (changeCount); a cache of sectors must
// be dropped when either moves. Absolute reads are announced too, as activity for the key poll.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/block_device.h"
#include "storage/transaction.h"

namespace platform {

enum class DriveKind {
  Absent,      // the letter names nothing: every sector read fails
  FatVolume,   // a volume on a BlockDevice (image, device, partition, memory)
  HostFolder,  // a folder of the host: file services only, every sector read fails
  NoMedium,    // the drive exists but is empty: every read fails as on an empty floppy drive
};

// The two request forms of the absolute sector services.
enum class SectorForm {
  Classic,  // 16-bit first sector; refused on a volume of more than 65,535 sectors
  Packet,   // request packet with a 32-bit first sector; honoured from DOS 4.0 on
};

struct DosVersion {
  std::uint8_t major = 5;
  std::uint8_t minor = 0;  // hundredths: 3.30 is {3, 30}
  bool operator==(const DosVersion&) const = default;
};

// One drive mapping, as written in --drive or DOSDRIVES ("A=floppy.img",
// "C=hd.img,partition=2", "D=/dev/sdb1,ro", "R=~/recovered", "B=").
struct DriveMapping {
  char letter = 'A';        // 'A' to 'Z'
  std::string path;         // empty: no medium
  int partition = 0;        // 0: the volume itself, or the first FAT partition of an MBR disk
  bool readOnly = false;
  bool operator==(const DriveMapping&) const = default;
};

// Where a FAT drive's bytes come from, for tools that work on the image (the disk checker).
struct VolumeSource {
  std::string path;          // image or device path; empty for an in-memory device
  std::uint64_t offset = 0;  // byte offset of the volume in it (a partition's first byte)
  std::uint64_t length = 0;  // bytes of the volume
  int partition = 0;         // partition number, 0 for a whole volume
  bool readOnly = false;
};

enum class DriveEventKind { SectorsRead, SectorsWritten, DiskReset };

struct DriveEvent {
  DriveEventKind kind;
  int driveNumber;            // the drive concerned; -1 for a disk reset of every drive
  std::uint32_t firstSector;  // SectorsRead / SectorsWritten: the range asked for
  std::uint32_t count;
};

using DriveListener = std::function<void(const DriveEvent&)>;

class Drives {
 public:
  Drives() = default;
  Drives(const Drives&) = delete;
  Drives& operator=(const Drives&) = delete;

  // The drive table of the host options. On failure returns null and sets error to one line
  // naming the drive and the path ("drive C: hd.img: partition 3 does not exist").
  static std::unique_ptr<Drives> open(std::span<const DriveMapping> mappings, DosVersion version,
                                      std::string& error);

  // ---- building the table directly (tests, the fuzzer) ----
  // A FAT volume on a device the table owns, or on one the caller keeps alive.
  void mapVolume(char letter, std::unique_ptr<BlockDevice> device, VolumeSource source = {});
  void mapVolume(char letter, BlockDevice& device);
  void mapHostFolder(char letter, std::filesystem::path folder);
  void mapNoMedium(char letter);
  void unmap(char letter);
  void setDosVersion(DosVersion version) { version_ = version; }

  // ---- the table ----
  DriveKind kind(int driveNumber) const;
  DriveKind kind(char letter) const { return kind(letterToNumber(letter)); }
  // The volume of a FatVolume drive, else null.
  BlockDevice* device(int driveNumber) const;
  // The folder of a HostFolder drive, else empty.
  std::filesystem::path hostFolder(int driveNumber) const;
  // The origin of a FatVolume drive, else nullopt.
  std::optional<VolumeSource> source(int driveNumber) const;
  // Sector size of the absolute transfers: the boot sector's bytes per sector when it is a power
  // of two from 32 to 8,192, else 512. Read when the drive is mapped and again after a disk reset
  // or a write to sector 0. 0 for a drive that is not a FatVolume.
  std::uint32_t sectorSize(int driveNumber) const;
  // Whether a file created on drive target would be allocated on the volume that drive source
  // reads: the same letter, or two letters over the same image, device or partition bytes, or a
  // host folder on the file system mounted from the source's block device.
  bool sharesVolume(char source, char target) const;
  // Letters of the drives that exist (every kind but Absent), ascending.
  std::string letters() const;

  DosVersion dosVersion() const { return version_; }

  // ---- absolute sector services ----
  // Transfer count consecutive sectors from firstSector. The classic form uses only the low 16
  // bits of firstSector (as the register does). buffer must hold count * sectorSize bytes.
  // Fails on: Absent, NoMedium and HostFolder drives, a form the rules refuse, a range past the
  // end of the volume, a short buffer, an I/O error, a write to a read-only drive.
  bool absoluteRead(int driveNumber, SectorForm form, std::uint32_t firstSector,
                    std::uint32_t count, std::span<std::uint8_t> buffer);
  bool absoluteWrite(int driveNumber, SectorForm form, std::uint32_t firstSector,
                     std::uint32_t count, std::span<const std::uint8_t> buffer);

  // Writes everything back (flush of every FatVolume drive) and tells the listeners to drop
  // their caches. Returns false when a flush failed.
  bool resetDisk();

  // Listeners hear every absolute transfer and every disk reset; the id removes one again.
  int addListener(DriveListener listener);
  void removeListener(int id);
  // Absolute writes and disk resets that concerned this drive so far.
  std::uint64_t changeCount(int driveNumber) const;

  static int letterToNumber(char letter);

  // ---- the undo journal (storage/transaction.h) ----
  // Puts every FAT volume, now and later mapped, behind a JournalDevice whose journals go to
  // store; without this call transactions write straight through. The store outlives the table.
  void useJournal(JournalStore& store);
  JournalStore* journal() const { return journal_; }
  // The journalled volume of a FatVolume drive, else null.
  JournalDevice* journalDevice(int driveNumber) const;
  // The steps of platform::Transaction: begin one (or join the open one), end it with or
  // without commit. True when the outermost commit put every write on its volume.
  void beginTransaction();
  bool endTransaction(bool commit, JournalKind kind, std::string& error);
  // Why commits failed in this run (journal or volume refused), each reason once, for the user.
  const std::vector<std::string>& journalFailures() const { return journalFailures_; }

 private:
  struct Slot {
    DriveKind kind = DriveKind::Absent;
    std::unique_ptr<BlockDevice> owned;
    BlockDevice* device = nullptr;
    std::filesystem::path folder;
    std::optional<VolumeSource> source;
    std::uint32_t sectorSize = 0;
    std::uint64_t changes = 0;
    std::unique_ptr<JournalDevice> journalled;  // in front of device's volume once journalling
  };
  Slot* slot(int driveNumber);
  const Slot* slot(int driveNumber) const;
  bool transferAllowed(const Slot& s, SectorForm form, std::uint32_t firstSector,
                       std::uint32_t count, std::size_t bufferSize) const;
  void notify(const DriveEvent& event);
  void journalSlot(Slot& s, char letter);
  void dropCaches();

  Slot slots_[26];
  DosVersion version_;
  std::vector<std::pair<int, DriveListener>> listeners_;
  int nextListenerId_ = 1;
  JournalStore* journal_ = nullptr;
  int transactionDepth_ = 0;
  bool transactionFailed_ = false;
  std::vector<std::string> journalFailures_;
};

// The sector size the absolute services use for a volume whose sector 0 is bootSector.
std::uint32_t sectorSizeFromBootSector(std::span<const std::uint8_t> bootSector);

}  // namespace platform
