/*
 * Turns chains of cluster numbers into a flat byte note and back. The reader is strict: a wrong
 * mark, a length past the end or bytes left over give nullopt, not a partial result.
 */
#include "claims/guess_log.h"

#include <algorithm>
#include <string_view>

#include "platform/little_endian.h"

namespace disk {

namespace {
constexpr std::string_view magic = "GUESSES1";

void put32(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
}  // namespace

// One chain {5, 6} gives 8 + 4 + 4 + 8 = 24 bytes. No chains still give a 12-byte note, which
// decodes to an empty list, not nullopt.
std::vector<std::uint8_t> encodeGuessNote(std::span<const std::vector<std::uint32_t>> chains) {
  std::vector<std::uint8_t> out(magic.begin(), magic.end());
  put32(out, chains.size());
  for (const std::vector<std::uint32_t>& chain : chains) {
    put32(out, chain.size());
    for (std::uint32_t c : chain) put32(out, c);
  }
  return out;
}

std::optional<std::vector<std::vector<std::uint32_t>>> decodeGuessNote(std::span<const std::uint8_t> note) {
  if (note.size() < magic.size() + 4 || !std::equal(magic.begin(), magic.end(), note.begin())) return std::nullopt;
  std::size_t at = magic.size();
  auto next = [&](std::uint32_t& value) {
    // at never passes the note's end, so this subtraction cannot wrap.
    if (note.size() - at < 4) return false;
    value = platform::load32(note.subspan(at, 4), 0);
    at += 4;
    return true;
  };
  std::uint32_t count = 0;
  if (!next(count)) return std::nullopt;
  std::vector<std::vector<std::uint32_t>> chains;
  for (std::uint32_t k = 0; k < count; ++k) {
    std::uint32_t length = 0;
    // Each cluster takes four bytes: a length the note cannot hold is no note of ours.
    if (!next(length) || length > (note.size() - at) / 4) return std::nullopt;
    std::vector<std::uint32_t> chain(length);
    for (std::uint32_t& c : chain) next(c);
    chains.push_back(std::move(chain));
  }
  if (at != note.size()) return std::nullopt;
  return chains;
}

}  // namespace disk
