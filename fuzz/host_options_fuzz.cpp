// The host option parser on arbitrary argument vectors and DOSDRIVES values. The parser opens
// nothing (the drive table is opened later from its result), so the whole of it is fuzzed.
// Byte 0: bit 0 DOSDRIVES is set, bit 1 HOME is set. The rest, split on NUL bytes, gives the
// DOSDRIVES value, then HOME, then the words of the command line, as the flags ask.
//
// Checked on every accepted command line: the drive table is ascending by letter, without
// repeats, each entry well-formed, and each entry written back as text (L=PATH,...) reads back
// as itself; --current and --dos-version give values in range.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "system/host_options.h"

namespace hostoptionsfuzz {

inline void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "host options: %s\n", what);
  std::abort();
}

inline std::string mappingText(const platform::DriveMapping& mapping) {
  std::string text = std::string(1, mapping.letter) + "=" + mapping.path;
  if (mapping.partition != 0) text += ",partition=" + std::to_string(mapping.partition);
  if (mapping.readOnly) text += ",ro";
  return text;
}

inline void checkMapping(const platform::DriveMapping& mapping, bool homeUsed) {
  check(mapping.letter >= 'A' && mapping.letter <= 'Z', "drive letters are capitals");
  check(mapping.partition >= 0 && mapping.partition <= 999, "partition number in range");
  check(!mapping.path.empty() || (mapping.partition == 0 && !mapping.readOnly),
        "a drive without medium carries no options");
  if (homeUsed) return;  // the expanded path is no longer what was written
  const platform::DriveMappingResult again = platform::parseDriveMapping(mappingText(mapping), nullptr);
  check(again.ok(), "a parsed entry reads back");
  check(again.mapping == mapping, "a parsed entry reads back as itself");
}

inline int run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool withDosDrives = data[0] & 1;
  const bool withHome = data[0] & 2;
  std::vector<std::string> pieces(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0)
      pieces.emplace_back();
    else
      pieces.back().push_back(static_cast<char>(data[i]));
  }
  std::size_t next = 0;
  std::string dosDrives, home;
  if (withDosDrives && next < pieces.size()) dosDrives = pieces[next++];
  if (withHome && next < pieces.size()) home = pieces[next++];
  const std::vector<std::string> args(pieces.begin() + static_cast<std::ptrdiff_t>(next),
                                      pieces.end());

  const auto result = platform::parseHostOptions(args, withDosDrives ? dosDrives.c_str() : nullptr,
                                                 withHome ? home.c_str() : nullptr);
  if (!result.ok()) return 0;
  const platform::HostOptions& o = result.options;
  for (std::size_t k = 0; k < o.drives.size(); ++k) {
    if (k > 0)
      check(o.drives[k - 1].letter < o.drives[k].letter, "drive table ascending, no repeats");
    checkMapping(o.drives[k], withHome);
  }
  if (o.currentDrive)
    check(*o.currentDrive >= 'A' && *o.currentDrive <= 'Z', "current drive a capital");
  const std::string& dir = o.currentDirectory;
  check(dir.empty() || (dir.front() != '\\' && dir.back() != '\\'), "current directory trimmed");
  check(dir.find('/') == std::string::npos, "current directory in backslashes");
  check(o.dosVersion.major >= 2 && o.dosVersion.major <= 99 && o.dosVersion.minor <= 99,
        "DOS version in range");
  check(o.tail.size() <= args.size(), "the tail holds given words only");
  (void)o.commandTail();
  return 0;
}

}  // namespace hostoptionsfuzz

#ifndef FATRESCUE_FUZZ_ENTRY_ONLY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return hostoptionsfuzz::run(data, size);
}
#endif
