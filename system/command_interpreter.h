#pragma once
// The system's command interpreter, as far as the programs need one: the disk checker command
// "CHKDSK d: /f" runs dosfstools' fsck.fat in interactive repair mode on drive d's volume, on a
// pseudo-terminal whose output goes to the console and whose input is the keyboard. Every other
// command line is refused with one line: a command line never reaches a shell.
//
// Where the volume is a whole image or device without a journal (--no-journal), the checker works
// on it directly. Otherwise (a journalled volume, a partition inside a disk image or device, an
// in-memory volume) it works on a private copy of the volume's bytes ($TMPDIR/chkdsk-PID-XXXXXX,
// removed on every way out but SIGKILL; one whose program no longer runs is removed when the next
// interpreter starts), and only the blocks it changed are written back, in one transaction (or
// in the one the caller holds open). A read-only drive is only checked (fsck.fat -n), never
// repaired.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "storage/drives.h"
#include "language/messages.h"
#include "terminal/pty_session.h"

namespace platform {

struct CommandInterpreterOptions {
  // Folders searched for fsck.fat, separated by ':'.
  std::string searchPath;
  // Where the private copy of a partition is made.
  std::filesystem::path temporaryFolder;

  // PATH, then /usr/sbin and /sbin (where Debian keeps fsck.fat, often outside a user's PATH);
  // TMPDIR, else /tmp.
  static CommandInterpreterOptions fromEnvironment();
};

struct CommandOutcome {
  enum class Kind {
    CheckerRan,      // fsck.fat ran; checker says how it ended
    CheckerMissing,  // no fsck.fat in the search path
    Refused,         // not a command this interpreter runs (or an empty line)
    DriveUnusable,   // the drive does not exist, is empty, is a host folder, or cannot be copied
    Failed,          // the checker could not be started, or its changes not written back
  };
  Kind kind = Kind::Refused;
  PtyResult checker;
  bool repairMode = false;      // -r (false: -n on a read-only drive)
  bool workedOnCopy = false;    // the checker ran on a private copy of the volume
  std::uint64_t bytesWrittenBack = 0;
};

class CommandInterpreter {
 public:
  // console receives everything shown (the checker's output and the interpreter's own lines,
  // as UTF-8); keys is the user's keyboard.
  CommandInterpreter(Drives& drives, ConsoleSink console, KeySource keys,
                     CommandInterpreterOptions options = CommandInterpreterOptions::fromEnvironment());

  // Runs one command line (CP437, trailing blanks allowed) and waits for it to end.
  CommandOutcome run(std::span<const std::uint8_t> commandLine);

  // The drive letter of a disk checker command "CHKDSK d: /f" (case and blanks as DOS allows),
  // or 0 when the line is anything else.
  static char checkerDriveOf(std::span<const std::uint8_t> commandLine);

  // The checker's path, or empty when there is none.
  std::string findChecker() const;

  // The language of the interpreter's own lines (German until given).
  void useMessages(Messages texts) { texts_ = std::move(texts); }

 private:
  CommandOutcome check(char letter);
  CommandOutcome runChecker(const std::string& checker, const std::string& volumePath,
                            bool repair);
  void line(std::string_view utf8);
  // A line in the language; values are CP437.
  template <std::size_t N>
  void say(const Message<N>& text, std::initializer_list<std::string_view> values = {}) {
    line(cp437ToUtf8(bytesOf(texts_.line(text, values))));
  }

  Drives& drives_;
  ConsoleSink console_;
  KeySource keys_;
  CommandInterpreterOptions options_;
  Messages texts_;
};

// Removes the user's private copies in folder that a program ended by SIGKILL left behind.
void removeLeftoverCopies(const std::filesystem::path& folder);

}  // namespace platform
