#pragma once
// The language of the programs and its message catalogue: the choice from the host option and
// the environment (never from setlocale, so that it works where the locale is not installed),
// and the compiled GNU catalogue (fatrescue.mo) read by the program itself.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One catalogue entry: the German source text and its translation, both UTF-8.
struct CatalogueEntry {
  std::string original;
  std::string translation;
};

// The language code ("en", "de", ...) the programs speak: the host option when given, else the
// first non-empty of LANGUAGE, LC_ALL, LC_MESSAGES and LANG, cut to its first two letters
// ("en_GB.UTF-8" is "en"). "de" when nothing names a language (also for C and POSIX).
std::string chooseLanguage(std::string_view option, const char* language, const char* lcAll,
                           const char* lcMessages, const char* lang);
// The same, with the environment of this process.
std::string chooseLanguage(std::string_view option);

// The entries of a GNU MO file (either byte order), without the header entry, or false for a
// file that is not one (a bad magic or revision, a table or string outside the file, a string
// not ended by NUL). Entries with a context or plural forms keep their first text only.
bool parseMoFile(std::span<const std::uint8_t> bytes, std::vector<CatalogueEntry>& entries);

// The catalogue of a language: the first of folders holding CODE/LC_MESSAGES/fatrescue.mo that
// parses. Empty for German, for a missing or a damaged file.
std::vector<CatalogueEntry> readCatalogue(std::string_view code,
                                          std::span<const std::filesystem::path> folders);
// Where the programs look: beside the build tree (locale/ next to the program's folder), under
// the install prefix (share/locale relative to the program, then the configured folder).
std::vector<std::filesystem::path> catalogueFolders();

}  // namespace platform
