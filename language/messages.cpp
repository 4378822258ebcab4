/*
 * Holds translations in a map keyed by the German text, both in CP437, and falls back to the
 * German text when a lookup finds nothing. Placeholders are filled in after the lookup, so a
 * translation may reorder them.
 */
#include "language/messages.h"

#include "language/message_catalogue.h"

namespace platform {

Messages::Messages(std::span<const CatalogueEntry> catalogue) {
  for (const CatalogueEntry& entry : catalogue) {
    std::string german = utf8ToCp437(entry.original);
    std::string text = utf8ToCp437(entry.translation);
    // Compared after the conversion, where one byte is one column; in UTF-8 an umlaut would count
    // as two.
    if (text.empty() || text.size() > german.size()) continue;
    entries_.insert_or_assign(std::move(german), std::move(text));
  }
}

// The result borrows from the map or from the argument, so it must not outlive either.
std::span<const std::uint8_t> Messages::find(std::span<const std::uint8_t> german) const {
  const auto found =
      entries_.find(std::string_view(reinterpret_cast<const char*>(german.data()), german.size()));
  if (found == entries_.end()) return german;
  return bytesOf(found->second);
}

std::string Messages::fillIn(std::span<const std::uint8_t> pattern,
                             std::initializer_list<std::string_view> values) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = static_cast<char>(pattern[i]);
    if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
      const std::size_t n = pattern[i + 1] - '1';
      // With two values "%3" vanishes from the text, while "%0" or a final "%" is copied as it
      // stands.
      if (n < values.size()) out += *(values.begin() + n);
      ++i;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace platform
