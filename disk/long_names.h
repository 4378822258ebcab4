#pragma once
// Long names of deleted entries. A deleted 8.3 entry is preceded by its long-name entries, each
// marked deleted too; their checksum is computed over the whole 8.3 name, lost first character
// included, so the one character that makes it match is the lost first character.
//
// A chain is passed over (no long name) when a checksum differs, an ordinal that is still there
// is not the expected one, it runs off the start of the directory or reaches the start of a later
// directory cluster (not directoryStart) without its end (it may begin in the cluster before), its
// last part is followed by another long-name entry of a different checksum, or the character found
// cannot begin an 8.3 name. A letter A-Z is taken as found; a digit or another legal character (an
// umlaut too, in code page 437) only when the long name begins with it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace disk {

struct RecoveredLongName {
  std::uint8_t firstCharacter = 0;  // the lost first character of the 8.3 name (05h for E5h)
  std::u16string name;              // UCS-2, as stored
  std::size_t slots = 0;            // the long-name entries before the 8.3 entry
};

// The long-name checksum over the 11 stored bytes of an 8.3 name.
std::uint8_t shortNameChecksum(std::span<const std::uint8_t, 11> name);

// directory: the directory's entries from its first one on (32 bytes each), or one later cluster
// of it (directoryStart false); index: the slot of a deleted 8.3 entry. Nothing when there is no
// sound long name before it.
std::optional<RecoveredLongName> recoverLongName(std::span<const std::uint8_t> directory, std::size_t index,
                                                 bool directoryStart = true);

}  // namespace disk
