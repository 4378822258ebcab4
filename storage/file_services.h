#pragma once
// The DOS file services (the kernel's part of interrupt 21h) for every drive of the drive table:
// handle-based create, open, read, write, seek, close, delete, attributes, find first and next,
// free space and the current drive and directory. A FAT drive is served by this project's own
// FAT12/16 file system inside the volume, a host-folder drive by the host files of that folder,
// a drive without medium answers "not ready". Every failure is a DOS error code in the result;
// nothing here prompts or throws.
//
// Paths are DOS paths in code page 437 ("C:\TEXTE\BRIEF.DOC", "C:/TRAMBINC.FAT", "BRIEF.DOC"),
// ended by the end of the view or by a NUL byte; trailing blanks are ignored. Names are 8.3 and
// folded to upper case.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/fat_layout.h"

namespace platform {

class Drives;

// The error codes DOS returns in AX with the carry flag set.
enum class DosError : std::uint16_t {
  None = 0,
  InvalidFunction = 1,
  FileNotFound = 2,
  PathNotFound = 3,       // also: a malformed name or path
  TooManyOpenFiles = 4,
  AccessDenied = 5,       // read-only file, directory, full root, a name leaving a host folder
  InvalidHandle = 6,      // not open, or its directory entry has been changed under it
  InvalidAccessCode = 12,
  InvalidDrive = 15,
  NoMoreFiles = 18,
  WriteProtected = 19,    // the drive refuses writes (read-only image, mounted device)
  NotReady = 21,          // no medium in the drive
  WriteFault = 29,
  ReadFault = 30,
  GeneralFailure = 31,    // the medium holds no FAT12/16 volume this system can use
  FileExists = 80,
};

// True for the errors that DOS raises through its critical-error handler (the drive, not the
// name, is at fault): the toolkit reports them as "drive cannot be read".
bool isCriticalError(DosError error);

template <class T>
struct DosResult {
  DosError error = DosError::None;
  T value{};
  bool ok() const { return error == DosError::None; }
};

// Directory entry attribute bits, as the services' callers name them.
struct DosAttribute {
  static constexpr std::uint8_t ReadOnly = direntry::readOnly;
  static constexpr std::uint8_t Hidden = direntry::hidden;
  static constexpr std::uint8_t System = direntry::system;
  static constexpr std::uint8_t VolumeLabel = direntry::volumeLabel;
  static constexpr std::uint8_t Directory = direntry::directory;
  static constexpr std::uint8_t Archive = direntry::archive;
  static constexpr std::uint8_t LongNamePart = 0x0F;  // the whole low nibble: a VFAT name piece
  static constexpr std::uint8_t AllKinds = 0x3F;
};

// An 8.3 name as a directory entry holds it: 8 bytes of name, 3 of extension, blank-padded,
// upper case. In a search pattern '?' stands for any byte.
using DosName = std::array<std::uint8_t, 11>;

// Folds one path component ("brief.doc") into its directory form ("BRIEF   DOC"). Names longer
// than 8 (extensions longer than 3) are cut, as DOS does. With wildcards, '*' fills the rest of
// its part with '?'. Fails on an empty name, a second dot, a blank or a character DOS forbids.
bool foldDosName(std::string_view component, bool allowWildcards, DosName& out);
// The CP437 upper case of DOS's country table for code page 437 (a-z, the accented letters).
std::uint8_t dosUpperCase(std::uint8_t c);
// "BRIEF   DOC" -> "BRIEF.DOC"; "README     " -> "README". A leading 05h is shown as E5h.
std::string formatDosName(const DosName& name);
// The DOS match of a name against a pattern, byte by byte, '?' matching anything.
bool matchesDosPattern(const DosName& name, const DosName& pattern);
// Whether find first/next (4Eh) returns an entry of these attributes for this attribute mask:
// hidden, system, directory and volume-label entries only when their bits are in the mask; a
// mask of exactly 08h asks for the volume label alone.
bool searchAccepts(std::uint8_t entryAttributes, std::uint8_t mask);

// A DOS date and time word: date day bits 0-4, month 5-8, year - 1980 9-15; time two-second
// count 0-4, minutes 5-10, hours 11-15.
struct DosTimestamp {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  bool operator==(const DosTimestamp&) const = default;
};
DosTimestamp makeDosTimestamp(int year, int month, int day, int hour, int minute, int second);
// Where new and written files take their stamps from; the host's local time by default.
using TimestampSource = std::function<DosTimestamp()>;
DosTimestamp hostLocalTimestamp();

// Bytes written so far by one long write.
using WriteProgress = std::function<void(std::uint64_t written)>;

enum class OpenAccess : std::uint8_t { Read = 0, Write = 1, ReadWrite = 2 };
enum class CreateMode { Truncate, NewOnly };
enum class SeekOrigin { Start = 0, Current = 1, End = 2 };

// The answer of the free-space service (36h): bytes = sectorsPerCluster * bytesPerSector *
// freeClusters, never more than 2 GiB - 1 as DOS reports it.
struct FreeSpace {
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t bytesPerSector = 0;
  std::uint32_t freeClusters = 0;
  std::uint32_t totalClusters = 0;
  std::uint32_t freeBytes() const { return sectorsPerCluster * bytesPerSector * freeClusters; }
};

// The search area of find first / next (DOS's disk transfer area). The caller keeps it between
// the calls; the services keep nothing, so an abandoned search costs nothing.
struct SearchArea {
  // The entry found.
  std::uint8_t attributes = 0;
  DosTimestamp stamp;
  std::uint32_t size = 0;
  DosName entryName{};  // as the directory holds it
  std::string name;     // "NAME.EXT", CP437

  // Where the search goes on (DOS's reserved bytes).
  char drive = 0;
  std::vector<DosName> directory;  // from the root
  DosName pattern{};
  std::uint8_t mask = 0;
  std::uint32_t nextSlot = 0;
};

// The clusters of a FAT drive that new data leaves alone while others are free: the chains that
// deleted entries most likely own (the caller works them out; this layer knows no claims).
struct SparedClusters {
  std::vector<std::uint8_t> claimed;  // claimed[c] != 0: cluster c holds deleted data
  std::vector<std::uint32_t> taken;   // claimed clusters that writes took, in the order taken
  bool spares(std::uint32_t cluster) const { return cluster < claimed.size() && claimed[cluster] != 0; }
};

// What making one file a given size would take from the free clusters.
struct ClusterForecast {
  bool fits = false;                   // the free clusters hold what the file needs beyond its chain
  std::vector<std::uint32_t> claimed;  // the claimed clusters among them, in the order taken
};

class FileServices {
 public:
  // Handles 0 to 4 are DOS's standard devices; files get 5 on.
  static constexpr std::int32_t firstHandle = 5;
  static constexpr std::int32_t maxOpenFiles = 15;

  // The drive table is used, never owned. The current drive starts as the first drive from C on
  // (else A), each current directory as the root.
  explicit FileServices(Drives& drives, TimestampSource clock = hostLocalTimestamp);
  ~FileServices();
  FileServices(const FileServices&) = delete;
  FileServices& operator=(const FileServices&) = delete;

  // 3Ch / 5Bh: creates a file (Truncate: an existing one is emptied; NewOnly: FileExists if one
  // exists) with the attributes (read-only, hidden, system, archive) and opens it for reading
  // and writing.
  DosResult<std::int32_t> create(std::string_view path, CreateMode mode,
                                 std::uint8_t attributes = 0);
  // 3Dh: opens an existing file at position 0.
  DosResult<std::int32_t> open(std::string_view path, OpenAccess access);
  // 3Fh: reads up to out.size() bytes at the position; fewer at the end of the file.
  DosResult<std::uint32_t> read(std::int32_t handle, std::span<std::uint8_t> out);
  // 40h: writes at the position; fewer bytes than asked when the drive is full. Writing 0 bytes
  // sets the file's length to the position. A gap left by a seek past the end reads as zeros.
  // On a FAT drive the bytes go out in runs of contiguous clusters, the FAT and the entry once;
  // progress (if given) hears the bytes written so far while a long write runs.
  DosResult<std::uint32_t> write(std::int32_t handle, std::span<const std::uint8_t> in,
                                 const WriteProgress& progress = {});
  // 42h: moves the position; the result is the new position from the start.
  DosResult<std::uint32_t> seek(std::int32_t handle, std::int32_t offset, SeekOrigin origin);
  // 3Eh.
  DosError close(std::int32_t handle);
  // The drive letter of an open handle; 0 when it is not open.
  char driveOf(std::int32_t handle);
  // 41h: marks the entry deleted (E5h, the rest of it kept) and frees its chain.
  DosError remove(std::string_view path);
  // 43h: the attributes of a file or directory; setting may change read-only, hidden, system
  // and archive only.
  DosResult<std::uint8_t> getAttributes(std::string_view path);
  DosError setAttributes(std::string_view path, std::uint8_t attributes);
  // 4Eh / 4Fh: the next entry of the pattern's directory that matches its name (DOS wildcards)
  // and the attribute mask (see searchAccepts). VFAT name pieces and deleted entries are never
  // returned. NoMoreFiles when nothing (more) matches.
  DosError findFirst(std::string_view pattern, std::uint8_t attributes, SearchArea& area);
  DosError findNext(SearchArea& area);
  // 36h for the drive of letter (0: the current drive).
  DosResult<FreeSpace> freeSpace(char letter);

  // New clusters of files on a FAT drive come from the free clusters outside claimed (see
  // SparedClusters), from the top of the volume down, and from claimed ones only when no other
  // is free; every file gets its clusters from the top down, sparing or not. Kept until
  // stopSparing; set it again whenever the drive's deleted entries may have changed.
  void spareClusters(char letter, std::vector<std::uint8_t> claimed);
  void stopSparing(char letter);
  // The claimed clusters that writes on the drive took since spareClusters.
  std::vector<std::uint32_t> sparedClustersTaken(char letter) const;
  // What writing the file at path (a new one when there is none) up to size bytes would take
  // now, by the same rule as the writes. Directory growth is not counted.
  DosResult<ClusterForecast> forecastClusters(std::string_view path, std::uint32_t size);

  // 19h / 0Eh.
  char currentDrive() const { return currentDrive_; }
  DosError setCurrentDrive(char letter);
  // 47h: the current directory of the drive (0: the current drive) without drive and leading
  // backslash, components joined by backslashes; the root gives "".
  DosResult<std::string> currentDirectory(char letter = 0) const;
  // 3Bh: the path may name a drive; it becomes that drive's current directory.
  DosError changeDirectory(std::string_view path);

 private:
  struct OpenFile;
  struct Medium;
  struct ParsedPath;

  DosResult<ParsedPath> parse(std::string_view path, bool nameIsPattern) const;
  DosResult<Medium> medium(char letter);
  OpenFile* file(std::int32_t handle);
  DosResult<std::int32_t> addHandle(OpenFile&& file);
  bool handlesExhausted() const;
  SparedClusters* spared(char letter);

  Drives& drives_;
  TimestampSource clock_;
  char currentDrive_ = 'A';
  std::array<std::vector<DosName>, 26> currentDirectories_;
  std::array<std::optional<SparedClusters>, 26> spared_;
  std::vector<std::unique_ptr<OpenFile>> handles_;  // index = handle - firstHandle
};

}  // namespace platform
