// The reader of compiled catalogues on arbitrary bytes: it refuses or reads, never past the end.
// Checked on every accepted file: no entry is the header's empty key, and the lookup built from
// the entries keeps every translation within its German text's width.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/cp437.h"
#include "language/message_catalogue.h"
#include "language/messages.h"

namespace cataloguefuzz {

inline void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "catalogue: %s\n", what);
  std::abort();
}

inline int run(const std::uint8_t* data, std::size_t size) {
  std::vector<platform::CatalogueEntry> entries;
  if (!platform::parseMoFile(std::span(data, size), entries)) {
    check(entries.empty(), "a refused file gives no entries");
    return 0;
  }
  for (const platform::CatalogueEntry& entry : entries)
    check(!entry.original.empty(), "the header is not an entry");
  const platform::Messages texts(entries);
  using platform::operator""_msg;
  const auto field = texts.field("Datei gerettet!"_msg);
  check(field.size() == 15, "a field keeps its width");
  return 0;
}

}  // namespace cataloguefuzz

#ifndef FATRESCUE_FUZZ_ENTRY_ONLY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return cataloguefuzz::run(data, size);
}
#endif
