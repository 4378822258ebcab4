/*
 * Translates a key script into BIOS keys: names in braces go through namedKey, and other text is
 * converted to CP437 one UTF-8 character at a time. Mistakes in a script are reported as test
 * failures at the point of parsing, while the keys that were understood are still returned.
 */
#include "tests/support/screen_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/cp437.h"

namespace testsupport {

namespace {

// Tries exact, case-sensitive names first, then numbered function keys, Alt and Ctrl combinations,
// and last a two-digit hex character code. The order decides ambiguous names: {F1} is the function
// key, while {F0} and {FF} fit no function key and become characters F0h and FFh.
std::optional<platform::BiosKey> namedKey(const std::string& name) {
  namespace k = platform::keys;
  static const std::map<std::string, platform::BiosKey> names = {
      {"Return", k::Return}, {"Enter", k::Return}, {"Esc", k::Escape}, {"Escape", k::Escape},
      {"Tab", k::Tab}, {"ShiftTab", k::ShiftTab}, {"Backspace", k::Backspace},
      {"BS", k::Backspace}, {"Space", k::Space}, {"Home", k::Home}, {"End", k::End},
      {"Up", k::Up}, {"Down", k::Down}, {"Left", k::Left}, {"Right", k::Right},
      {"PgUp", k::PgUp}, {"PgDn", k::PgDn}, {"Ins", k::Ins}, {"Del", k::Del},
      {"Ctrl-C", k::CtrlC}, {"Ctrl-2", k::Ctrl2}, {"CtrlLeft", k::CtrlLeft},
      {"CtrlRight", k::CtrlRight}, {"CtrlHome", k::CtrlHome}, {"CtrlEnd", k::CtrlEnd},
      {"CtrlPgUp", k::CtrlPgUp}, {"CtrlPgDn", k::CtrlPgDn}, {"F11", k::F11}, {"F12", k::F12},
  };
  if (auto it = names.find(name); it != names.end()) return it->second;
  // Returns 0 for anything but 1 to 10, which the caller takes as no match. F11 and F12 are found
  // in the table above instead.
  const auto number = [](const std::string& s) -> int {
    if (s.empty() || s.size() > 2 || s.find_first_not_of("0123456789") != std::string::npos) return 0;
    int n = std::stoi(s);
    return n >= 1 && n <= 10 ? n : 0;
  };
  const std::pair<const char*, platform::BiosKey (*)(int)> families[] = {
      {"F", k::F}, {"Shift-F", k::ShiftF}, {"Ctrl-F", k::CtrlF}, {"Alt-F", k::AltF}};
  for (auto [prefix, make] : families) {
    std::string p = prefix;
    if (name.rfind(p, 0) == 0)
      if (int n = number(name.substr(p.size()))) return make(n);
  }
  if (name.size() == 5 && name.rfind("Alt-", 0) == 0) return k::alt(name[4]);
  if (name.size() == 6 && name.rfind("Ctrl-", 0) == 0 && std::isalpha(static_cast<unsigned char>(name[5])))
    return k::ctrl(name[5]);
  if (name.size() == 2 && std::isxdigit(static_cast<unsigned char>(name[0])) &&
      std::isxdigit(static_cast<unsigned char>(name[1])))
    return k::character(static_cast<std::uint8_t>(std::stoi(name, nullptr, 16)));
  return std::nullopt;
}

}  // namespace

std::vector<platform::BiosKey> keyScript(std::string_view script) {
  std::vector<platform::BiosKey> keys;
  for (std::size_t i = 0; i < script.size();) {
    if (script[i] == '{') {
      // Must come before the search for the closing brace, which would otherwise yield the unknown
      // name "{".
      if (script.substr(i, 3) == "{{}") {
        keys.push_back(platform::keys::character('{'));
        i += 3;
        continue;
      }
      const std::size_t close = script.find('}', i);
      // The rest of the script is dropped, but the keys before the brace are kept.
      if (close == std::string_view::npos) {
        ADD_FAILURE() << "key script: unclosed { in " << script;
        break;
      }
      const std::string name(script.substr(i + 1, close - i - 1));
      if (auto key = namedKey(name)) keys.push_back(*key);
      else ADD_FAILURE() << "key script: unknown key {" << name << "}";
      i = close + 1;
      continue;
    }
    // One UTF-8 character.
    std::size_t length = 1;
    // The lead byte tells the length: C3h, which starts a two-byte letter, gives 2, and ASCII
    // stays at 1.
    const auto b = static_cast<unsigned char>(script[i]);
    if (b >= 0xF0) length = 4;
    else if (b >= 0xE0) length = 3;
    else if (b >= 0xC0) length = 2;
    const std::string cp437 = platform::utf8ToCp437(script.substr(i, length));
    for (char c : cp437) keys.push_back(platform::keys::character(static_cast<std::uint8_t>(c)));
    i += length;
  }
  return keys;
}

}  // namespace testsupport
