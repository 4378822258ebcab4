// The display name and the attribute letters of listed entries: the word-at-a-time name against
// the rule applied byte by byte, for the names DOS writes and for the odd ones a damaged or
// hand-edited directory holds.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "disk/disk_access.h"
#include "storage/block_device.h"
#include "storage/drives.h"
#include "tests/support/volume_builder.h"

namespace {

using Bytes = std::array<std::uint8_t, 32>;

Bytes stored(const std::string& eleven) {
  Bytes e{};
  std::copy_n(eleven.begin(), 11, e.begin());
  e[11] = 0x20;
  return e;
}

// The rule as stated: bytes of 20h or less left out, a full stop after the eighth position, none
// left at the very end, blank-filled to 12.
std::string byRule(const Bytes& e, bool deletedForm) {
  std::string s;
  for (int i = 0; i < 11; ++i) {
    if (i == 8) s += '.';
    std::uint8_t b = i == 0 && deletedForm ? '?' : e[i];
    if (b > 0x20) s += static_cast<char>(b);
  }
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string shown(const Bytes& e, bool deletedForm, std::size_t& length) {
  std::array<std::uint8_t, 12> out;
  out.fill(0xAA);  // every byte must be written
  length = disk::displayName(e, deletedForm, out);
  return std::string(out.begin(), out.end());
}

std::string padded(std::string s) { return s.append(12 - s.size(), ' '); }

TEST(DisplayName, NamesAsStoredAndOddOnes) {
  struct Case {
    const char* stored;  // 11 bytes
    bool deletedForm;
    const char* expected;
  };
  const Case cases[] = {
      {"README  TXT", false, "README.TXT"},
      {"DOS        ", false, "DOS"},
      {"ABCDEFGHIJK", false, "ABCDEFGH.IJK"},
      {"\xE5OO     TXT", true, "?OO.TXT"},
      {"\xE5         ", true, "?"},
      {"        TXT", false, ".TXT"},   // no name: the full stop stays
      {"           ", false, ""},
      {"A B     C D", false, "AB.CD"},   // blanks inside are left out
      {"FOO     .  ", false, "FOO."},    // the extension's own full stop is the one at the end
      {"FOO.       ", false, "FOO."},    // a full stop in the name stays
      {"FOO     T.X", false, "FOO.T.X"},
      {"FOO\x05    T\x1F""X", false, "FOO.TX"},
      {"\x80\xFF      \xE5  ", false, "\x80\xFF.\xE5"},
  };
  for (const Case& c : cases) {
    std::size_t length = 0;
    EXPECT_EQ(shown(stored(c.stored), c.deletedForm, length), padded(c.expected)) << c.stored;
    EXPECT_EQ(length, std::string(c.expected).size()) << c.stored;
  }

  // Padding with NULs instead of blanks: the same name.
  Bytes zeros = stored("FOO     TXT");
  std::fill(zeros.begin() + 3, zeros.begin() + 8, 0);
  zeros[10] = 0;
  std::size_t length = 0;
  EXPECT_EQ(shown(zeros, false, length), padded("FOO.TX"));
}

TEST(DisplayName, AgreesWithTheRuleOnMixedBytes) {
  // Bytes on both sides of every boundary the rule and the word tricks depend on.
  const std::uint8_t alphabet[] = {0x00, 0x01, 0x1F, 0x20, 0x21, '.', 'A', 0x5F, 0x60, 0x7F, 0x80, 0xA0, 0xE5, 0xFF};
  std::mt19937 random(1993);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
  std::uniform_int_distribution<int> blankRun(0, 8);
  for (int n = 0; n < 50000; ++n) {
    Bytes e{};
    for (int i = 0; i < 11; ++i) e[i] = alphabet[pick(random)];
    // Mostly the usual shape: a run of blanks at the end of the name and of the extension.
    for (int i = 8 - blankRun(random); i < 8; ++i) e[i] = ' ';
    for (int i = 11 - blankRun(random) % 4; i < 11; ++i) e[i] = ' ';
    e[11] = alphabet[pick(random)];  // the attribute byte is not part of the name
    for (bool deletedForm : {false, true}) {
      std::size_t length = 0;
      std::string expected = byRule(e, deletedForm);
      ASSERT_EQ(shown(e, deletedForm, length), padded(expected))
          << "entry " << testing::PrintToString(std::vector<int>(e.begin(), e.begin() + 11));
      ASSERT_EQ(length, expected.size());
    }
  }
}

TEST(EntryListing, AttributeLettersOfEveryBitAndNoneOfTheRest) {
  using namespace volumebuilder;
  VolumeBuilder v(Layout::floppy1440());
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0x37, "AD-SHR"}, {0x00, "------"}, {0xC0, "------"}, {0x01, "-----R"}, {0x24, "A--S--"}};
  for (std::uint32_t i = 0; i < std::size(cases); ++i) v.rootEntry(i, file("F" + std::to_string(i), 2 + i, 1, cases[i].first));
  // Volume labels (and long-name entries, which carry the label bit) are no files.
  v.rootEntry(std::size(cases), file("LABEL", 0, 0, 0x08));
  v.rootEntry(std::size(cases) + 1, file("ALLBITS", 9, 1, 0x3F));
  platform::Drives drives;
  platform::MemoryDevice device(v.bytes());
  drives.mapVolume('A', device);
  disk::DiskAccess disk(drives);
  disk::DirectoryTree tree(4);
  std::int32_t count = tree.capacity();
  disk.openDriveAndScanTree('A', tree, count);
  ASSERT_EQ(count, 1);
  disk::EntryLists lists(16);
  std::int32_t n = lists.capacity();
  disk.listDirectoryEntries(1, tree.sectors[0], n, lists);
  ASSERT_EQ(n, static_cast<std::int32_t>(std::size(cases)));
  for (std::int32_t k = 0; k < n; ++k)
    EXPECT_EQ(std::string(lists.attributes[k].bytes.begin(), lists.attributes[k].bytes.end()), cases[k].second)
        << std::hex << int(cases[k].first);
}

TEST(EntryFields, PackedDateAndTimeOfEveryBitField) {
  // {word, date, time}: each field at its lowest and highest, alone and together.
  const std::array<std::int32_t, 3> cases[] = {
      {0x0000, 19800000, 0},      {0xFFFF, 21071531, 316331}, {0x001F, 19800031, 31},
      {0x01E0, 19801500, 1500},   {0xFE00, 21070000, 314800}, {0x07E0, 19831500, 6300},
      {0xF800, 21040000, 310000}, {0x1AB1, 19930517, 32117},
  };
  for (const auto& [word, date, time] : cases) {
    EXPECT_EQ(disk::packedDate(static_cast<std::uint16_t>(word)), date) << std::hex << word;
    EXPECT_EQ(disk::packedTime(static_cast<std::uint16_t>(word)), time) << std::hex << word;
  }
}

}  // namespace
