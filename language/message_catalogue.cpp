/*
 * Picks a two-letter language code from the option or the environment and loads that language's
 * translations from a GNU MO file. The code from chooseLanguage and the folders from
 * catalogueFolders are what readCatalogue takes; it tries the folders in order and hands a file's
 * bytes to parseMoFile. The parser checks table rows and strings against the file's size before it
 * reads them, and one bad row rejects the whole file. Nothing is kept between calls.
 */
#include "language/message_catalogue.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#ifndef FATRESCUE_LOCALEDIR
#define FATRESCUE_LOCALEDIR "/usr/share/locale"
#endif

namespace platform {

namespace {

constexpr std::uint32_t moMagic = 0x950412DE;
// The bytes of moMagic in reverse: the magic is first read as little-endian, so a big-endian file
// shows this value.
constexpr std::uint32_t moMagicSwapped = 0xDE120495;
constexpr std::size_t headerSize = 28;        // magic, revision, count, two table offsets, hash
constexpr std::size_t largestCatalogue = 4 << 20;  // far above any catalogue of three programs

// The caller makes sure that at + 4 bytes are there. The bytes are widened to unsigned 32 bits
// first, as shifting a promoted int by 24 could reach its sign bit.
std::uint32_t load32(std::span<const std::uint8_t> bytes, std::size_t at, bool bigEndian) {
  const std::uint32_t b0 = bytes[at], b1 = bytes[at + 1], b2 = bytes[at + 2], b3 = bytes[at + 3];
  return bigEndian ? (b0 << 24) | (b1 << 16) | (b2 << 8) | b3
                   : b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

// Lower-case ASCII only, so "C", "POSIX" and also "EN" name no language.
bool isLetter(char c) { return c >= 'a' && c <= 'z'; }

// The string of table row i, or false when it leaves the file or lacks its NUL.
bool tableString(std::span<const std::uint8_t> bytes, std::size_t table, std::uint32_t i,
                 bool bigEndian, std::string& text) {
  const std::size_t row = table + std::size_t{i} * 8;
  if (row + 8 > bytes.size()) return false;
  const std::size_t length = load32(bytes, row, bigEndian);
  const std::size_t offset = load32(bytes, row + 4, bigEndian);
  // The length must be less than the bytes left, which keeps room for the NUL: in a 100-byte file
  // at offset 90, length 9 passes with its NUL at 99, and length 10 fails.
  if (offset > bytes.size() || length >= bytes.size() - offset || bytes[offset + length] != 0)
    return false;
  text.assign(reinterpret_cast<const char*>(bytes.data() + offset), length);
  return true;
}

}  // namespace

std::string chooseLanguage(std::string_view option, const char* language, const char* lcAll,
                           const char* lcMessages, const char* lang) {
  std::string_view setting = option;
  for (const char* value : {language, lcAll, lcMessages, lang}) {
    // The first non-empty setting ends the search even if it names no language: LANGUAGE "C" gives
    // "de" although LANG is "en_GB".
    if (!setting.empty()) break;
    if (value) setting = value;
  }
  // "en_GB" passes because its third character is no letter; "eng" is not cut to "en" but falls
  // through to "de".
  if (setting.size() >= 2 && isLetter(setting[0]) && isLetter(setting[1]) &&
      (setting.size() == 2 || !isLetter(setting[2])))
    return std::string(setting.substr(0, 2));
  return "de";
}

std::string chooseLanguage(std::string_view option) {
  return chooseLanguage(option, std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                        std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

bool parseMoFile(std::span<const std::uint8_t> bytes, std::vector<CatalogueEntry>& entries) {
  entries.clear();
  if (bytes.size() < headerSize) return false;
  const std::uint32_t magic = load32(bytes, 0, false);
  if (magic != moMagic && magic != moMagicSwapped) return false;
  const bool bigEndian = magic == moMagicSwapped;
  if ((load32(bytes, 4, bigEndian) >> 16) > 1) return false;  // major revisions 0 and 1
  const std::uint32_t count = load32(bytes, 8, bigEndian);
  const std::size_t originals = load32(bytes, 12, bigEndian);
  const std::size_t translations = load32(bytes, 16, bigEndian);
  // Bounds the loop before any row is read: a 1600-byte file can claim at most 100 entries.
  if (count > bytes.size() / 16) return false;  // two rows of 8 bytes an entry
  for (std::uint32_t i = 0; i < count; ++i) {
    CatalogueEntry entry;
    if (!tableString(bytes, originals, i, bigEndian, entry.original) ||
        !tableString(bytes, translations, i, bigEndian, entry.translation)) {
      entries.clear();
      return false;
    }
    // Byte 4 separates the context from the text. The same text in two contexts gives two entries
    // with equal keys, and both stay in the list.
    if (const auto context = entry.original.find('\x04'); context != std::string::npos)
      entry.original.erase(0, context + 1);
    // Plural forms are separated by NUL. Without one, find returns npos and min keeps the full
    // length.
    entry.original.resize(std::min(entry.original.find('\0'), entry.original.size()));
    entry.translation.resize(std::min(entry.translation.find('\0'), entry.translation.size()));
    if (entry.original.empty()) continue;  // the header, or a key that is nothing but context
    entries.push_back(std::move(entry));
  }
  return true;
}

std::vector<CatalogueEntry> readCatalogue(std::string_view code,
                                          std::span<const std::filesystem::path> folders) {
  std::vector<CatalogueEntry> entries;
  if (code == "de" || code.size() != 2) return entries;
  for (const std::filesystem::path& folder : folders) {
    const std::filesystem::path file =
        folder / std::string(code) / "LC_MESSAGES" / "fatrescue.mo";
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    // One byte above the limit, so that a larger file gives itself away and is skipped instead of
    // being parsed cut short.
    std::vector<std::uint8_t> bytes(largestCatalogue + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > largestCatalogue) continue;
    if (parseMoFile(bytes, entries)) return entries;
  }
  entries.clear();
  return entries;
}

std::vector<std::filesystem::path> catalogueFolders() {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    // For /x/bin/program this is /x, giving /x/locale and then /x/share/locale. If the link cannot
    // be read, only the configured folder remains.
    const std::filesystem::path above = program.parent_path().parent_path();
    folders.push_back(above / "locale");
    folders.push_back(above / "share" / "locale");
  }
  folders.emplace_back(FATRESCUE_LOCALEDIR);
  return folders;
}

}  // namespace platform
