#pragma once
// The host options shared by the three programs, taken out of the command line before a program
// sees its own arguments:
//   --drive L=PATH[,partition=N][,ro]   --drive L=      (also --drive=L=...)
//   --current L:\DIR   --mono   --dos-version X.YY   --quiet   --lang LL   -h, --help   --version
//   --undo [--force]   --no-journal
// and the environment variable DOSDRIVES (drive mappings separated by ';'), which --drive
// options override for the letters they name. "--" ends the options; every other word goes to
// the program's command tail in order.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/drives.h"

namespace platform {

struct HostOptions {
  std::vector<DriveMapping> drives;      // the merged table, ascending by letter
  std::optional<char> currentDrive;   // from --current, upper case
  std::string currentDirectory;       // from --current, without drive and leading backslash
  bool mono = false;
  bool quiet = false;
  std::string language;               // from --lang: two small letters ("en", "de"), else empty
  bool help = false;
  bool version = false;
  bool undo = false;       // undo the last operation on each mapped drive, then end
  bool force = false;      // with --undo: also over sectors changed since (rollback and undo)
  bool noJournal = false;  // write the volumes directly, without undo journals
  DosVersion dosVersion;
  std::vector<std::string> tail;      // the program's own words

  // The tail as DOS gives it in the program segment prefix: each word after one blank (" AC").
  std::string commandTail() const;
};

struct HostOptionsResult {
  HostOptions options;
  std::string error;  // one line naming the option (and drive and path); empty on success
  bool ok() const { return error.empty(); }
};

// args are the words after the program name; dosDrives the value of DOSDRIVES (null if unset);
// home the value of HOME, used for a path that starts with "~/".
HostOptionsResult parseHostOptions(std::span<const std::string> args, const char* dosDrives,
                                   const char* home = nullptr);

// "--name value" or "--name=value": the value when args[i] is that option (i advanced past it),
// or an error line when the value is missing; nullopt when args[i] is another word.
struct OptionValue {
  std::string value;
  std::string error;
  bool ok() const { return error.empty(); }
};
std::optional<OptionValue> takeValue(std::span<const std::string> args, std::size_t& i, std::string_view name);

// One drive mapping "L=PATH[,partition=N][,ro]" or "L="; an error line if bad. A word after a
// comma is an option unless it holds "." or "/" (then it belongs to the path).
struct DriveMappingResult {
  DriveMapping mapping;
  std::string error;
  bool ok() const { return error.empty(); }
};
DriveMappingResult parseDriveMapping(std::string_view text, const char* home);

// The help text of the host options, for --help (the program adds its own lines first).
std::string hostOptionsHelp();

// The current drive when --current gives none: the first mapped drive from C on, else A.
char defaultCurrentDrive(const Drives& drives);

}  // namespace platform
