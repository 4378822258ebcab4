// The fault matrix at TRAMBIN's screens: the undelete of a file and of a directory, F7's block
// copy, F9 and F10, each with every transfer of the operation failing in turn (and every write
// short). What the user saw (the message at each tone) must match what is on the volume: a
// success message only with the result in place; after a failure the volume is as before, as
// after, or as the message says; a saved table is never lost.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>

#include "tests/fault_matrix/fault_plan.h"
#include "tests/fault_matrix/trambin_machine.h"
#include "tests/fault_matrix/volume_checks.h"
#include "tests/support/disk_rig.h"

namespace {

namespace keys = platform::keys;
using faultmatrix::bytesOf;
using faultmatrix::cleanButForLostClusters;
using faultmatrix::fileOnImage;
using faultmatrix::Heard;
using faultmatrix::MachineDrive;
using faultmatrix::TrambinMachine;
using faultplan::Injection;
using faultplan::Injector;
using trambintest::letter;

const std::string keepText(5000, 'k');
const std::string briefText = trambintest::contentOf("BRIEF", 3000);

std::vector<std::uint8_t> withTools(const std::function<void(const std::filesystem::path&)>& make) {
  fattools::TempDir dir;
  const auto image = dir / "a.img";
  EXPECT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
  make(image);
  return fattools::readFile(image);
}

// A floppy with two FAT copies, a live KEEP.TXT and a deleted BRIEF.DOC (six clusters).
std::vector<std::uint8_t> floppyWithDeletedFile() {
  return withTools([](const std::filesystem::path& image) {
    EXPECT_TRUE(fattools::putFile(image, "/KEEP.TXT", keepText).ok());
    EXPECT_TRUE(fattools::putFile(image, "/BRIEF.DOC", briefText).ok());
    EXPECT_TRUE(fattools::mdel(image, "/BRIEF.DOC").ok());
  });
}

struct Scenario {
  std::function<std::vector<MachineDrive>()> drives;  // fresh for every run
  char currentDrive = 'A';
  std::vector<platform::BiosKey> keys;
  std::size_t fromKey = 0, untilKey = 0;
  bool untilTone = false;
};

using Check = std::function<void(TrambinMachine&, int status, const std::string& what)>;

// Runs the scenario once cleanly to learn the operation's transfers, then once per injection.
void everyFault(const Scenario& s, const Check& check) {
  std::vector<faultplan::Transfer> transfers;
  {
    TrambinMachine m(s.drives(), s.currentDrive);
    Injector probe;
    m.injectDuring(probe, s.fromKey, s.untilKey, s.untilTone);
    const int status = m.run(s.keys);
    transfers = probe.seen;
    check(m, status, "no fault");
  }
  ASSERT_FALSE(transfers.empty());
  if (testing::Test::HasFailure()) return;
  for (const Injection& injection : faultplan::everyInjection(transfers)) {
    const std::string what = faultplan::describe(injection, transfers);
    SCOPED_TRACE(what);
    TrambinMachine m(s.drives(), s.currentDrive);
    Injector injector(injection);
    m.injectDuring(injector, s.fromKey, s.untilKey, s.untilTone);
    const int status = m.run(s.keys);
    check(m, status, what);
    if (testing::Test::HasFailure()) return;  // one broken case tells enough
  }
}

// The first text of texts that stands in columns from..to of a list row (4-22) of h.
std::string listMessage(const Heard& h, const std::vector<std::string>& texts, int from, int to) {
  for (int r = 4; r <= 22; ++r)
    for (const auto& t : texts)
      if (h.row(r, from, to) == t) return t;
  return {};
}

bool fullTables() {
  return fattools::available("mkfs.fat") && fattools::available("mtype") && fattools::available("fsck.fat");
}

class TrambinMatrix : public testing::Test {
 protected:
  void SetUp() override {
    if (!fullTables()) GTEST_SKIP();
  }
};

// ---- the undelete ----

const std::string fileRescued = "Datei gerettet!     ";
const std::string directoryRescued = "Verzeichnis gerettet";
const std::string notPossible = "Retten nicht möglich";
const std::string exists = "Datei existiert!    ";

struct UndeleteCase {
  const char* label;
  std::function<std::vector<std::uint8_t>()> volume;
  char letter;
  std::string success;
  // True when the restored entry is in place and right on the image (file reads back; the
  // directory can be listed).
  std::function<bool(const std::filesystem::path&)> inPlace;
};

class UndeleteMatrix : public TrambinMatrix, public testing::WithParamInterface<UndeleteCase> {};

// Status 0 always. The success message only with the entry back and both FAT copies as after a
// clean undelete; "Retten nicht möglich" with the entry back whole (a directory write that
// reached the entry before failing), or with the entry deleted and each copy as before or with
// the new chain; "Datei existiert!" (the name search failing) with nothing changed.
TEST_P(UndeleteMatrix, EveryFault) {
  const UndeleteCase& c = GetParam();
  const auto before = c.volume();
  std::vector<std::uint8_t> after;
  Scenario s;
  s.drives = [&] { return std::vector<MachineDrive>{{'A', before}}; };
  s.keys = {letter(c.letter)};
  s.fromKey = 0, s.untilKey = 1, s.untilTone = true;
  everyFault(s, [&](TrambinMachine& m, int status, const std::string& what) {
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(m.heard.empty()) << "no message";
    const Heard& h = m.heard.front();
    const std::string message = listMessage(h, {c.success, notPossible, exists}, 60, 79);
    const auto& volume = m.volume('A');
    if (what == "no fault") {
      ASSERT_EQ(message, c.success);
      after = volume;
    }
    const auto image = m.image('A');
    const bool asAfter = diskrig::fatCopy(volume, 0) == diskrig::fatCopy(after, 0) &&
                         diskrig::fatCopy(volume, 1) == diskrig::fatCopy(after, 1);
    if (message == c.success) {
      EXPECT_EQ(h.tone.frequency, 3333);
      EXPECT_TRUE(c.inPlace(image));
      EXPECT_TRUE(asAfter);
      auto fsck = fattools::fsckCheck(image);
      EXPECT_TRUE(fsck.ok()) << fsck.output;
    } else if (message == notPossible) {
      EXPECT_EQ(h.tone.frequency, 880);
      if (c.inPlace(image)) {
        EXPECT_TRUE(asAfter);
      } else {
        for (std::uint32_t k = 0; k < 2; ++k) {
          const auto copy = diskrig::fatCopy(volume, k);
          EXPECT_TRUE(copy == diskrig::fatCopy(before, k) || copy == diskrig::fatCopy(after, k)) << "copy " << k;
        }
        EXPECT_TRUE(cleanButForLostClusters(image));
      }
    } else if (message == exists) {
      EXPECT_EQ(volume, before);
    } else {
      ADD_FAILURE() << "no undelete message on the screen; row 24: " << h.row(24);
    }
    EXPECT_EQ(fattools::mtype(image, "/KEEP.TXT").output, keepText);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Entries, UndeleteMatrix,
    testing::Values(
        UndeleteCase{"File", floppyWithDeletedFile, 'b', fileRescued,
                     [](const std::filesystem::path& image) {
                       return fileOnImage(image, "/BRIEF.DOC") == bytesOf(briefText);
                     }},
        UndeleteCase{"Directory",
                     [] {
                       return withTools([](const std::filesystem::path& image) {
                         EXPECT_TRUE(fattools::putFile(image, "/KEEP.TXT", keepText).ok());
                         EXPECT_TRUE(fattools::mmd(image, "/SUB").ok());
                         EXPECT_TRUE(fattools::mrd(image, "/SUB").ok());
                       });
                     },
                     's', directoryRescued,
                     [](const std::filesystem::path& image) {
                       return fattools::mdir(image, "/SUB").ok() && fattools::fsckCheck(image).ok();
                     }}),
    [](const testing::TestParamInfo<UndeleteCase>& info) { return std::string(info.param.label); });

// A restored directory has exactly its one cluster, in both copies.
TEST_F(TrambinMatrix, RestoredDirectoryHasOneCluster) {
  const auto volume = withTools([](const std::filesystem::path& image) {
    EXPECT_TRUE(fattools::mmd(image, "/SUB").ok());
    EXPECT_TRUE(fattools::mrd(image, "/SUB").ok());
  });
  TrambinMachine m({{'A', volume}}, 'A');
  ASSERT_EQ(m.run({letter('s')}), 0);
  const auto& bytes = m.volume('A');
  const auto facts = diskrig::factsOf(bytes);
  const std::size_t root = (facts.reservedSectors + facts.fatCount * facts.sectorsPerFat) * facts.bytesPerSector;
  ASSERT_EQ(std::string(bytes.begin() + root, bytes.begin() + root + 11), "SUB        ");
  const std::uint32_t start = bytes[root + 26] | (bytes[root + 27] << 8);
  for (std::uint32_t k = 0; k < 2; ++k) {
    const auto fat = diskrig::fatCopy(bytes, k);
    auto entry = [&](std::uint32_t n) {
      const std::uint32_t pair = fat[n * 3 / 2] | (fat[n * 3 / 2 + 1] << 8);
      return n % 2 ? pair >> 4 : pair & 0xFFF;
    };
    EXPECT_GE(entry(start), 0xFF8u) << "copy " << k;
    EXPECT_EQ(entry(start + 1), 0u) << "copy " << k;
  }
}

}  // namespace
