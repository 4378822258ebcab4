// Long names of deleted entries: the lost first character found by the checksum, and the chains
// that are passed over.

#include <gtest/gtest.h>

#include <functional>

#include "disk/long_names.h"
#include "tests/support/volume_builder.h"

namespace {

using namespace volumebuilder;

// The root directory's bytes after the builder wrote a file with a long name and deleted it.
struct Root {
  Root(const std::string& shortName, const std::string& longName, const std::function<void(VolumeBuilder&)>& damage = {},
       bool precede = true)
      : v(Layout::floppy1440()) {
    if (precede) v.writeTogether(0, {{"FIRST.TXT", "", "x"}});
    auto w = v.writeTogether(0, {{shortName, longName, "data"}});
    slot = w[0].slot;
    v.deleteEntry(0, slot);
    if (damage) damage(v);
  }
  std::optional<disk::RecoveredLongName> recover() {
    std::span<const std::uint8_t> root(v.bytes().data() + v.sectorOffset(v.firstRootSector()), 224 * 32);
    return disk::recoverLongName(root, slot);
  }
  VolumeBuilder v;
  std::uint32_t slot = 0;
};

TEST(LongNames, TheChecksumGivesBackTheLostFirstCharacter) {
  struct Case {
    const char* shortName;
    const char* longName;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {"LETTER~1.TXT", "Letter to the bank.txt", 'L'},   // two parts, a terminator in the second
      {"THIRTE~1.TXT", "thirteen.txt1", 'T'},            // exactly one full part, lower case shown
      {"PHOTOS~1", "Photos of the summer of 2024, part two", 'P'},  // three parts
      {"1BEACH~1.JPG", "1 beach.jpg", '1'},              // a digit the long name shows
      {"_TEMP~1", "_temp files", '_'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.longName);
    Root r(c.shortName, c.longName);
    auto found = r.recover();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->firstCharacter, c.expected);
    EXPECT_EQ(found->slots, (std::string(c.longName).size() + 12) / 13);
    EXPECT_EQ(found->name, std::u16string(c.longName, c.longName + std::string(c.longName).size()));
  }
  Root atStart("THIRTE~1.TXT", "thirteen.txt1", {}, false);
  ASSERT_TRUE(atStart.recover()) << "a full part at the directory's start";
  EXPECT_EQ(atStart.recover()->firstCharacter, 'T');
}

TEST(LongNames, BrokenChainsArePassedOver) {
  auto checksumAt = [](std::uint32_t slot) {
    return [slot](VolumeBuilder& v) { v.put8(v.sectorOffset(v.firstRootSector()) + slot * 32 + 13, 0x42); };
  };
  auto byteAt = [](std::uint32_t slot, std::uint8_t value) {
    return [slot, value](VolumeBuilder& v) { v.put8(v.sectorOffset(v.firstRootSector()) + slot * 32, value); };
  };
  struct Case {
    const char* what;
    const char* longName;
    std::function<void(VolumeBuilder&)> damage;
    bool precede;
  };
  // FIRST.TXT is slot 0; a name of 14 to 26 characters has its parts at slots 1 and 2.
  const Case cases[] = {
      {"a wrong checksum in the part next to the entry", "Letter to the bank.txt", checksumAt(2), true},
      {"a wrong checksum in the last part", "Letter to the bank.txt", checksumAt(1), true},
      {"an ordinal left that is not the expected one", "Letter to the bank.txt", byteAt(2, 0x03), true},
      {"a part left that says another follows, at the start", "Letter to the bank 2024.tx", byteAt(0, 0x02), false},
      {"a part left with the end of the name but not marked last", "Letter to the bank.txt", byteAt(1, 0x02), true},
      {"no long name at all", "", {}, true},
      {"a digit the long name does not show", "beach one.jpg", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string shortName = std::string(c.what).find("digit") != std::string::npos ? "1BEACH~1.JPG" : "LETTER~1.TXT";
    Root r(shortName, c.longName, c.damage, c.precede);
    EXPECT_FALSE(r.recover());
  }
  // A part of another chain where this chain's last part should be.
  Root other("LETTER~1.TXT", "Letter to the bank.txt");
  other.v.put8(other.v.sectorOffset(other.v.firstRootSector()) + 11, 0x0F);  // FIRST.TXT turned into a part
  EXPECT_TRUE(other.recover()) << "the last part has its terminator";
  Root full("THIRTE~1.TXT", "thirteen.txt1");
  full.v.put8(full.v.sectorOffset(full.v.firstRootSector()) + 11, 0x0F);
  full.v.put16(full.v.sectorOffset(full.v.firstRootSector()) + 26, 0);
  EXPECT_FALSE(full.recover()) << "a full part after a long-name entry of another checksum";
}

}  // namespace
