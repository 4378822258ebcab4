/*
 * Carries out DOS-style file calls, by path or by handle, on either a host folder or a FAT volume.
 * A path call goes through parse, which turns the text into padded names from the root, then
 * through medium, which builds the backend for the drive afresh, and then runs on that backend.
 * create and open put an OpenFile into handles_. Later handle calls find it there and, for FAT
 * files, first check that the drive still holds the same device. Kept between calls are the
 * current drive, a current directory for each letter, the open files and the spared clusters of
 * each drive.
 */
#include "storage/file_services.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <utility>

#include "storage/drives.h"
#include "storage/fat_layout.h"
#include "storage/fat_volume.h"
#include "storage/host_folder.h"

namespace platform {

// ---- names ----

std::uint8_t dosUpperCase(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 'A');
  // DOS's country case map of code page 437: letters with a capital form get it, the others
  // lose their accent.
  switch (c) {
    case 0x81: return 0x9A;  // ü
    case 0x82: return 0x90;  // é
    // Folding can merge names: 0x83, 0x85 and 0xA0 all become a plain 'A', so names differing only
    // in these bytes are the same name afterwards.
    case 0x83: case 0x85: case 0xA0: return 'A';
    case 0x84: return 0x8E;  // ä
    case 0x86: return 0x8F;  // å
    case 0x87: return 0x80;  // ç
    case 0x88: case 0x89: case 0x8A: return 'E';
    case 0x8B: case 0x8C: case 0x8D: case 0xA1: return 'I';
    case 0x91: return 0x92;  // æ
    case 0x93: case 0x95: case 0xA2: return 'O';
    case 0x94: return 0x99;  // ö
    case 0x96: case 0x97: case 0xA3: return 'U';
    case 0x98: return 'Y';
    case 0xA4: return 0xA5;  // ñ
    // No result above is itself a case of this switch, so folding a second time changes nothing;
    // matchesDosPattern can therefore fold names that are already folded.
    default: return c;
  }
}

namespace {

// Codes from 0x80 up are allowed. The wildcards count as forbidden here, so foldPart has to let
// them through before it asks.
bool forbiddenInName(std::uint8_t c) {
  if (c <= 0x20) return true;
  switch (c) {
    case '"': case '*': case '+': case ',': case '/': case ':': case ';': case '<': case '=':
    case '>': case '?': case '[': case '\\': case ']': case '|': case '.':
      return true;
    default:
      return false;
  }
}

// Writes at most width bytes into field, which the caller has already filled with blanks. Longer
// parts are cut, not refused: "LONGFILENAME" leaves "LONGFILE" in a field of 8.
bool foldPart(std::string_view part, bool allowWildcards, std::uint8_t* field, std::size_t width) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(part[i]);
    if (allowWildcards && c == '*') {
      for (std::size_t k = i; k < width; ++k) field[k] = '?';
      return i + 1 == part.size();  // DOS ignores what follows; a typing error is refused here
    }
    // Checked before the width test, so a forbidden character makes the name invalid even where it
    // would have been cut off.
    if (!(allowWildcards && c == '?') && forbiddenInName(c)) return false;
    if (i < width) field[i] = dosUpperCase(c);
  }
  return true;
}

}  // namespace

// Turns "readme.txt" into the 11 bytes "README  TXT": 8 for the base, 3 for the extension, no dot.
// On false, out may be partly filled and must not be used.
bool foldDosName(std::string_view component, bool allowWildcards, DosName& out) {
  out.fill(' ');
  const std::size_t dot = component.find('.');
  const std::string_view base = component.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : component.substr(dot + 1);
  // Refuses ".txt", "a.b.c" and the empty component between two separators in a row. "a." passes
  // and equals "a", as an empty extension is just blanks.
  if (base.empty() || extension.find('.') != std::string_view::npos) return false;
  if (!foldPart(base, allowWildcards, out.data(), 8) ||
      !foldPart(extension, allowWildcards, out.data() + 8, 3))
    return false;
  // On a FAT disk this first byte marks a deleted entry, so a name that really begins with that
  // character is held under a substitute byte; formatDosName turns it back.
  if (out[0] == direntry::deletedMark) out[0] = direntry::escapedE5;
  return true;
}

// The way back from foldDosName: "README  TXT" becomes "README.TXT", and a name with a blank
// extension gets no dot.
std::string formatDosName(const DosName& name) {
  std::string text;
  // Only trailing blanks are dropped; one inside a name stays. The returned length tells the
  // caller whether the part was empty.
  auto part = [&](std::size_t from, std::size_t width) {
    std::size_t length = width;
    while (length > 0 && name[from + length - 1] == ' ') --length;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(name[from + i]));
    return length;
  };
  part(0, 8);
  if (!text.empty() && static_cast<std::uint8_t>(text[0]) == direntry::escapedE5)
    text[0] = static_cast<char>(direntry::deletedMark);
  const std::size_t base = text.size();
  text.push_back('.');
  // The dot was added before the extension was known to exist; cutting back to base removes it
  // again.
  if (part(8, 3) == 0) text.resize(base);
  return text;
}

bool matchesDosPattern(const DosName& name, const DosName& pattern) {
  for (std::size_t i = 0; i < name.size(); ++i)
    if (pattern[i] != '?' && dosUpperCase(pattern[i]) != dosUpperCase(name[i])) return false;
  return true;
}

bool searchAccepts(std::uint8_t entryAttributes, std::uint8_t mask) {
  // A mask of exactly VolumeLabel asks for labels alone; with other bits beside it, labels are
  // merely added to the ordinary result.
  if (mask == DosAttribute::VolumeLabel) return (entryAttributes & DosAttribute::VolumeLabel) != 0;
  constexpr std::uint8_t onlyWhenAsked = DosAttribute::Hidden | DosAttribute::System |
                                         DosAttribute::VolumeLabel | DosAttribute::Directory;
  // An entry drops out if it has one of these bits that the mask lacks: a hidden system file needs
  // both bits in the mask. Other bits, such as read-only, never keep an entry out.
  return (entryAttributes & onlyWhenAsked & ~mask) == 0;
}

// Separates failures of the drive or its medium from refusals that concern the request, such as a
// path that does not exist.
bool isCriticalError(DosError error) {
  switch (error) {
    case DosError::WriteProtected:
    case DosError::NotReady:
    case DosError::WriteFault:
    case DosError::ReadFault:
    case DosError::GeneralFailure:
      return true;
    default:
      return false;
  }
}

// Packs the date as 7 bits of year, 4 of month, 5 of day, and the time as 5 bits of hour, 6 of
// minute, 5 of half seconds. 1995-06-15 13:45:30 gives 0x1ECF and 0x6DAF. Odd seconds round down.
// Apart from the year, the arguments must already be in range, or they spill into neighbouring
// bits.
DosTimestamp makeDosTimestamp(int year, int month, int day, int hour, int minute, int second) {
  // Seven bits hold 0 to 127 years after 1980. Only the year is moved: 3 May 1970 becomes 3 May
  // 1980.
  year = std::clamp(year, 1980, 2107);
  return {static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day),
          static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
}

DosTimestamp hostLocalTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) return makeDosTimestamp(1980, 1, 1, 0, 0, 0);
  // std::tm counts years from 1900 and months from 0.
  return makeDosTimestamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec);
}

// ---- the services ----

struct FileServices::ParsedPath {
  char drive = 'A';
  std::vector<DosName> directory;  // from the root
  std::optional<DosName> name;     // absent when the path ends in a separator, "." or ".."
  bool climbed = false;            // ".." was used: never allowed on a host folder
};

struct FileServices::Medium {
  // After medium succeeds, exactly one of fat and host is set; callers test host and otherwise use
  // fat without a further check.
  DriveKind kind = DriveKind::Absent;
  BlockDevice* device = nullptr;
  std::optional<FatVolume> fat;
  std::optional<HostFolder> host;
};

// A hostFd of 0 or more marks a host file; otherwise device and fatFile say where the file is. The
// object owns the descriptor.
struct FileServices::OpenFile {
  char drive = 'A';
  OpenAccess access = OpenAccess::Read;
  // May lie past the end of the file, since seek does not compare it with the size.
  std::uint32_t position = 0;
  BlockDevice* device = nullptr;  // the volume it was opened on; null for a host file
  FatFileRef fatFile;
  int hostFd = -1;
  std::vector<DosName> hostDirectory;  // where a host file was opened, and under which name
  DosName hostName{};

  OpenFile() = default;
  // The source is left with -1, or its destructor would close the descriptor that the new object
  // now uses. Declaring this constructor also rules out copies, so a descriptor has one owner.
  OpenFile(OpenFile&& other) noexcept
      : drive(other.drive), access(other.access), position(other.position), device(other.device),
        fatFile(other.fatFile), hostFd(std::exchange(other.hostFd, -1)),
        hostDirectory(std::move(other.hostDirectory)), hostName(other.hostName) {}
  ~OpenFile() {
    // Clearing a slot in handles_ thus closes the host file, and so does leaving create or open
    // early once the descriptor is stored.
    if (hostFd >= 0) ::close(hostFd);
  }
};

FileServices::FileServices(Drives& drives, TimestampSource clock)
    : drives_(drives), clock_(std::move(clock)) {
  const std::string letters = drives_.letters();
  // Starts on the first listed letter from C on, so "ABD" starts on D; with floppy letters alone
  // it starts on A.
  const auto fromC = std::find_if(letters.begin(), letters.end(), [](char c) { return c >= 'C'; });
  currentDrive_ = fromC != letters.end() ? *fromC : 'A';
}

// Defined here because destroying the pointers in handles_ needs the complete OpenFile type.
FileServices::~FileServices() = default;

namespace {

char driveLetter(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return letter;
}

}  // namespace

// Works on the text alone and does not ask whether the drive or directories exist. With GAMES\SAVE
// current on C, "C:..\a.txt" gives directory GAMES, name A.TXT and climbed set.
DosResult<FileServices::ParsedPath> FileServices::parse(std::string_view path,
                                                        bool nameIsPattern) const {
  // The text may come with a terminating zero and more behind it. Without this cut, the zero would
  // make the name invalid.
  path = path.substr(0, path.find('\0'));
  while (!path.empty() && path.back() == ' ') path.remove_suffix(1);
  ParsedPath parsed;
  parsed.drive = currentDrive_;
  if (path.size() >= 2 && path[1] == ':') {
    parsed.drive = driveLetter(path[0]);
    if (parsed.drive < 'A' || parsed.drive > 'Z') return {DosError::InvalidDrive};
    path.remove_prefix(2);
  }
  // A relative path starts from the current directory of the drive it names, which need not be the
  // current drive.
  const bool absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
  if (absolute) path.remove_prefix(1);
  else parsed.directory = currentDirectories_[parsed.drive - 'A'];

  std::vector<std::string_view> components;
  while (!path.empty()) {
    const std::size_t separator = path.find_first_of("\\/");
    components.push_back(path.substr(0, separator));
    if (separator == std::string_view::npos) break;
    path.remove_prefix(separator + 1);
    // "A\" gives the components "A" and "". Without the empty one, A would be last and be taken as
    // the file name instead of a directory.
    if (path.empty()) components.emplace_back();  // a trailing separator: no name
  }
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string_view c = components[i];
    const bool last = i + 1 == components.size();
    if (c == ".") continue;
    if (c == "..") {
      if (parsed.directory.empty()) return {DosError::PathNotFound};
      // The step up is purely textual: the directory dropped here is never looked up.
      parsed.directory.pop_back();
      parsed.climbed = true;
      continue;
    }
    if (last && c.empty()) break;
    DosName name;
    // Wildcards pass only in the last component of a search pattern. A malformed name counts as a
    // path error, even in the last place.
    if (!foldDosName(c, last && nameIsPattern, name)) return {DosError::PathNotFound};
    if (last) parsed.name = name;
    else parsed.directory.push_back(name);
  }
  return {DosError::None, std::move(parsed)};
}

// Called afresh for each operation, so a changed medium is noticed at the next call. Absent drives
// give InvalidDrive, empty ones NotReady.
DosResult<FileServices::Medium> FileServices::medium(char letter) {
  letter = driveLetter(letter);
  if (letter < 'A' || letter > 'Z') return {DosError::InvalidDrive};
  const int number = Drives::letterToNumber(letter);
  Medium m;
  m.kind = drives_.kind(number);
  switch (m.kind) {
    case DriveKind::Absent:
      return {DosError::InvalidDrive};
    case DriveKind::NoMedium:
      return {DosError::NotReady};
    case DriveKind::HostFolder:
      m.host.emplace(drives_.hostFolder(number));
      return {DosError::None, std::move(m)};
    case DriveKind::FatVolume: {
      m.device = drives_.device(number);
      if (!m.device) return {DosError::NotReady};
      auto geometry = readFatGeometry(*m.device);
      if (!geometry.ok()) return {geometry.error};
      m.fat.emplace(*m.device, geometry.value);
      // The pointer leads into spared_, so the clusters recorded as taken outlast this short-lived
      // volume object.
      m.fat->spare(spared(letter));
      return {DosError::None, std::move(m)};
    }
  }
  return {DosError::InvalidDrive};
}

FileServices::OpenFile* FileServices::file(std::int32_t handle) {
  // Subtracting in 64 bits keeps a very negative handle from overflowing; it simply falls below 0.
  const std::int64_t index = std::int64_t{handle} - firstHandle;
  if (index < 0 || index >= static_cast<std::int64_t>(handles_.size())) return nullptr;
  return handles_[static_cast<std::size_t>(index)].get();
}

// Asked before create or open touches the disk, so that a full table cannot leave behind a file
// that was created or emptied for nothing.
bool FileServices::handlesExhausted() const {
  return std::count_if(handles_.begin(), handles_.end(), [](auto& h) { return h != nullptr; }) >=
         maxOpenFiles;
}

char FileServices::driveOf(std::int32_t handle) {
  const OpenFile* f = file(handle);
  return f ? f->drive : 0;
}

// Null when nothing is spared on that drive. The pointer must not be kept beyond stopSparing.
SparedClusters* FileServices::spared(char letter) {
  letter = driveLetter(letter);
  if (letter < 'A' || letter > 'Z') return nullptr;
  auto& slot = spared_[static_cast<std::size_t>(letter - 'A')];
  return slot ? &*slot : nullptr;
}

void FileServices::spareClusters(char letter, std::vector<std::uint8_t> claimed) {
  letter = driveLetter(letter);
  if (letter < 'A' || letter > 'Z') return;
  // Replaces an earlier list for the drive and starts with no clusters taken.
  spared_[static_cast<std::size_t>(letter - 'A')] = SparedClusters{std::move(claimed), {}};
}

void FileServices::stopSparing(char letter) {
  letter = driveLetter(letter);
  if (letter >= 'A' && letter <= 'Z') spared_[static_cast<std::size_t>(letter - 'A')].reset();
}

std::vector<std::uint32_t> FileServices::sparedClustersTaken(char letter) const {
  letter = driveLetter(letter);
  if (letter < 'A' || letter > 'Z') return {};
  const auto& slot = spared_[static_cast<std::size_t>(letter - 'A')];
  // An empty result means either that none were taken or that sparing is off.
  return slot ? slot->taken : std::vector<std::uint32_t>{};
}

DosResult<ClusterForecast> FileServices::forecastClusters(std::string_view path, std::uint32_t size) {
  auto parsed = parse(path, false);
  if (!parsed.ok()) return {parsed.error};
  if (!parsed.value.name) return {DosError::PathNotFound};
  auto m = medium(parsed.value.drive);
  if (!m.ok()) return {m.error};
  // A host folder takes no clusters that deleted entries claim.
  if (!m.value.fat) return {DosError::None, {true, {}}};
  return m.value.fat->forecast(parsed.value.directory, *parsed.value.name, size);
}

DosResult<std::int32_t> FileServices::addHandle(OpenFile&& file) {
  // The lowest free slot is used first: with three files open, closing the second makes the next
  // open return the second's handle again.
  for (std::size_t i = 0; i < handles_.size(); ++i)
    if (!handles_[i]) {
      handles_[i] = std::make_unique<OpenFile>(std::move(file));
      return {DosError::None, firstHandle + static_cast<std::int32_t>(i)};
    }
  if (handles_.size() >= static_cast<std::size_t>(maxOpenFiles)) return {DosError::TooManyOpenFiles};
  handles_.push_back(std::make_unique<OpenFile>(std::move(file)));
  return {DosError::None, firstHandle + static_cast<std::int32_t>(handles_.size() - 1)};
}

DosResult<std::int32_t> FileServices::create(std::string_view path, CreateMode mode,
                                             std::uint8_t attributes) {
  auto parsed = parse(path, false);
  if (!parsed.ok()) return {parsed.error};
  if (!parsed.value.name) return {DosError::PathNotFound};
  if (handlesExhausted()) return {DosError::TooManyOpenFiles};
  auto m = medium(parsed.value.drive);
  if (!m.ok()) return {m.error};
  OpenFile file;
  file.drive = parsed.value.drive;
  file.access = OpenAccess::ReadWrite;
  if (m.value.host) {
    // Known only now, because ".." is refused or accepted depending on what the drive turns out to
    // hold.
    if (parsed.value.climbed) return {DosError::AccessDenied};
    auto fd = m.value.host->create(parsed.value.directory, *parsed.value.name, mode, attributes);
    if (!fd.ok()) return {fd.error};
    file.hostFd = fd.value;
    // Kept so that write can later check that the descriptor still belongs to the file at this
    // path.
    file.hostDirectory.assign(parsed.value.directory.begin(), parsed.value.directory.end());
    file.hostName = *parsed.value.name;
  } else {
    auto ref = m.value.fat->create(parsed.value.directory, *parsed.value.name, mode, attributes,
                                   clock_());
    if (!ref.ok()) return {ref.error};
    file.device = m.value.device;
    file.fatFile = ref.value;
  }
  return addHandle(std::move(file));
}

DosResult<std::int32_t> FileServices::open(std::string_view path, OpenAccess access) {
  // An enum can carry a number outside its named values, so the access mode is checked before
  // anything else.
  if (access != OpenAccess::Read && access != OpenAccess::Write && access != OpenAccess::ReadWrite)
    return {DosError::InvalidAccessCode};
  auto parsed = parse(path, false);
  if (!parsed.ok()) return {parsed.error};
  if (!parsed.value.name) return {DosError::FileNotFound};
  if (handlesExhausted()) return {DosError::TooManyOpenFiles};
  auto m = medium(parsed.value.drive);
  if (!m.ok()) return {m.error};
  OpenFile file;
  file.drive = parsed.value.drive;
  file.access = access;
  if (m.value.host) {
    if (parsed.value.climbed) return {DosError::AccessDenied};
    auto fd = m.value.host->open(parsed.value.directory, *parsed.value.name, access);
    if (!fd.ok()) return {fd.error};
    file.hostFd = fd.value;
    file.hostDirectory.assign(parsed.value.directory.begin(), parsed.value.directory.end());
    file.hostName = *parsed.value.name;
  } else {
    auto ref = m.value.fat->open(parsed.value.directory, *parsed.value.name,
                                 access != OpenAccess::Read);
    if (!ref.ok()) return {ref.error};
    file.device = m.value.device;
    file.fatFile = ref.value;
  }
  return addHandle(std::move(file));
}

namespace {

// The volume an open FAT file lives on, if the drive still holds the same one.
DosResult<FatVolume> volumeOf(Drives& drives, char drive, BlockDevice* device, SparedClusters* spared) {
  const int number = Drives::letterToNumber(drive);
  // A handle is tied to the device it was opened on. On another disk the stored entry offset would
  // point at unrelated data.
  if (drives.kind(number) != DriveKind::FatVolume || drives.device(number) != device)
    return {DosError::InvalidHandle, FatVolume(*device, {})};
  auto geometry = readFatGeometry(*device);
  FatVolume volume(*device, geometry.value);
  volume.spare(spared);
  // If the boot sector no longer describes a FAT volume, its error goes along, and callers must
  // test ok() before using the volume.
  return {geometry.error, volume};
}

// A read or write at an open file's position, on its host file or its FAT volume; the position
// moves on by what was transferred.
template <class File, class OnHost, class OnVolume>
DosResult<std::uint32_t> transfer(Drives& drives, SparedClusters* spared, File* f, OpenAccess refused,
                                  OnHost onHost, OnVolume onVolume) {
  if (!f) return {DosError::InvalidHandle};
  // Read passes Write here and write passes Read, so a ReadWrite handle passes both ways.
  if (f->access == refused) return {DosError::AccessDenied};
  DosResult<std::uint32_t> result;
  if (f->hostFd >= 0) {
    result = onHost(f->hostFd, f->position);
  } else {
    auto volume = volumeOf(drives, f->drive, f->device, spared);
    if (!volume.ok()) return {volume.error};
    result = onVolume(volume.value, f->fatFile, f->position);
  }
  // Moves by what was really transferred: at position 100, a read of 50 bytes that gets 20 leaves
  // 120. After an error the position stays.
  if (result.ok()) f->position += result.value;
  return result;
}

}  // namespace

DosResult<std::uint32_t> FileServices::read(std::int32_t handle, std::span<std::uint8_t> out) {
  // Reading takes no clusters, hence no spared list.
  return transfer(
      drives_, nullptr, file(handle), OpenAccess::Write,
      [&](int fd, std::uint32_t position) { return HostFolder::read(fd, position, out); },
      [&](FatVolume& volume, const FatFileRef& ref, std::uint32_t position) {
        return volume.read(ref, position, out);
      });
}

DosResult<std::uint32_t> FileServices::write(std::int32_t handle, std::span<const std::uint8_t> in,
                                             const WriteProgress& progress) {
  // Data for a host file whose folder has gone or been replaced would land where nobody can
  // reach it, while the write reported success: such a handle no longer names a file.
  if (OpenFile* f = file(handle); f && f->hostFd >= 0 && f->access != OpenAccess::Read) {
    // Read-only handles skip this check and get AccessDenied from transfer below.
    auto m = medium(f->drive);
    if (!m.ok()) return {m.error};
    if (!m.value.host) return {DosError::InvalidHandle};
    if (DosError e = m.value.host->checkOpenFile(f->hostDirectory, f->hostName, f->hostFd);
        e != DosError::None)
      return {e};
  }
  OpenFile* target = file(handle);
  // An unknown handle is still passed on as null; transfer turns it into InvalidHandle.
  return transfer(
      drives_, target ? spared(target->drive) : nullptr, target, OpenAccess::Read,
      [&](int fd, std::uint32_t position) { return HostFolder::write(fd, position, in); },
      [&](FatVolume& volume, const FatFileRef& ref, std::uint32_t position) {
        return volume.write(ref, position, in, clock_(), progress);
      });
}

DosResult<std::uint32_t> FileServices::seek(std::int32_t handle, std::int32_t offset,
                                            SeekOrigin origin) {
  OpenFile* f = file(handle);
  if (!f) return {DosError::InvalidHandle};
  std::int64_t base = 0;
  if (origin == SeekOrigin::Current) {
    base = f->position;
  } else if (origin == SeekOrigin::End) {
    // The size is asked for anew each time, since OpenFile does not hold it and the file may have
    // grown.
    DosResult<std::uint32_t> size;
    if (f->hostFd >= 0) {
      size = HostFolder::fileSize(f->hostFd);
    } else {
      auto volume = volumeOf(drives_, f->drive, f->device, nullptr);
      if (!volume.ok()) return {volume.error};
      size = volume.value.fileSize(f->fatFile);
    }
    if (!size.ok()) return size;
    base = size.value;
  } else if (origin != SeekOrigin::Start) {
    return {DosError::InvalidFunction};
  }
  // In 64 bits neither direction can wrap: position 10 with offset -20 gives -10, which is
  // refused, and the old position stays.
  const std::int64_t target = base + offset;
  if (target < 0 || target > 0xFFFFFFFF) return {DosError::InvalidFunction};
  f->position = static_cast<std::uint32_t>(target);
  return {DosError::None, f->position};
}

DosError FileServices::close(std::int32_t handle) {
  if (!file(handle)) return DosError::InvalidHandle;
  // The slot stays in the table as null, so the other handles keep their numbers and addHandle can
  // fill it again.
  handles_[static_cast<std::size_t>(handle - firstHandle)].reset();
  return DosError::None;
}

DosError FileServices::remove(std::string_view path) {
  auto parsed = parse(path, false);
  if (!parsed.ok()) return parsed.error;
  if (!parsed.value.name) return DosError::FileNotFound;
  auto m = medium(parsed.value.drive);
  if (!m.ok()) return m.error;
  if (m.value.host) {
    if (parsed.value.climbed) return DosError::AccessDenied;
    return m.value.host->remove(parsed.value.directory, *parsed.value.name);
  }
  return m.value.fat->remove(parsed.value.directory, *parsed.value.name);
}

DosResult<std::uint8_t> FileServices::getAttributes(std::string_view path) {
  auto parsed = parse(path, false);
  if (!parsed.ok()) return {parsed.error};
  if (!parsed.value.name) return {DosError::PathNotFound};
  auto m = medium(parsed.value.drive);
  if (!m.ok()) return {m.error};
  if (m.value.host) {
    if (parsed.value.climbed) return {DosError::AccessDenied};
    return m.value.host->getAttributes(parsed.value.directory, *parsed.value.name);
  }
  return m.value.fat->getAttributes(parsed.value.directory, *parsed.value.name);
}

DosError FileServices::setAttributes(std::string_view path, std::uint8_t attributes) {
  auto parsed = parse(path, false);
  if (!parsed.ok()) return parsed.error;
  if (!parsed.value.name) return DosError::PathNotFound;
  auto m = medium(parsed.value.drive);
  if (!m.ok()) return m.error;
  if (m.value.host) {
    if (parsed.value.climbed) return DosError::AccessDenied;
    return m.value.host->setAttributes(parsed.value.directory, *parsed.value.name, attributes);
  }
  return m.value.fat->setAttributes(parsed.value.directory, *parsed.value.name, attributes);
}

DosError FileServices::findFirst(std::string_view pattern, std::uint8_t attributes,
                                 SearchArea& area) {
  auto parsed = parse(pattern, true);
  if (!parsed.ok()) return parsed.error;
  if (!parsed.value.name) return DosError::PathNotFound;
  auto m = medium(parsed.value.drive);
  if (!m.ok()) return m.error;
  if (m.value.host && parsed.value.climbed) return DosError::AccessDenied;
  // Reset only after the path and drive have passed, so those errors leave the caller's area as it
  // was. From here on it holds all that findNext needs to go on.
  area = SearchArea{};
  area.drive = parsed.value.drive;
  area.directory = std::move(parsed.value.directory);
  area.pattern = *parsed.value.name;
  area.mask = attributes;
  // The first match is found by the same routine as the later ones, starting from the fresh area's
  // slot.
  return m.value.host ? m.value.host->findNext(area) : m.value.fat->findNext(area);
}

DosError FileServices::findNext(SearchArea& area) {
  // findFirst stores a letter here, so 0 means that no search was begun in this area.
  if (area.drive == 0) return DosError::NoMoreFiles;
  auto m = medium(area.drive);
  if (!m.ok()) return m.error;
  return m.value.host ? m.value.host->findNext(area) : m.value.fat->findNext(area);
}

DosResult<FreeSpace> FileServices::freeSpace(char letter) {
  auto m = medium(letter == 0 ? currentDrive_ : letter);
  if (!m.ok()) return {m.error};
  auto space = m.value.host ? m.value.host->freeSpace() : m.value.fat->freeSpace();
  if (!space.ok()) return space;
  // DOS reports at most 2 GiB - 1: the product is a 32-bit signed value for its callers.
  const std::uint64_t clusterBytes =
      std::uint64_t{space.value.sectorsPerCluster} * space.value.bytesPerSector;
  // With 32,768-byte clusters the limit is 65,535, or 2,147,450,880 bytes. The lower bound of 1
  // prevents a division by zero.
  const auto maxClusters = static_cast<std::uint32_t>(0x7FFFFFFFu / std::max<std::uint64_t>(clusterBytes, 1));
  space.value.freeClusters = std::min(space.value.freeClusters, maxClusters);
  space.value.totalClusters = std::min(space.value.totalClusters, maxClusters);
  return space;
}

DosError FileServices::setCurrentDrive(char letter) {
  letter = driveLetter(letter);
  // A drive without a medium may become current; only an absent one is refused.
  if (letter < 'A' || letter > 'Z' || drives_.kind(Drives::letterToNumber(letter)) == DriveKind::Absent)
    return DosError::InvalidDrive;
  currentDrive_ = letter;
  return DosError::None;
}

DosResult<std::string> FileServices::currentDirectory(char letter) const {
  letter = driveLetter(letter == 0 ? currentDrive_ : letter);
  if (letter < 'A' || letter > 'Z' || drives_.kind(Drives::letterToNumber(letter)) == DriveKind::Absent)
    return {DosError::InvalidDrive};
  // The result has neither drive nor leading separator, like GAMES\SAVE, and is empty for the
  // root.
  std::string text;
  for (const DosName& name : currentDirectories_[letter - 'A']) {
    if (!text.empty()) text.push_back('\\');
    text += formatDosName(name);
  }
  return {DosError::None, text};
}

DosError FileServices::changeDirectory(std::string_view path) {
  auto parsed = parse(path, false);
  if (!parsed.ok()) return parsed.error;
  // parse takes the last component for a file name; here it is one more directory. "\" has none
  // and leads to the root.
  if (parsed.value.name) parsed.value.directory.push_back(*parsed.value.name);
  auto m = medium(parsed.value.drive);
  if (!m.ok()) return m.error;
  if (m.value.host && parsed.value.climbed) return DosError::AccessDenied;
  const DosError e = m.value.host ? m.value.host->checkDirectory(parsed.value.directory)
                                  : m.value.fat->checkDirectory(parsed.value.directory);
  // The backend may report the missing last component as a file, but for this call it is a part of
  // the path.
  if (e != DosError::None) return e == DosError::FileNotFound ? DosError::PathNotFound : e;
  // Stored only after the check succeeded, and for the named drive alone: "D:\X" given while on C
  // leaves C current.
  currentDirectories_[parsed.value.drive - 'A'] = std::move(parsed.value.directory);
  return DosError::None;
}

}  // namespace platform
