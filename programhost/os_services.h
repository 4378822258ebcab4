#pragma once
// The small operating-system services of the toolkit: drives, current drive and directory,
// free space, file search, tones, the command interpreter, the command line and the exit.
//
// Conventions as in text_screen.h: arguments by reference (`const&` inputs, plain references
// written back), texts are CP437 spans whose size is their declared length, failures are
// statuses and counts, and no drive problem ever stops the program with a prompt.

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "platform/cp437.h"

namespace platform {
class Drives;
class FileServices;
class Clock;
class Tone;
class VideoMemory;
class VideoConsole;
class CommandInterpreter;
class Process;
}  // namespace platform

namespace textscreen {

// A file name as the programs see it: NAME.EXT without path, blank-padded to 12.
using FileName = platform::FixedText<12>;
// Attribute letters A D V S H R, a minus sign for each clear bit.
using AttributeLetters = platform::FixedText<6>;

// An array of equal-length texts (the arguments of getCommandArgument): element i is the
// elementLength bytes at i * elementLength.
struct TextArray {
  std::span<std::uint8_t> bytes;
  std::size_t elementLength = 0;

  std::size_t size() const { return elementLength ? bytes.size() / elementLength : 0; }
  std::span<std::uint8_t> element(std::size_t i) const {
    return bytes.subspan(i * elementLength, elementLength);
  }

  template <std::size_t N>
  static TextArray of(std::span<platform::FixedText<N>> texts) {
    return {std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(texts.data()), texts.size() * N), N};
  }
  // std::array<FixedText<N>, R>, std::array<std::array<std::uint8_t, N>, R> ...
  template <typename Rows>
  static TextArray of(Rows& rows) {
    using Row = typename Rows::value_type;
    static_assert(std::is_trivially_copyable_v<Row>);
    return {std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(rows.data()),
                                    rows.size() * sizeof(Row)),
            sizeof(Row)};
  }
};

// The platform objects the services work through; all are used, none is owned.
struct OsPlatform {
  platform::Drives& drives;
  platform::FileServices& files;
  platform::Clock& clock;
  platform::Tone& tone;
  platform::VideoMemory& video;            // the video mode of the equipment word
  platform::VideoConsole& console;         // console output of the programs (the checker's lines)
  platform::CommandInterpreter& commands;  // runCommand
  platform::Process& process;              // command tail and exit
};

class OsServices {
 public:
  explicit OsServices(const OsPlatform& platform) : p_(platform) {}

  // Letters of every drive the system accepts, ascending, blank after them up to the capacity.
  // count: in the capacity (1 to 26), out the number stored.
  void listDrives(std::span<std::uint8_t> letters, std::int32_t& count);
  // The current drive's letter, capital.
  void getCurrentDrive(std::uint8_t& letter);
  // The current directory of the current drive without drive letter and leading backslash,
  // ended by a NUL byte (the root: an empty text); status 0, or 1 when the system refuses.
  void getCurrentDirectory(std::span<std::uint8_t> path, std::int32_t& status);
  // flagStatus in: 0 asks the current drive, anything else the drive of letter (small letters
  // too). Out: 0 with bytes free; 1 no such drive, 2 drive not readable (bytes 0 in both).
  void getFreeSpace(const std::uint8_t& letter, std::int32_t& bytes, std::int32_t& flagStatus);
  // Names of the entries matching pattern (drive, path, wildcards; ended by NUL or the span's
  // end) and the attribute filter (10h directories, 08h volume label, 40h every ordinary
  // entry, 01h/02h/04h/20h ordinary entries with one of those bits), never a name beginning
  // with a full stop. count: in the capacity (0 or less taken as 1; at most names.size()), out
  // the number found or -1 when the drive cannot be read. Unused names are blank.
  void findFiles(std::span<const std::uint8_t> pattern, const std::int32_t& attributes,
                 std::int32_t& count, std::span<FileName> names);
  // The first entry matching pattern (any attributes): name, attribute letters, packed date
  // YYYYMMDD, packed time HHMMSS, size. Nothing found: blanks and zeros.
  void getFileInfo(std::span<const std::uint8_t> pattern, std::span<std::uint8_t> name,
                   std::span<std::uint8_t> attributes, std::int32_t& date, std::int32_t& time,
                   std::int32_t& size);
  // frequency below 5 is taken as 5; the duration in clock ticks rounded to nearest.
  void tone(const std::int32_t& frequency, const float& seconds);
  // mode 1: a silent wait of ticks clock ticks; otherwise the tone of the timer divisor.
  void soundTicks(const std::int32_t& divisor, const std::int32_t& ticks, const std::int32_t& mode);
  // Runs a command line (up to 80 characters; trailing blanks removed) and waits for its end.
  void runCommand(std::span<const std::uint8_t> command);
  // Service 11h gives the equipment word in AX; the other services of the list (10h, 13h, 14h,
  // 16h, 17h, 21h, 25h, 26h, 2Fh, 67h) return with nothing done and carry 1; any other number
  // is refused: service becomes 0.
  void callInterrupt(std::int32_t& service, std::int32_t& ax, std::int32_t& bx, std::int32_t& cx,
                     std::int32_t& dx, std::int32_t& bp, std::int32_t& si, std::int32_t& di,
                     std::int32_t& ds, std::int32_t& es, std::int32_t& carry);
  // The command line after the program name without its separating blank; length its number
  // of characters (0 if none). text is blank-padded; what does not fit is cut.
  void getCommandTail(std::span<std::uint8_t> text, std::int32_t& length);
  // The command line split into arguments at blanks, commas and slashes. count: in the
  // capacity (at most arguments.size()), out the number of arguments. Not upper-cased.
  void getCommandArgument(TextArray arguments, std::int32_t& count);
  // Ends the program with the low byte of status (a test's exit may return).
  void exitProgram(const std::int32_t& status);

  // The platform, for the programs' own needs (console lines, file services, the drive table,
  // the clock).
  platform::VideoConsole& console() { return p_.console; }
  platform::Clock& clock() { return p_.clock; }
  platform::FileServices& files() { return p_.files; }
  platform::Drives& drives() { return p_.drives; }

 private:
  OsPlatform p_;
};

// The suite's tones: an error (880 Hz, 0.3 s), a success (3333 Hz, 0.1 s), and the success after
// a block transfer or the disk check (3330 Hz, 0.1 s).
inline void soundError(OsServices& os) { os.tone(880, 0.3f); }
inline void soundSuccess(OsServices& os) { os.tone(3333, 0.1f); }
inline void soundTransferDone(OsServices& os) { os.tone(3330, 0.1f); }

}  // namespace textscreen
