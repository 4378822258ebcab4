// The choice of the language, the reader of compiled catalogues and the lookup.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "language/message_catalogue.h"
#include "language/messages.h"
#include "tests/support/fat_tools.h"

namespace {

using platform::operator""_msg;

// The first value that is set and not empty decides alone; later ones are not consulted. In the
// second row LC_MESSAGES en_GB beats LANG de_DE.UTF-8 and gives en, in the third LC_ALL de_AT
// beats en_GB and gives de.
TEST(Language, OptionThenTheFirstSetVariable) {
  struct Case {
    const char* option;
    const char *language, *lcAll, *lcMessages, *lang;
    const char* expected;
  };
  // German is the fallback, so C, POSIX, C.UTF-8 and no setting at all give de. The row "english"
  // shows that starting with the letters en is not enough.
  const Case cases[] = {
      {"", nullptr, nullptr, nullptr, "en_US.UTF-8", "en"},
      {"", nullptr, nullptr, "en_GB", "de_DE.UTF-8", "en"},
      {"", nullptr, "de_AT", "en_GB", nullptr, "de"},
      {"", "en:de", "de_DE.UTF-8", nullptr, nullptr, "en"},
      {"", "", nullptr, nullptr, "en", "en"},  // an empty variable counts as unset
      {"de", "en", "en_US", "en_US", "en_US", "de"},
      {"en", nullptr, nullptr, nullptr, "C", "en"},
      {"", nullptr, "C", nullptr, "en_US.UTF-8", "de"},  // C is set, and it is no English
      {"", nullptr, nullptr, nullptr, "POSIX", "de"},
      {"", nullptr, nullptr, nullptr, "C.UTF-8", "de"},
      {"", nullptr, nullptr, nullptr, "english", "de"},
      {"", nullptr, nullptr, nullptr, nullptr, "de"},
  };
  for (const Case& c : cases) {
    // An unset variable prints as "-", which keeps it apart from an empty one in the trace.
    SCOPED_TRACE(testing::Message() << c.option << "|" << (c.language ? c.language : "-") << "|"
                                    << (c.lcAll ? c.lcAll : "-") << "|"
                                    << (c.lcMessages ? c.lcMessages : "-") << "|"
                                    << (c.lang ? c.lang : "-"));
    EXPECT_EQ(platform::chooseLanguage(c.option, c.language, c.lcAll, c.lcMessages, c.lang),
              c.expected);
  }
}

// A GNU MO file of the given entries in either byte order (originals sorted, no hash table).
std::vector<std::uint8_t> moFile(const std::vector<std::pair<std::string, std::string>>& entries,
                                 bool bigEndian) {
  std::vector<std::uint8_t> out;
  // Appends one word at the end of out: the shifts run 24, 16, 8, 0 for big endian and 0, 8, 16,
  // 24 for little endian.
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<std::uint8_t>(v >> (bigEndian ? 24 - 8 * i : 8 * i)));
  };
  const auto n = static_cast<std::uint32_t>(entries.size());
  put32(0x950412DE);
  put32(0);
  put32(n);
  // The originals' table follows the header of seven words, the translations' table comes 8 bytes
  // per entry later, and the last two words say that there is no hash table.
  put32(28);
  put32(28 + 8 * n);
  put32(0);
  put32(0);
  // Strings start behind the header and both tables: with three entries at 28 + 48 = 76.
  std::uint32_t at = 28 + 16 * n;
  for (int table = 0; table < 2; ++table)
    for (const auto& [original, translation] : entries) {
      const std::string& text = table == 0 ? original : translation;
      put32(static_cast<std::uint32_t>(text.size()));
      put32(at);
      // The stored length leaves out the closing NUL, but the next offset has to step over it.
      at += static_cast<std::uint32_t>(text.size()) + 1;
    }
  // The strings must follow in the same order as the table entries above, or the offsets already
  // written would point at the wrong text.
  for (int table = 0; table < 2; ++table)
    for (const auto& [original, translation] : entries) {
      const std::string& text = table == 0 ? original : translation;
      out.insert(out.end(), text.begin(), text.end());
      out.push_back(0);
    }
  return out;
}

// Already in the sorted order that moFile expects. The entry with the empty original is the file's
// header and must not come out as a translation, so two of the three remain.
const std::vector<std::pair<std::string, std::string>> sample = {
    {"", "Content-Type: text/plain; charset=UTF-8\n"},
    {"Datei gerettet!", "File restored!"},
    {"Größe", "Size"},
};

TEST(Catalogue, BothByteOrdersAndNoHeaderEntry) {
  for (bool bigEndian : {false, true}) {
    std::vector<platform::CatalogueEntry> entries;
    ASSERT_TRUE(platform::parseMoFile(moFile(sample, bigEndian), entries)) << bigEndian;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].original, "Datei gerettet!");
    EXPECT_EQ(entries[0].translation, "File restored!");
    EXPECT_EQ(entries[1].original, "Größe");
  }
  // A key that is nothing but a context is no entry (found by the fuzz target).
  std::vector<platform::CatalogueEntry> entries;
  // The second key is one NUL byte, built by count because a literal would end before it. Such a
  // file is still well formed: parsing succeeds and yields nothing.
  ASSERT_TRUE(platform::parseMoFile(moFile({{"menu\x04", "x"}, {std::string(1, '\0'), "y"}}, false),
                                    entries));
  EXPECT_TRUE(entries.empty());
}

// A damaged file is refused whole, wherever it ends or points: never read past its end.
TEST(Catalogue, EveryTruncationAndBadOffsetIsRefused) {
  const auto good = moFile(sample, false);
  std::vector<platform::CatalogueEntry> entries;
  // The longest cut lacks just the NUL of the last string, so even that one missing byte must be
  // noticed.
  for (std::size_t size = 0; size < good.size(); ++size) {
    const std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(size));
    EXPECT_FALSE(platform::parseMoFile(cut, entries)) << size;
    EXPECT_TRUE(entries.empty());
  }
  struct Damage {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  };
  // Byte 28 + 8 is the table entry of "Datei gerettet!", its length first and its offset 4 bytes
  // later. The true length is 15; with 16 the byte after the string is the G of the next one
  // instead of a NUL. Some values also test 32-bit arithmetic: 0xFFFFFFF0 plus the 24 bytes of the
  // table would wrap to 8.
  const Damage damages[] = {
      {"magic", 0, 0x12345678},
      {"major revision 2", 4, 0x00020000},
      {"count beyond the file", 8, 0x10000000},
      {"originals' table outside", 12, 0xFFFFFFF0},
      {"a string's offset outside", 28 + 8 + 4, 0xFFFFFFFF},
      {"a string's length past the end", 28 + 8, 0x7FFFFFFF},
      {"a string without its NUL", 28 + 8, 16},
  };
  for (const Damage& d : damages) {
    auto bad = good;
    // Low byte first, as good was built in little endian.
    for (int i = 0; i < 4; ++i) bad[d.at + i] = static_cast<std::uint8_t>(d.value >> (8 * i));
    EXPECT_FALSE(platform::parseMoFile(bad, entries)) << d.what;
  }
}

TEST(Catalogue, FirstFolderWithAGoodFileAndNoneForGerman) {
  fattools::TempDir dir;
  const auto file = [&](const char* folder) {
    const auto path = dir / folder / "en" / "LC_MESSAGES";
    std::filesystem::create_directories(path);
    return path / "fatrescue.mo";
  };
  auto damaged = moFile(sample, false);
  // Takes the NUL and the last two letters of "Size", so the file opens but does not parse, and
  // the search has to go on to the next folder.
  damaged.resize(damaged.size() - 3);
  fattools::writeFile(file("damaged"), damaged);
  fattools::writeFile(file("good"), moFile(sample, true));
  const std::vector<std::filesystem::path> folders = {dir / "missing", dir / "damaged",
                                                      dir / "good"};
  EXPECT_EQ(platform::readCatalogue("en", folders).size(), 2u);
  EXPECT_TRUE(platform::readCatalogue("de", folders).empty());
  EXPECT_TRUE(platform::readCatalogue("fr", folders).empty());
  EXPECT_TRUE(platform::readCatalogue("../en", folders).empty());
}

// The lookup: a translation in the German field (padded), the German text where there is none
// or where the translation would not fit.
TEST(Lookup, FieldsLinesAndTranslationsThatDoNotFit) {
  // Widths count in code page 437, not in UTF-8: "Größe" is 5 characters there but 7 bytes in
  // UTF-8, so the 6 of "Sizes!" must not pass as fitting.
  const std::vector<platform::CatalogueEntry> catalogue = {
      {"Datei gerettet!     ", "File restored!"},
      {"Laufwerk %1 nicht bereit", "Drive %1 not ready"},
      {"Größe", "Sizes!"},  // wider than its field
  };
  // The key includes its padding. The field is 20 wide, so the 14 characters of "File restored!"
  // get 6 blanks.
  const platform::Messages english(catalogue);
  EXPECT_EQ(platform::cp437ToUtf8(english.field("Datei gerettet!     "_msg).span()),
            "File restored!      ");
  EXPECT_EQ(english.line("Laufwerk %1 nicht bereit"_msg, {"E:"}), "Drive E: not ready");
  EXPECT_EQ(platform::cp437ToUtf8(platform::bytesOf(english.line("Größe"_msg))), "Größe");
  // Without an entry the German text is used, and a "%2" inside an argument is left alone, not
  // taken for another placeholder.
  EXPECT_EQ(english.line("Verzeichnis: %1"_msg, {"C:\\%2"}), "Verzeichnis: C:\\%2");
  const platform::Messages german;
  EXPECT_EQ(german.line("Laufwerk %1 nicht bereit"_msg, {"E:"}), "Laufwerk E: nicht bereit");
}

}  // namespace
