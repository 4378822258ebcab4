// The FAT file system on volumes built byte by byte: names, drive states, failing devices,
// broken chains, and coherence with the absolute sector services.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "storage/drives.h"
#include "storage/fat_volume.h"
#include "storage/file_services.h"
#include "tests/support/volume_builder.h"

namespace {

using platform::DosAttribute;
using platform::DosError;
using volumebuilder::VolumeBuilder;

TEST(DosNames, FoldingTable) {
  struct Case {
    const char* in;
    bool wildcards;
    const char* folded;  // nullptr: refused
  };
  const Case cases[] = {
      {"brief.doc", false, "BRIEF   DOC"},
      {"LongFileName.text", false, "LONGFILETEX"},  // cut as DOS cuts
      {"README", false, "README     "},
      {"\x84rger.txt", false, "\x8ERGER   TXT"},  // ä -> Ä
      {"\xE5X.TXT", false, "\x05X      TXT"},
      {"*.*", true, "???????????"},
      {"TRAMBIN?.FAT", true, "TRAMBIN?FAT"},
      {"*", true, "????????   "},
      {"*.*", false, nullptr},
      {"a.b.c", false, nullptr},
      {".txt", false, nullptr},
      {"", false, nullptr},
      {"a b.txt", false, nullptr},
      {"a|b", false, nullptr},
  };
  for (const Case& c : cases) {
    platform::DosName name;
    const bool ok = platform::foldDosName(c.in, c.wildcards, name);
    ASSERT_EQ(ok, c.folded != nullptr) << c.in;
    if (ok) {
      EXPECT_EQ(std::string(name.begin(), name.end()), c.folded) << c.in;
    }
  }
  platform::DosName name;
  ASSERT_TRUE(platform::foldDosName("\xE5X.TXT", false, name));
  EXPECT_EQ(platform::formatDosName(name), "\xE5X.TXT");
}

TEST(DosNames, SearchAttributeRules) {
  struct Case {
    std::uint8_t entry, mask;
    bool accepted;
  };
  const Case cases[] = {
      {0x20, 0x00, true},  {0x21, 0x00, true},  {0x02, 0x00, false}, {0x02, 0x02, true},
      {0x04, 0x02, false}, {0x10, 0x00, false}, {0x10, 0x10, true},  {0x12, 0x10, false},
      {0x08, 0x3F, true},  {0x08, 0x08, true},  {0x20, 0x08, false}, {0x10, 0x08, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::searchAccepts(c.entry, c.mask), c.accepted)
        << std::hex << int(c.entry) << " / " << int(c.mask);
}

class BuiltVolume : public testing::Test {
 protected:
  BuiltVolume() : v_(volumebuilder::Layout::floppy1440()) {
    v_.rootEntry(0, volumebuilder::file("LOOP.TXT", 2, 5000));
    v_.setFat(2, 3);
    v_.setFat(3, 2);  // a chain that loops
    v_.rootEntry(1, volumebuilder::file("GOOD.TXT", 10, 600));
    v_.chain({10, 11});
    for (int i = 0; i < 600; ++i) v_.bytes()[v_.clusterOffset(10) + i] = static_cast<std::uint8_t>('a' + i % 26);
    drives_.mapNoMedium('B');
  }
  void mount(bool writable = true) {
    device_ = std::make_unique<platform::MemoryDevice>(v_.bytes(), writable);
    drives_.mapVolume('A', *device_);
  }
  VolumeBuilder v_;
  std::unique_ptr<platform::MemoryDevice> device_;
  platform::Drives drives_;
  platform::FileServices fs_{drives_, [] { return platform::makeDosTimestamp(1990, 6, 15, 11, 17, 42); }};
};

// New clusters come from the top down and leave the claimed ones alone while others are free;
// then the claimed ones go, top down, and are recorded. The forecast says the same beforehand.
TEST_F(BuiltVolume, WritesSpareClaimedClustersUntilNothingElseIsFree) {
  for (std::uint32_t c = 12; c < v_.clusterLimit(); ++c)
    if (c < 100 || c > 104) v_.setFat(c, 0xFF7);  // bad: only 100-104 (and 4-9) are free
  for (std::uint32_t c = 4; c <= 9; ++c) v_.setFat(c, 0xFF7);
  mount();
  std::vector<std::uint8_t> claimed(105, 0);
  claimed[102] = claimed[103] = claimed[104] = 1;
  fs_.spareClusters('A', claimed);
  const std::vector<std::uint8_t> cluster(512, 'n');

  auto forecast = fs_.forecastClusters("A:\\NEW.TXT", 1024);
  ASSERT_TRUE(forecast.ok());
  EXPECT_TRUE(forecast.value.fits);
  EXPECT_TRUE(forecast.value.claimed.empty());
  auto h = fs_.create("A:\\NEW.TXT", platform::CreateMode::NewOnly);
  ASSERT_TRUE(h.ok());
  for (int k = 0; k < 2; ++k) ASSERT_EQ(fs_.write(h.value, cluster).value, 512u);
  EXPECT_EQ(v_.fat(101), 100);
  EXPECT_EQ(v_.fat(100), 0xFFF);
  EXPECT_TRUE(fs_.sparedClustersTaken('A').empty());

  forecast = fs_.forecastClusters("A:\\NEW.TXT", 4 * 512);
  ASSERT_TRUE(forecast.ok());
  EXPECT_TRUE(forecast.value.fits);
  EXPECT_EQ(forecast.value.claimed, (std::vector<std::uint32_t>{104, 103}));
  for (int k = 0; k < 2; ++k) ASSERT_EQ(fs_.write(h.value, cluster).value, 512u);
  EXPECT_EQ(fs_.sparedClustersTaken('A'), (std::vector<std::uint32_t>{104, 103}));
  EXPECT_EQ(v_.fat(102), 0);
  EXPECT_EQ(v_.bytes()[v_.clusterOffset(102)], 0);
  fs_.close(h.value);
  EXPECT_FALSE(fs_.forecastClusters("A:\\NEW.TXT", 6 * 512).value.fits);

  fs_.stopSparing('A');
  EXPECT_TRUE(fs_.sparedClustersTaken('A').empty());
}

TEST_F(BuiltVolume, DrivesWithoutAVolumeAnswerWithAStatus) {
  mount();
  EXPECT_EQ(fs_.open("B:\\X.TXT", platform::OpenAccess::Read).error, DosError::NotReady);
  EXPECT_EQ(fs_.freeSpace('B').error, DosError::NotReady);
  platform::SearchArea area;
  EXPECT_EQ(fs_.findFirst("B:\\*.*", DosAttribute::AllKinds, area), DosError::NotReady);
  EXPECT_EQ(fs_.open("Q:\\X.TXT", platform::OpenAccess::Read).error, DosError::InvalidDrive);
  EXPECT_EQ(fs_.freeSpace('Q').error, DosError::InvalidDrive);
  EXPECT_TRUE(platform::isCriticalError(DosError::NotReady));
  EXPECT_FALSE(platform::isCriticalError(DosError::NoMoreFiles));

  v_.bytes()[12] = 0;  // bytes per sector 0: no FAT volume
  EXPECT_EQ(fs_.open("A:\\GOOD.TXT", platform::OpenAccess::Read).error, DosError::GeneralFailure);
}

TEST_F(BuiltVolume, BrokenChainsEndReadsAndRefuseWrites) {
  mount();
  auto h = fs_.open("A:\\LOOP.TXT", platform::OpenAccess::ReadWrite);
  ASSERT_TRUE(h.ok());
  std::vector<std::uint8_t> buffer(8000);
  auto n = fs_.read(h.value, buffer);
  ASSERT_TRUE(n.ok());
  EXPECT_LE(n.value, 5000u);
  fs_.seek(h.value, 0, platform::SeekOrigin::End);
  EXPECT_EQ(fs_.write(h.value, std::span(buffer).first(10)).error, DosError::AccessDenied);
  fs_.close(h.value);
  EXPECT_EQ(v_.fat(2), 3);  // the loop is left as it was, for the checker
}

TEST_F(BuiltVolume, FailingWritesAreReportedNeverSuccess) {
  mount(false);
  EXPECT_EQ(fs_.create("A:\\NEW.TXT", platform::CreateMode::NewOnly).error, DosError::WriteProtected);
  EXPECT_EQ(fs_.remove("A:\\GOOD.TXT"), DosError::WriteProtected);

  mount(true);
  auto h = fs_.create("A:\\NEW.TXT", platform::CreateMode::NewOnly);
  ASSERT_TRUE(h.ok());
  device_->setTransferHook([](platform::TransferKind kind, std::uint64_t, std::size_t length) {
    return kind == platform::TransferKind::Write ? 0 : length;
  });
  const std::vector<std::uint8_t> data(1000, 7);
  EXPECT_EQ(fs_.write(h.value, data).error, DosError::WriteFault);
  EXPECT_EQ(fs_.remove("A:\\GOOD.TXT"), DosError::WriteFault);
  device_->setTransferHook({});
  EXPECT_EQ(fs_.seek(h.value, 0, platform::SeekOrigin::End).value, 0u);  // nothing claimed
  fs_.close(h.value);
}

// A file whose size claims more than its chain holds, on a full drive: a write inside the chain
// writes exactly the caller's bytes and nothing from behind them; one past the chain writes none.
TEST_F(BuiltVolume, ShortChainOnAFullDriveWritesOnlyTheCallersBytes) {
  v_.rootEntry(2, volumebuilder::file("TRAMBINA.FAT", 20, 8192));
  for (std::uint32_t c = 2; c <= 2848; ++c)
    if (v_.fat(c) == 0) v_.setFat(c, 0xFFF);
  v_.setFat(20, 0xFFF);
  std::fill_n(v_.bytes().begin() + v_.clusterOffset(20), 512, 'o');
  mount();
  auto h = fs_.open("A:\\TRAMBINA.FAT", platform::OpenAccess::ReadWrite);
  ASSERT_TRUE(h.ok());
  const std::vector<std::uint8_t> record(20, 'n');
  auto written = fs_.write(h.value, record);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value, 20u);
  const std::uint8_t* cluster = v_.bytes().data() + v_.clusterOffset(20);
  EXPECT_EQ(std::string(cluster, cluster + 24), std::string(20, 'n') + "oooo");
  EXPECT_EQ(std::count(cluster, cluster + 512, 'o'), 492);

  ASSERT_EQ(fs_.seek(h.value, 600, platform::SeekOrigin::Start).value, 600u);
  written = fs_.write(h.value, record);
  EXPECT_EQ(written.value, 0u);
  EXPECT_EQ(std::count(cluster, cluster + 512, 'o'), 492);
  fs_.close(h.value);
}

// Damage that only FAT copy 1 holds stays there: the other copies get the entries that the
// operations set and keep every other entry of theirs, in the same sectors too.
TEST_F(BuiltVolume, EachFatCopyGetsOnlyTheEntriesAnOperationSets) {
  v_.setFat(100, 0x123, 0);
  v_.setFat(101, 0xFF7, 0);  // copy 1: a wrong link and a bad mark; copy 2: both free
  mount();
  auto h = fs_.create("A:\\NEW.TXT", platform::CreateMode::NewOnly);
  ASSERT_TRUE(h.ok());
  const std::vector<std::uint8_t> data(700, 'x');
  ASSERT_EQ(fs_.write(h.value, data).value, 700u);
  fs_.close(h.value);
  ASSERT_EQ(fs_.remove("A:\\GOOD.TXT"), DosError::None);
  const std::uint32_t top = v_.clusterLimit() - 1;
  for (int copy : {0, 1}) {
    SCOPED_TRACE(copy);
    EXPECT_EQ(v_.fat(top - 1, copy), top);  // NEW.TXT: the top free clusters, laid out upwards
    EXPECT_EQ(v_.fat(top, copy), 0xFFF);
    EXPECT_EQ(v_.fat(10, copy), 0);  // GOOD.TXT freed
    EXPECT_EQ(v_.fat(11, copy), 0);
  }
  EXPECT_EQ(v_.fat(100, 0), 0x123);
  EXPECT_EQ(v_.fat(101, 0), 0xFF7);
  EXPECT_EQ(v_.fat(100, 1), 0);
  EXPECT_EQ(v_.fat(101, 1), 0);
}

// The services keep no sectors between calls: what the disk layer writes through the absolute
// sector service is what they see next.
TEST_F(BuiltVolume, SeesEveryAbsoluteWrite) {
  mount();
  auto h = fs_.open("A:\\GOOD.TXT", platform::OpenAccess::Read);
  ASSERT_TRUE(h.ok());
  std::vector<std::uint8_t> sector(512, 'Z');
  ASSERT_TRUE(drives_.absoluteWrite(0, platform::SectorForm::Classic, v_.firstDataSector() + 8, 1, sector));
  std::vector<std::uint8_t> buffer(4);
  ASSERT_EQ(fs_.read(h.value, buffer).value, 4u);
  EXPECT_EQ(buffer[0], 'Z');

  // The entry renamed under the open file: the handle no longer names a file.
  std::vector<std::uint8_t> root(512);
  ASSERT_TRUE(drives_.absoluteRead(0, platform::SectorForm::Classic, v_.firstRootSector(), 1, root));
  root[32] = 0xE5;
  ASSERT_TRUE(drives_.absoluteWrite(0, platform::SectorForm::Classic, v_.firstRootSector(), 1, root));
  EXPECT_EQ(fs_.read(h.value, buffer).error, DosError::InvalidHandle);
  platform::SearchArea area;
  EXPECT_EQ(fs_.findFirst("A:\\GOOD.TXT", 0, area), DosError::NoMoreFiles);
}

TEST_F(BuiltVolume, StampsComeFromTheClockAndHandlesRunOut) {
  mount();
  auto h = fs_.create("A:\\STAMP.TXT", platform::CreateMode::Truncate);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h.value, platform::FileServices::firstHandle);
  platform::SearchArea area;
  ASSERT_EQ(fs_.findFirst("A:\\STAMP.TXT", 0, area), DosError::None);
  EXPECT_EQ(area.stamp, (platform::DosTimestamp{0x14CF, 0x5A35}));

  for (int i = 1; i < platform::FileServices::maxOpenFiles; ++i) {
    auto more = fs_.open("A:\\GOOD.TXT", platform::OpenAccess::Read);
    ASSERT_TRUE(more.ok());
  }
  EXPECT_EQ(fs_.open("A:\\GOOD.TXT", platform::OpenAccess::Read).error, DosError::TooManyOpenFiles);
  EXPECT_EQ(fs_.close(h.value), DosError::None);
  EXPECT_EQ(fs_.open("A:\\GOOD.TXT", platform::OpenAccess::Read).value, h.value);
  EXPECT_EQ(fs_.close(99), DosError::InvalidHandle);
}

}  // namespace
