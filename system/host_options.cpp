/*
 * Merges the DOSDRIVES text and the command line into one HostOptions value, or stops at the first
 * bad entry with a single error line. DOSDRIVES mappings enter a table keyed by drive letter
 * first; the words are then walked from left to right, and a --drive entry replaces the whole
 * mapping of its letter. Rules between options wait until the walk is over, because options may
 * come in any order. Only then is the table copied into the result, so after an error the options
 * may be partly filled and the drive list is still empty.
 */
#include "system/host_options.h"

#include <algorithm>
#include <map>

namespace platform {

namespace {

// Strips blanks and tabs only. The result is a view into the caller's text, so it must not outlive
// that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Writes version only on success, so a refused text leaves the caller's value as it was.
bool parseDosVersion(std::string_view text, DosVersion& version) {
  // Without a dot the whole text is the major number and the minor one counts as 0: "5" gives
  // 5.00. A dot with nothing after it ("5.") is refused below.
  std::size_t dot = text.find('.');
  std::string_view major = text.substr(0, dot);
  std::string_view minor = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // At most two digits each keeps std::stoi from throwing and lets both numbers fit a byte.
  if (!digits(major) || major.size() > 2 || (dot != std::string_view::npos && (!digits(minor) || minor.size() > 2)))
    return false;
  int majorValue = std::stoi(std::string(major));
  int minorValue = minor.empty() ? 0 : std::stoi(std::string(minor));
  if (minor.size() == 1) minorValue *= 10;  // 3.3 is 3.30
  if (majorValue < 2 || majorValue > 99) return false;
  version = {static_cast<std::uint8_t>(majorValue), static_cast<std::uint8_t>(minorValue)};
  return true;
}

}  // namespace

// Three outcomes: nullopt lets the caller try the next option name, an error means the name was
// the last word, and otherwise the value is returned.
std::optional<OptionValue> takeValue(std::span<const std::string> args, std::size_t& i, std::string_view name) {
  std::string_view word = args[i];
  if (word == name) {
    if (i + 1 >= args.size()) return OptionValue{{}, std::string(name) + ": a value is missing"};
    // The next word is taken whatever it looks like, so in "--lang --mono" the value is "--mono".
    // Moving i here keeps the caller's loop from reading that word again.
    return OptionValue{args[++i], {}};
  }
  // The '=' must follow the name directly, so "--drives" does not match "--drive". Only this first
  // '=' is cut away: "--drive=C=hd.img" yields "C=hd.img".
  if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=')
    return OptionValue{std::string(word.substr(name.size() + 1)), {}};
  return std::nullopt;
}

std::string HostOptions::commandTail() const {
  std::string out;
  for (const std::string& word : tail) out += " " + word;
  return out;
}

DriveMappingResult parseDriveMapping(std::string_view text, const char* home) {
  DriveMappingResult result;
  DriveMapping& mapping = result.mapping;
  std::string& error = result.error;
  text = trim(text);
  if (text.size() < 2 || text[1] != '=' || Drives::letterToNumber(text[0]) < 0) {
    error = "drive mapping \"" + std::string(text) + "\": expected L=PATH (L from A to Z)";
    return result;
  }
  // Letters are stored in upper case, so that "c=" and "C=" name the same entry in the caller's
  // table.
  mapping.letter = static_cast<char>('A' + Drives::letterToNumber(text[0]));
  std::string rest(text.substr(2));
  // Options are taken from the right, so a path may itself hold commas.
  while (true) {
    // For "C=hd.img,partition=2,ro" the first pass takes "ro", the second "partition=2", and the
    // third finds no comma and leaves "hd.img" as the path.
    std::size_t comma = rest.rfind(',');
    if (comma == std::string::npos) break;
    // A view into rest: it must not be used after the erase at the end of the pass.
    std::string_view option = std::string_view(rest).substr(comma + 1);
    if (option == "ro") {
      mapping.readOnly = true;
    } else if (option.starts_with("partition=")) {
      std::string_view number = option.substr(10);
      // Accepts 1 to 999. A leading zero is refused, which also keeps out 0, the value that stands
      // for no partition given.
      bool valid = !number.empty() && number.size() <= 3 && number[0] != '0' &&
                   std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!valid) {
        error = std::string("drive ") + mapping.letter + ": " + std::string(option) + ": not a partition number";
        return result;
      }
      mapping.partition = std::stoi(std::string(number));
    } else if (option.find_first_of("./") != std::string_view::npos) {
      break;  // a file name: the comma is the path's own
    } else {
      error = std::string("drive ") + mapping.letter + ": unknown mapping option '" +
              std::string(option) + "' (ro and partition=N are known)";
      return result;
    }
    // Cuts off the comma together with the option just handled, so each pass shortens rest and the
    // loop ends.
    rest.erase(comma);
  }
  // "A=" alone is valid and leaves the path empty; "A=,ro" is refused here.
  if (rest.empty() && (mapping.partition != 0 || mapping.readOnly)) {
    error = std::string("drive ") + mapping.letter + ": a drive without medium takes no options";
    return result;
  }
  // Only the '~' is dropped: with home "/root", "~/a.img" becomes "/root/a.img". A null home
  // leaves the path as written.
  if (home && rest.starts_with("~/")) rest = std::string(home) + rest.substr(1);
  mapping.path = rest;
  return result;
}

namespace {

// The options that take no value: each sets its field.
struct Flag {
  std::string_view name;
  bool HostOptions::*field;
};
// Matched as whole words, so "--mono=1" is an unknown option. A new option without a value needs
// just its field and a row here.
constexpr Flag flags[] = {
    {"--mono", &HostOptions::mono},       {"--quiet", &HostOptions::quiet},
    {"--help", &HostOptions::help},       {"--version", &HostOptions::version},
    {"--undo", &HostOptions::undo},       {"--no-journal", &HostOptions::noJournal},
    {"--force", &HostOptions::force},
};

}  // namespace

HostOptionsResult parseHostOptions(std::span<const std::string> args, const char* dosDrives,
                                   const char* home) {
  HostOptionsResult result;
  HostOptions& o = result.options;
  // The map keeps one mapping per letter, the last one given, and yields them in ascending order.
  std::map<char, DriveMapping> table;

  if (dosDrives) {
    std::string_view all(dosDrives);
    while (!all.empty()) {
      std::size_t end = all.find(';');
      std::string_view item = trim(all.substr(0, end));
      all = end == std::string_view::npos ? std::string_view{} : all.substr(end + 1);
      // Empty items are skipped, so a trailing or doubled ';' does no harm.
      if (item.empty()) continue;
      DriveMappingResult parsed = parseDriveMapping(item, home);
      if (!parsed.ok()) {
        result.error = "DOSDRIVES: " + parsed.error;
        return result;
      }
      table[parsed.mapping.letter] = parsed.mapping;
    }
  }

  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    std::optional<OptionValue> taken;
    if (!optionsEnded && word == "-h") {
      o.help = true;
    } else if (!optionsEnded && word.size() > 1 && word[0] == '-' && word[1] != '-') {
      result.error = word + ": unknown option (see --help)";
      return result;
    } else if (optionsEnded || !word.starts_with("--")) {
      // Must come before the test for "--": once the options have ended, a second "--" is a word
      // of the program.
      o.tail.push_back(word);
    } else if (word == "--") {
      // The first "--" is itself dropped and does not reach the tail.
      optionsEnded = true;
    } else if ((taken = takeValue(args, i, "--drive"))) {
      if (!taken->ok()) {
        result.error = taken->error;
        return result;
      }
      DriveMappingResult parsed = parseDriveMapping(taken->value, home);
      if (!parsed.ok()) {
        result.error = "--drive: " + parsed.error;
        return result;
      }
      table[parsed.mapping.letter] = parsed.mapping;
    } else if ((taken = takeValue(args, i, "--current"))) {
      if (!taken->ok()) {
        result.error = taken->error;
        return result;
      }
      const std::string& value = taken->value;
      if (value.size() < 2 || value[1] != ':' || Drives::letterToNumber(value[0]) < 0) {
        result.error = "--current " + value + ": expected L:\\DIR";
        return result;
      }
      o.currentDrive = static_cast<char>('A' + Drives::letterToNumber(value[0]));
      // "c:/dos/" gives drive C and "DOS"; "C:\" gives an empty directory, the root.
      std::string dir = value.substr(2);
      std::replace(dir.begin(), dir.end(), '/', '\\');
      while (dir.starts_with('\\')) dir.erase(0, 1);
      while (dir.ends_with('\\')) dir.pop_back();
      // Folds ASCII letters only; other bytes, such as those of UTF-8 umlauts, stay unchanged.
      std::transform(dir.begin(), dir.end(), dir.begin(),
                     [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; });
      o.currentDirectory = dir;
    } else if ((taken = takeValue(args, i, "--dos-version"))) {
      if (!taken->ok()) {
        result.error = taken->error;
        return result;
      }
      const std::string& value = taken->value;
      if (!parseDosVersion(value, o.dosVersion)) {
        result.error = "--dos-version " + value + ": expected a version such as 3.30 or 6.22";
        return result;
      }
    } else if ((taken = takeValue(args, i, "--lang"))) {
      if (!taken->ok()) {
        result.error = taken->error;
        return result;
      }
      const std::string& value = taken->value;
      const auto small = [](char c) { return c >= 'a' && c <= 'z'; };
      if (value.size() != 2 || !small(value[0]) || !small(value[1])) {
        result.error = "--lang " + value + ": expected a language code such as en or de";
        return result;
      }
      o.language = value;
    } else if (const auto flag = std::find_if(std::begin(flags), std::end(flags),
                                              [&](const Flag& f) { return word == f.name; });
               flag != std::end(flags)) {
      o.*flag->field = true;
    } else {
      result.error = word + ": unknown option (see --help)";
      return result;
    }
  }
  // Checked after the loop so that "--force --undo" is accepted as well as "--undo --force".
  if (o.force && !o.undo) {
    result.error = "--force: only with --undo";
    return result;
  }
  if (o.undo && o.noJournal) {
    result.error = "--undo: needs the journals that --no-journal turns off";
    return result;
  }
  for (auto& [letter, mapping] : table) o.drives.push_back(mapping);
  return result;
}

std::string hostOptionsHelp() {
  return "Host options:\n"
         "  --drive L=PATH        drive L is the FAT image, device or host folder at PATH\n"
         "                        (MBR disk: each FAT partition, on L and next free ones)\n"
         "  --drive L=PATH,partition=N   partition N (1-4 primary, 5 on logical)\n"
         "  --drive L=PATH,ro     read-only: every write to drive L fails\n"
         "  --drive L=            drive L holds no medium\n"
         "  --current L:\\DIR      current drive and directory\n"
         "  --mono, --quiet       monochrome screen (also when NO_COLOR is set); no sound\n"
         "  --dos-version X.YY    DOS version reported (default 5.00)\n"
         "  --lang en|de          language (else from LANGUAGE, LC_ALL, LC_MESSAGES, LANG)\n"
         "  -h, --help, --version this text; the version and licence\n"
         "  --undo [--force]      undo the last operation on each mapped drive, then end\n"
         "  --no-journal          no undo journals: faster, but no undo and no rollback\n"
         "DOSDRIVES='A=floppy.img;C=hd.img,partition=2' maps drives; --drive overrides.\n";
}

// Drives A and B are passed over even when mapped, and A is the answer even when it is not.
char defaultCurrentDrive(const Drives& drives) {
  for (char letter = 'C'; letter <= 'Z'; ++letter)
    if (drives.kind(letter) != DriveKind::Absent) return letter;
  return 'A';
}

}  // namespace platform
