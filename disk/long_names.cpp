#include "disk/long_names.h"

#include <algorithm>
#include <array>

#include "platform/cp437.h"
#include "storage/fat_layout.h"
#include "platform/little_endian.h"

namespace disk {

namespace {

namespace direntry = platform::direntry;

constexpr std::uint8_t longNameAttribute = 0x0F;
constexpr std::size_t longNameType = 12;
constexpr std::size_t longNameChecksum = 13;
constexpr std::uint8_t lastPart = 0x40;
constexpr std::size_t maxParts = 20;  // 255 characters
// The UCS-2 characters of one part: 5 at offset 1, 6 at 14, 2 at 28.
constexpr std::array<std::size_t, 13> characterOffsets = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

bool isLongNameEntry(std::span<const std::uint8_t> e) {
  return e[direntry::attribute] == longNameAttribute && e[longNameType] == 0 &&
         platform::load16(e, direntry::startCluster) == 0;
}

bool hasTerminator(std::span<const std::uint8_t> e) {
  return std::any_of(characterOffsets.begin(), characterOffsets.end(),
                     [&](std::size_t at) { return platform::load16(e, at) == 0; });
}

// A character that may begin a stored 8.3 name (05h stands for E5h).
bool legalFirstCharacter(std::uint8_t c) {
  static constexpr std::string_view forbidden = "\"*+,./:;<=>?[\\]|";
  if (c == 0x05) return true;
  if (c <= 0x20 || c == 0x7F || c == direntry::deletedMark || (c >= 'a' && c <= 'z')) return false;
  return forbidden.find(static_cast<char>(c)) == std::string_view::npos;
}

// A long name's first character as an 8.3 name stores it: upper case, in code page 437 (ü and
// Ü both 9Ah); -1 for one that code page lacks.
int storedFormOf(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c = static_cast<char16_t>(c - 0x20);
  return platform::unicodeToCp437(c);
}

}  // namespace

std::uint8_t shortNameChecksum(std::span<const std::uint8_t, 11> name) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : name) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
  return sum;
}

std::optional<RecoveredLongName> recoverLongName(std::span<const std::uint8_t> directory, std::size_t index,
                                                 bool directoryStart) {
  const std::size_t count = directory.size() / direntry::size;
  auto entry = [&](std::size_t slot) { return directory.subspan(slot * direntry::size, direntry::size); };
  if (index >= count || index == 0) return std::nullopt;
  std::span<const std::uint8_t> shortEntry = entry(index);
  if (shortEntry[0] != direntry::deletedMark || isLongNameEntry(shortEntry)) return std::nullopt;

  // The parts, nearest the 8.3 entry first (ordinal 1, 2, ...).
  std::size_t parts = 0;
  std::uint8_t checksum = 0;
  bool closed = false;
  while (parts < maxParts && !closed) {
    if (parts >= index) {
      // The directory's start: the chain is whole unless a part still says another follows. A
      // later cluster's start: it may begin in the cluster before, and what stands here would be
      // a name cut short.
      if (!directoryStart) return std::nullopt;
      break;
    }
    std::span<const std::uint8_t> e = entry(index - parts - 1);
    if (!isLongNameEntry(e)) break;
    if (parts == 0) checksum = e[longNameChecksum];
    if (e[longNameChecksum] != checksum) {
      // A long-name entry of another name where this chain's next part should be: broken.
      if (!hasTerminator(entry(index - parts))) return std::nullopt;
      break;
    }
    const std::uint8_t ordinal = e[0];
    const bool markedDeleted = ordinal == direntry::deletedMark;
    if (!markedDeleted && ((ordinal & ~lastPart) != parts + 1 || (hasTerminator(e) && !(ordinal & lastPart))))
      return std::nullopt;
    ++parts;
    closed = markedDeleted ? hasTerminator(e) : (ordinal & lastPart) != 0;
  }
  if (parts == 0) return std::nullopt;
  // A part still there that is not the last one, with nothing before it: the chain runs off.
  const std::uint8_t topOrdinal = entry(index - parts)[0];
  if (!closed && topOrdinal != direntry::deletedMark && !(topOrdinal & lastPart)) return std::nullopt;

  RecoveredLongName result;
  result.slots = parts;
  for (std::size_t k = 0; k < parts; ++k) {
    std::span<const std::uint8_t> e = entry(index - k - 1);
    for (std::size_t at : characterOffsets) {
      std::uint16_t ch = platform::load16(e, at);
      if (ch == 0) break;
      result.name.push_back(static_cast<char16_t>(ch));
    }
    if (hasTerminator(e)) break;
  }
  if (result.name.empty()) return std::nullopt;

  std::array<std::uint8_t, 11> name;
  std::copy_n(shortEntry.begin(), 11, name.begin());
  for (int c = 0; c < 256; ++c) {
    name[0] = static_cast<std::uint8_t>(c);
    if (shortNameChecksum(name) != checksum) continue;
    // Exactly one character matches: the checksum is a bijection of its first byte.
    if (!legalFirstCharacter(name[0])) return std::nullopt;
    bool letter = name[0] >= 'A' && name[0] <= 'Z';
    if (!letter && storedFormOf(result.name[0]) != name[0]) return std::nullopt;
    result.firstCharacter = name[0];
    return result;
  }
  return std::nullopt;
}

}  // namespace disk
