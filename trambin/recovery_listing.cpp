/*
 * Turns recovery tree entries into text and JSON lines, converts the date and time words stored
 * with them, and picks the entries that given paths cover. The line builders share storedTime, and
 * jsonLine quotes its strings through jsonString. Everything here works from its arguments and
 * keeps no state; entries are addressed by their index in tree.entries().
 */
#include "trambin/recovery_listing.h"

#include <cstdio>

namespace trambin {

namespace {

// Bytes outside A to Z stay as they are, so other letters match only when written alike.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  return s;
}

}  // namespace

// The date holds years since 1980 in the top 7 bits, then 4 bits of month and 5 of day; the time
// holds 5 bits of hours, 6 of minutes and 5 of two-second steps. 0x586F and 0x6DAA give
// "2024-03-15T13:45:20". Nothing is range-checked: a date of 0 prints as 1980-00-00.
std::string storedTime(std::uint16_t date, std::uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", 1980u + (date >> 9), date >> 5 & 15u,
                date & 31u, time >> 11, time >> 5 & 63u, (time & 31u) * 2);
  return text;
}

std::timespec hostTime(std::uint16_t date, std::uint16_t time) {
  std::tm t{};
  // tm counts years from 1900 and months from 0, so 2024 becomes 80 + 44 = 124 and March 2.
  t.tm_year = 80 + (date >> 9);
  t.tm_mon = (date >> 5 & 15) - 1;
  t.tm_mday = date & 31;
  t.tm_hour = time >> 11;
  t.tm_min = time >> 5 & 63;
  t.tm_sec = (time & 31) * 2;
  // Leaves it to mktime, which reads the fields as local time, to work out daylight saving.
  t.tm_isdst = -1;
  // A month of 0 or above 12, or a day of 0, falls back to 1 January 1980, midnight. A day too
  // large for its month passes, and mktime carries it over: 30 February 2024 becomes 1 March.
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday == 0) {
    t = std::tm{};
    t.tm_mday = 1;
    t.tm_year = 80;
    t.tm_isdst = -1;
  }
  return {std::mktime(&t), 0};
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string textLine(const disk::RecoveryTree& tree, std::size_t index, char drive) {
  const disk::TreeEntry& e = tree.entries()[index];
  // The tab-separated columns have no headings, so scripts depend on their order.
  std::string line = std::string(1, drive) + ":" + tree.path(index);
  line += "\t" + e.shortName + "\t" + (e.directory ? "directory" : "file") + "\t" + std::to_string(e.size);
  line += "\t" + storedTime(e.date, e.time) + "\t" + std::to_string(e.startCluster);
  line += "\t" + std::string(disk::ratingWord(e.rating)) + "\t" + std::string(disk::originWord(e.origin));
  return line;
}

std::string jsonLine(const disk::RecoveryTree& tree, std::size_t index, char drive, std::string_view extra) {
  const disk::TreeEntry& e = tree.entries()[index];
  std::string line = "{\"drive\":" + jsonString(std::string(1, drive));
  line += ",\"path\":" + jsonString(tree.path(index));
  line += ",\"short_name\":" + jsonString(e.shortName);
  line += std::string(",\"long_name\":") + (e.hasLongName ? "true" : "false");
  line += std::string(",\"kind\":") + (e.directory ? "\"directory\"" : "\"file\"");
  line += ",\"deleted\":" + std::string(e.deleted ? "true" : "false");
  line += ",\"size\":" + std::to_string(e.size);
  line += ",\"written\":" + jsonString(storedTime(e.date, e.time));
  line += ",\"start_cluster\":" + std::to_string(e.startCluster);
  line += ",\"rating\":" + jsonString(disk::ratingWord(e.rating));
  line += ",\"chain\":" + jsonString(disk::originWord(e.origin));
  line += ",\"clusters\":" + std::to_string(e.chain.size());
  // Inserted unquoted and unchecked: extra must be empty or start with a comma and hold complete
  // fields.
  line += extra;
  return line + "}";
}

std::vector<bool> chosenEntries(const disk::RecoveryTree& tree, const std::vector<std::string>& paths) {
  const auto& entries = tree.entries();
  // Parallel to tree.entries(); with no paths every element starts out true.
  std::vector<bool> chosen(entries.size(), paths.empty());
  if (paths.empty()) return chosen;
  std::vector<std::string> wanted;
  for (std::string p : paths) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    wanted.push_back(lowerAscii(p));
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string path = lowerAscii(tree.path(i));
    // "/docs" takes "/DOCS" and "/docs/a.txt" but not "/docs2", as a slash must follow the prefix.
    // Equality is tested first, so a path that gets as far as the index is longer than w.
    for (const std::string& w : wanted)
      if (w == "/" || path == w || (path.starts_with(w) && path[w.size()] == '/')) chosen[i] = true;
  }
  return chosen;
}

}  // namespace trambin
