/*
 * Answers a program's requests about drives, files, sound, commands and its command line by
 * passing them to the services behind p_ and turning the results into blank-padded byte fields and
 * plain numbers. Results and failures come back through reference parameters. Some of these are
 * read before they are overwritten, so the caller must set them before every call: count brings in
 * the capacity of a list and takes out the number of entries, and flagStatus selects the drive
 * before it reports the outcome.
 */
#include "programhost/os_services.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "terminal/clock.h"
#include "system/command_interpreter.h"
#include "storage/drives.h"
#include "storage/file_services.h"
#include "system/process.h"
#include "terminal/tone.h"
#include "terminal/video_memory.h"
#include "textscreen/text_screen.h"

namespace textscreen {

namespace {

constexpr std::int32_t timerHz = 1193180;
constexpr float clockTicksPerSecond = 18.2076f;
constexpr std::int32_t lowestFrequency = 5;
constexpr std::size_t commandLineLimit = 80;
constexpr std::size_t workAreaLength = 200;

// The two tables run in step, and a clear bit shows as '-': attributes 0x21 read A----R.
constexpr std::uint8_t attributeBits[6] = {0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
constexpr std::uint8_t attributeLetters[6] = {'A', 'D', 'V', 'S', 'H', 'R'};

// The pattern up to its NUL byte (or the span's end), as the file services take it.
std::string_view patternOf(std::span<const std::uint8_t> pattern) {
  const auto end = std::find(pattern.begin(), pattern.end(), std::uint8_t{0});
  return {reinterpret_cast<const char*>(pattern.data()),
          static_cast<std::size_t>(end - pattern.begin())};
}

// Text longer than the field is cut without notice, and an empty text just blanks the field. The
// fill comes first, so text must not point into out.
void assignText(std::span<std::uint8_t> out, std::string_view text) {
  std::fill(out.begin(), out.end(), std::uint8_t{' '});
  std::copy_n(text.begin(), std::min(text.size(), out.size()), out.begin());
}

// The filter of findFiles on top of a search that returns every kind of entry.
bool filterAccepts(std::uint8_t entry, std::int32_t filter) {
  // Directories and volume labels need their own filter bit. A file passes on 0x40, or when it
  // shares a read-only, hidden, system or archive bit (0x27) with the filter; a file with none of
  // these bits therefore needs 0x40.
  if (entry & platform::DosAttribute::Directory) return filter & 0x10;
  if (entry & platform::DosAttribute::VolumeLabel) return filter & 0x08;
  return (filter & 0x40) || (entry & filter & 0x27);
}

std::uint8_t upper(std::uint8_t c) { return c >= 'a' && c <= 'z' ? c - 0x20 : c; }

}  // namespace

void OsServices::listDrives(std::span<std::uint8_t> letters, std::int32_t& count) {
  // A count below 1 is taken as 1 and one above 26 as 26, and the span sets a further limit. With
  // drives A and C present and a count of 5, letters gets A, C and three blanks, and count becomes
  // 2.
  const std::size_t capacity =
      std::min<std::size_t>(static_cast<std::size_t>(std::clamp(count, 1, 26)), letters.size());
  std::size_t stored = 0;
  for (char letter = 'A'; letter <= 'Z' && stored < capacity; ++letter)
    if (p_.drives.kind(letter) != platform::DriveKind::Absent)
      letters[stored++] = static_cast<std::uint8_t>(letter);
  std::fill(letters.begin() + static_cast<std::ptrdiff_t>(stored),
            letters.begin() + static_cast<std::ptrdiff_t>(capacity), std::uint8_t{' '});
  count = static_cast<std::int32_t>(stored);
}

void OsServices::getCurrentDrive(std::uint8_t& letter) {
  letter = upper(static_cast<std::uint8_t>(p_.files.currentDrive()));
}

void OsServices::getCurrentDirectory(std::span<std::uint8_t> path, std::int32_t& status) {
  std::fill(path.begin(), path.end(), std::uint8_t{' '});
  const platform::DosResult<std::string> current = p_.files.currentDirectory(0);
  if (!current.ok() || path.empty()) {
    if (!path.empty()) path[0] = 0;
    status = 1;
    return;
  }
  // One byte is kept for the closing NUL, so a path field of 64 bytes holds 63 characters; longer
  // paths are cut and still report status 0.
  const std::size_t n = std::min(current.value.size(), path.size() - 1);
  std::copy_n(current.value.begin(), n, path.begin());
  path[n] = 0;
  status = 0;
}

void OsServices::getFreeSpace(const std::uint8_t& letter, std::int32_t& bytes,
                              std::int32_t& flagStatus) {
  bytes = 0;
  char drive = 0;  // the current drive
  // On entry 0 asks for the current drive and ignores letter; other values ask for the drive in
  // letter. On return 0 is success, 1 a drive that does not exist and 2 another failure, with
  // bytes left at 0 for both failures.
  if (flagStatus != 0) {
    drive = static_cast<char>(upper(letter));
    if (drive < 'A' || drive > 'Z' || p_.drives.kind(drive) == platform::DriveKind::Absent) {
      flagStatus = 1;
      return;
    }
  }
  const platform::DosResult<platform::FreeSpace> space = p_.files.freeSpace(drive);
  if (!space.ok()) {
    flagStatus = space.error == platform::DosError::InvalidDrive ? 1 : 2;
    return;
  }
  // The first factor is widened so that the product is formed in 64 bits. 8 sectors of 512 bytes
  // in 1,000,000 free clusters make 4,096,000,000, which is reported as 2,147,483,647.
  const std::uint64_t free = static_cast<std::uint64_t>(space.value.sectorsPerCluster) *
                             space.value.bytesPerSector * space.value.freeClusters;
  bytes = static_cast<std::int32_t>(
      std::min<std::uint64_t>(free, std::numeric_limits<std::int32_t>::max()));
  flagStatus = 0;
}

void OsServices::findFiles(std::span<const std::uint8_t> pattern, const std::int32_t& attributes,
                           std::int32_t& count, std::span<FileName> names) {
  const std::size_t capacity =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 1)), names.size());
  std::size_t stored = 0;
  platform::SearchArea area;
  platform::DosError error =
      p_.files.findFirst(patternOf(pattern), platform::DosAttribute::AllKinds, area);
  while (error == platform::DosError::None && stored < capacity) {
    if (!area.name.empty() && area.name[0] != '.' && filterAccepts(area.attributes, attributes)) {
      names[stored] = FileName{};
      assignText(names[stored].span(), area.name);
      ++stored;
    }
    // Once the list is full no further search is made, so error stays None and the count is
    // returned as a success.
    if (stored < capacity) error = p_.files.findNext(area);
  }
  for (std::size_t i = stored; i < capacity; ++i) names[i] = FileName{};
  // Running out of matches is the normal end and returns the number stored. A critical error
  // returns -1 instead, though names found before it remain in the list.
  count = platform::isCriticalError(error) ? -1 : static_cast<std::int32_t>(stored);
}

void OsServices::getFileInfo(std::span<const std::uint8_t> pattern, std::span<std::uint8_t> name,
                             std::span<std::uint8_t> attributes, std::int32_t& date,
                             std::int32_t& time, std::int32_t& size) {
  // All results are cleared before the search, so a pattern without a match leaves blank fields
  // and zeros.
  assignText(name, {});
  assignText(attributes, {});
  date = time = size = 0;
  platform::SearchArea area;
  if (p_.files.findFirst(patternOf(pattern), platform::DosAttribute::AllKinds, area) !=
      platform::DosError::None)
    return;
  assignText(name, area.name);
  for (std::size_t i = 0; i < attributes.size() && i < 6; ++i)
    attributes[i] = (area.attributes & attributeBits[i]) ? attributeLetters[i] : '-';
  const std::uint16_t d = area.stamp.date, t = area.stamp.time;
  // The packed fields become decimal numbers, the date as year, month, day and the time as hour,
  // minute, second. A time of 0x73C5 holds 14, 30 and 5; seconds are stored in steps of two, so
  // the result is 143010.
  date = ((d >> 9) + 1980) * 10000 + ((d >> 5) & 0x0F) * 100 + (d & 0x1F);
  time = (t >> 11) * 10000 + ((t >> 5) & 0x3F) * 100 + (t & 0x1F) * 2;
  size = static_cast<std::int32_t>(area.size);
}

void OsServices::tone(const std::int32_t& frequency, const float& seconds) {
  const std::int32_t hertz = std::max(frequency, lowestFrequency);
  // Rounds to the nearest tick: 0.5 seconds is 9.1 ticks and becomes 9, and anything under about
  // 0.027 seconds becomes 0.
  const auto ticks = static_cast<std::int32_t>(std::lround(seconds * clockTicksPerSecond));
  // The timer would play 1193180 / (1193180 div hertz); a sound device plays hertz itself.
  p_.tone.sound(hertz, ticks);
}

void OsServices::soundTicks(const std::int32_t& divisor, const std::int32_t& ticks,
                            const std::int32_t& mode) {
  // Mode 1 is a silent pause: divisor is ignored and only the ticks are waited.
  if (mode == 1) {
    p_.clock.waitTicks(ticks);
    return;
  }
  // The timer takes 16 bits; 0 counts 65,536.
  std::int32_t count = divisor & 0xFFFF;
  if (count == 0) count = 0x10000;
  // A divisor of 1193 gives 1000 hertz. As count lies between 1 and 65,536, the division is
  // defined and the result is at least 18.
  p_.tone.sound(timerHz / count, ticks);
}

void OsServices::runCommand(std::span<const std::uint8_t> command) {
  // The limit of 80 bytes applies before the search for the NUL, so a command without one ends
  // there. An empty line is still passed on to run().
  std::span<const std::uint8_t> line = command.first(std::min(command.size(), commandLineLimit));
  const auto nul = std::find(line.begin(), line.end(), std::uint8_t{0});
  line = line.first(static_cast<std::size_t>(nul - line.begin()));
  while (!line.empty() && line.back() == ' ') line = line.first(line.size() - 1);
  p_.commands.run(line);
}

void OsServices::callInterrupt(std::int32_t& service, std::int32_t& ax, std::int32_t&,
                               std::int32_t&, std::int32_t&, std::int32_t&, std::int32_t&,
                               std::int32_t&, std::int32_t&, std::int32_t&, std::int32_t& carry) {
  static constexpr std::array<std::int32_t, 11> known = {0x10, 0x11, 0x13, 0x14, 0x16, 0x17,
                                                         0x21, 0x25, 0x26, 0x2F, 0x67};
  // There are three outcomes: an unknown number sets service to 0 and leaves carry as it was, a
  // known one other than 0x11 sets carry to 1, and 0x11 returns the equipment word in ax with
  // carry 0.
  if (std::find(known.begin(), known.end(), service) == known.end()) {
    service = 0;
    return;
  }
  if (service != 0x11) {
    carry = 1;  // a machine-level escape the programs do not need: nothing is done
    return;
  }
  // In the equipment word both of these bits set mean a monochrome adapter, so a single set bit
  // must not pass the test.
  const bool monochrome = (p_.video.config().equipmentVideoBits & 0x30) == 0x30;
  ax = platform::equipmentWord(p_.drives.kind('A') != platform::DriveKind::Absent,
                               p_.drives.kind('B') != platform::DriveKind::Absent, monochrome);
  carry = 0;
}

void OsServices::getCommandTail(std::span<std::uint8_t> text, std::int32_t& length) {
  std::span<const std::uint8_t> tail = p_.process.commandTail();
  if (!tail.empty()) tail = tail.subspan(1);  // the separating blank
  std::fill(text.begin(), text.end(), std::uint8_t{' '});
  const std::size_t n = std::min(tail.size(), text.size());
  std::copy_n(tail.begin(), n, text.begin());
  length = static_cast<std::int32_t>(n);
}

void OsServices::getCommandArgument(TextArray arguments, std::int32_t& count) {
  const std::int32_t capacity =
      std::min<std::int32_t>(count, static_cast<std::int32_t>(arguments.size()));
  if (capacity <= 0) {
    count = 0;
    return;
  }
  std::array<std::uint8_t, workAreaLength> tail;
  std::int32_t tailLength = 0, n = 0;
  getCommandTail(tail, tailLength);
  trimmedLength(std::span<const std::uint8_t>(tail.data(), static_cast<std::size_t>(tailLength)), n);
  if (n <= 0) {
    count = 0;
    return;
  }
  // The first element is opened before the loop, so a tail that gets this far counts as at least
  // one argument.
  std::int32_t started = 1;
  std::span<std::uint8_t> current = arguments.element(0);
  std::fill(current.begin(), current.end(), std::uint8_t{' '});
  std::size_t used = 0;
  bool inArgument = false;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::uint8_t c = tail[static_cast<std::size_t>(i)];
    // Blanks before an argument are skipped, so a run of them separates only once, while each
    // comma or slash opens a new element: "a  b" gives two arguments, but "a,,b" gives three with
    // the middle one blank.
    if (c == ' ' && !inArgument) continue;
    if (c == ' ' || c == ',' || c == '/') {
      // With all elements in use, the separator ends the scan and the rest of the tail is dropped.
      if (started == capacity) break;
      current = arguments.element(static_cast<std::size_t>(started++));
      std::fill(current.begin(), current.end(), std::uint8_t{' '});
      used = 0;
      inArgument = false;
      continue;
    }
    // Characters beyond the element's length are dropped, but the argument goes on until its
    // separator.
    if (used < current.size()) current[used++] = c;
    inArgument = true;
  }
  count = started;
}

void OsServices::exitProgram(const std::int32_t& status) { p_.process.exit(status); }

}  // namespace textscreen
