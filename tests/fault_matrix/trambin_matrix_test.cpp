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

// The volumes of the rows: a floppy, and the smallest FAT32 volume mkfs.fat makes with one
// sector a cluster (65,914 clusters, the root a cluster chain), both with two FAT copies.
struct Format {
  std::uint32_t sizeKb;
  std::vector<std::string> options;
};
const Format floppyFormat{1440, {"-F", "12"}};
const Format fat32Format{33500, {"-F", "32", "-s", "1"}};

std::vector<std::uint8_t> withTools(const std::function<void(const std::filesystem::path&)>& make,
                                    const Format& format = floppyFormat) {
  fattools::TempDir dir;
  const auto image = dir / "a.img";
  EXPECT_TRUE(fattools::mkfs(image, format.sizeKb, format.options).ok());
  make(image);
  return fattools::readFile(image);
}

// A live KEEP.TXT and a deleted BRIEF.DOC (six clusters).
std::vector<std::uint8_t> withDeletedFile(const Format& format) {
  return withTools(
      [](const std::filesystem::path& image) {
        EXPECT_TRUE(fattools::putFile(image, "/KEEP.TXT", keepText).ok());
        EXPECT_TRUE(fattools::putFile(image, "/BRIEF.DOC", briefText).ok());
        EXPECT_TRUE(fattools::mdel(image, "/BRIEF.DOC").ok());
      },
      format);
}
std::vector<std::uint8_t> floppyWithDeletedFile() { return withDeletedFile(floppyFormat); }
std::vector<std::uint8_t> fat32WithDeletedFile() { return withDeletedFile(fat32Format); }

// A live KEEP.TXT and a removed directory SUB.
std::vector<std::uint8_t> withDeletedDirectory(const Format& format) {
  return withTools(
      [](const std::filesystem::path& image) {
        EXPECT_TRUE(fattools::putFile(image, "/KEEP.TXT", keepText).ok());
        EXPECT_TRUE(fattools::mmd(image, "/SUB").ok());
        EXPECT_TRUE(fattools::mrd(image, "/SUB").ok());
      },
      format);
}

struct Scenario {
  std::function<std::vector<MachineDrive>()> drives;  // fresh for every run
  char currentDrive = 'A';
  std::vector<platform::BiosKey> keys;
  std::size_t fromKey = 0, untilKey = 0;
  bool untilTone = false;
  bool journalled = false;  // the drives journalled, the journal's steps failing in turn too
  faultplan::Shard shard;
};

using Check = std::function<void(TrambinMachine&, int status, const std::string& what)>;

// Runs the scenario once cleanly to learn the operation's transfers, then once per injection.
void everyFault(const Scenario& s, const Check& check) {
  std::vector<faultplan::Transfer> transfers;
  {
    TrambinMachine m(s.drives(), s.currentDrive, s.journalled);
    Injector probe;
    m.injectDuring(probe, s.fromKey, s.untilKey, s.untilTone);
    const int status = m.run(s.keys);
    transfers = probe.seen;
    check(m, status, "no fault");
  }
  ASSERT_FALSE(transfers.empty());
  if (testing::Test::HasFailure()) return;
  const std::vector<Injection> injections = faultplan::everyInjection(transfers);
  for (std::size_t i = 0; i < injections.size(); ++i) {
    if (!s.shard.takes(i)) continue;
    const Injection& injection = injections[i];
    const std::string what = faultplan::describe(injection, transfers);
    SCOPED_TRACE(what);
    TrambinMachine m(s.drives(), s.currentDrive, s.journalled);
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
void PrintTo(const UndeleteCase& c, std::ostream* os) { *os << c.label; }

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

bool briefInPlace(const std::filesystem::path& image) { return fileOnImage(image, "/BRIEF.DOC") == bytesOf(briefText); }
bool subInPlace(const std::filesystem::path& image) {
  return fattools::mdir(image, "/SUB").ok() && fattools::fsckCheck(image).ok();
}

INSTANTIATE_TEST_SUITE_P(
    Entries, UndeleteMatrix,
    testing::Values(
        UndeleteCase{"File", floppyWithDeletedFile, 'b', fileRescued, briefInPlace},
        UndeleteCase{"Directory", [] { return withDeletedDirectory(floppyFormat); }, 's', directoryRescued,
                     subInPlace},
        UndeleteCase{"Fat32File", fat32WithDeletedFile, 'b', fileRescued, briefInPlace},
        UndeleteCase{"Fat32Directory", [] { return withDeletedDirectory(fat32Format); }, 's', directoryRescued,
                     subInPlace}),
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

namespace {

// ---- F7's block copy ----

// F7 on ?RIEF.DOC (blocks of 512 bytes), F5 into C:\OUT.TXT, F5 again on block 2, Escape.
std::vector<platform::BiosKey> copyTwoBlocks(bool secondBlock = true) {
  std::vector<platform::BiosKey> script = {keys::F(7), keys::F(5)};
  for (char c : std::string("OUT.TXT")) script.push_back(letter(c));
  script.push_back(keys::Return);  // key 9
  if (secondBlock) script.insert(script.end(), {keys::F(5), keys::Escape});
  return script;
}
constexpr std::size_t nameReturnKey = 9;

std::string blockOf(int block) { return briefText.substr(static_cast<std::size_t>(block - 1) * 512, 512); }

const std::string blockWritten = "Die Datenübertragung eines Blocks ist erfolgt!";
const std::string blockFailed = "Die Datenübertragung in die Datei ist mißlungen!";
const std::string otherName = "Wählen Sie einen anderen Dateinamen:";

struct CopyOutcome {
  std::string expected;            // the blocks whose transfer was reported done, in order
  std::vector<bool> reports;       // true: done, false: failed, one per transfer message
  bool refusedName = false;
};

CopyOutcome copyOutcome(const TrambinMachine& m) {
  CopyOutcome o;
  for (const Heard& h : m.heard) {
    const std::string line = h.row(24);
    if (line.find(blockWritten) != std::string::npos) {
      EXPECT_EQ(h.tone.frequency, 3330);
      o.expected += blockOf(std::stoi(h.row(22, 33, 36)));
      o.reports.push_back(true);
    } else if (line.find(blockFailed) != std::string::npos) {
      EXPECT_EQ(h.tone.frequency, 880);
      o.reports.push_back(false);
    } else if (h.row(24, 2, 37) == otherName) {
      o.refusedName = true;
    }
  }
  return o;
}

// Into another FAT drive, every transfer of the name's creation, both writes and the block read
// between them failing in turn (the source's reads too): the target holds exactly the blocks
// reported done, and the source volume is never written.
TEST_F(TrambinMatrix, BlockCopyIntoAFatDrive) {
  const auto source = floppyWithDeletedFile();
  const auto target = withTools([](const std::filesystem::path&) {});
  Scenario s;
  s.drives = [&] { return std::vector<MachineDrive>{{'A', source}, {'C', target}}; };
  s.keys = copyTwoBlocks();
  s.fromKey = nameReturnKey, s.untilKey = nameReturnKey + 3;
  everyFault(s, [&](TrambinMachine& m, int status, const std::string& what) {
    EXPECT_EQ(status, 0);
    const CopyOutcome o = copyOutcome(m);
    if (what == "no fault") {
      EXPECT_EQ(o.reports, (std::vector<bool>{true, true}));
      EXPECT_EQ(o.expected, blockOf(1) + blockOf(2));
    }
    EXPECT_FALSE(o.reports.empty() && !o.refusedName) << "no message for the transfer";
    const auto image = m.image('C');
    const auto file = fileOnImage(image, "/OUT.TXT");
    if (what.find("flush") != std::string::npos) {
      // Without a journal a block written before its flush failed cannot be taken back: it is
      // reported as failed and may stay; every block reported done is there, in its order.
      const std::string held = file ? std::string(file->begin(), file->end()) : std::string();
      std::size_t at = 0;
      for (std::size_t b = 0; b < o.expected.size(); b += 512) {
        at = held.find(o.expected.substr(b, 512), at);
        EXPECT_NE(at, std::string::npos) << "a block reported done is not in the target";
      }
    } else if (o.expected.empty()) {
      EXPECT_TRUE(!file || file->empty()) << "bytes in the target that were reported as failed";
    } else {
      EXPECT_EQ(file, bytesOf(o.expected));
    }
    EXPECT_EQ(m.volume('A'), source) << "the source volume was written";
    EXPECT_TRUE(cleanButForLostClusters(image));
  });
}

// The target fills up: what fits is reported done, the rest failed, and the file holds just
// the blocks reported done.
TEST_F(TrambinMatrix, BlockCopyOntoAFullFatDrive) {
  const auto source = floppyWithDeletedFile();
  struct Case {
    std::uint32_t freeClusters;
    std::vector<bool> reports;
    std::string content;
  };
  for (const Case& c : {Case{0, {false, false}, ""}, Case{1, {true, false}, blockOf(1)}}) {
    SCOPED_TRACE(c.freeClusters);
    diskrig::DiskRig rig('C');
    rig.load(withTools([](const std::filesystem::path&) {}));
    const std::int32_t handle = rig.files->create("C:\\FILL.BIN", platform::CreateMode::NewOnly).value;
    const std::vector<std::uint8_t> chunk(64 * 512, 'f');
    std::uint32_t bytes = 0;
    for (std::uint32_t n; (n = rig.files->write(handle, chunk).value) != 0;) bytes += n;
    rig.files->seek(handle, static_cast<std::int32_t>(bytes - c.freeClusters * 512), platform::SeekOrigin::Start);
    rig.files->write(handle, {});
    ASSERT_EQ(rig.files->close(handle), platform::DosError::None);
    ASSERT_EQ(rig.files->freeSpace('C').value.freeClusters, c.freeClusters);

    TrambinMachine m({{'A', source}, {'C', rig.bytes}}, 'A');
    EXPECT_EQ(m.run(copyTwoBlocks()), 0);
    const CopyOutcome o = copyOutcome(m);
    EXPECT_EQ(o.reports, c.reports);
    const auto image = m.image('C');
    EXPECT_EQ(fattools::mtype(image, "/OUT.TXT").output, c.content);
    auto fsck = fattools::fsckCheck(image);
    EXPECT_TRUE(fsck.ok()) << fsck.output;
    EXPECT_EQ(m.volume('A'), source);
  }
}

// A file-size limit stands for a host folder that fills up (root passes every permission);
// SIGXFSZ is ignored meanwhile, so a write past it comes back short.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

// Into a host folder: a full folder (nothing fits, half of block 2 fits) reports each block
// that did not fit as failed, and the file holds what the folder took; a folder gone before
// the name is given refuses the name.
TEST_F(TrambinMatrix, BlockCopyIntoAHostFolder) {
  const auto source = floppyWithDeletedFile();
  struct Case {
    const char* label;
    std::optional<rlim_t> limit;
    bool folderGone;
    std::vector<bool> reports;
    std::string content;  // the file's bytes; "-" for no file
  };
  const Case cases[] = {
      {"room", std::nullopt, false, {true, true}, blockOf(1) + blockOf(2)},
      {"full", 0, false, {false, false}, ""},
      {"half of block 2", 768, false, {true, false}, blockOf(1) + blockOf(2).substr(0, 256)},
      {"folder gone", std::nullopt, true, {}, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fattools::TempDir dir;
    const auto folder = dir / "recovered";
    std::filesystem::create_directory(folder);
    TrambinMachine m({{'A', source}, {'C', {}, folder}}, 'A');
    if (c.folderGone) std::filesystem::remove(folder);
    CopyOutcome o;
    {
      std::optional<FileSizeLimit> limit;
      if (c.limit) limit.emplace(*c.limit);
      EXPECT_EQ(m.run(copyTwoBlocks(!c.folderGone)), 0);
    }
    o = copyOutcome(m);
    EXPECT_EQ(o.reports, c.reports);
    EXPECT_EQ(o.refusedName, c.folderGone);
    const auto file = folder / "OUT.TXT";
    if (c.content == "-") {
      EXPECT_FALSE(std::filesystem::exists(file));
    } else {
      const auto bytes = fattools::readFile(file);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content);
    }
    EXPECT_EQ(m.volume('A'), source);
  }
}

// ---- F9 and F10 ----

const std::string accessFailed = "Der Zugriff auf das Laufwerk A ist nicht möglich!";
const std::string saveFailed = "Einlesen einer Sicherungskopie";

bool heardText(const TrambinMachine& m, int row, const std::string& text) {
  for (const Heard& h : m.heard)
    if (h.row(row).find(text) != std::string::npos) return true;
  return false;
}

// A failure F9 reported: its own box, or the rescan's inaccessible drive.
bool saveFailureShown(const TrambinMachine& m) {
  return heardText(m, 11, saveFailed) || heardText(m, 12, accessFailed);
}

// The volumes of the F9 and F10 rows, and where the chain of KEEP.TXT lies in each FAT copy
// (the damage F10 repairs): a 12-bit entry a byte and a half, a FAT32 one four bytes.
struct FatCase {
  std::string label;
  std::function<std::vector<std::uint8_t>()> volume;
  std::size_t keepChainAt, keepChainBytes;
  faultplan::Shard shard = {};
};
void PrintTo(const FatCase& c, std::ostream* os) { *os << c.label; }

class FatMatrix : public TrambinMatrix, public testing::WithParamInterface<FatCase> {};

std::vector<FatCase> fatCases() {
  std::vector<FatCase> cases = {{"Floppy", floppyWithDeletedFile, 3, 12}};
  for (auto& shard : faultplan::inShards(FatCase{"Fat32", fat32WithDeletedFile, 3 * 4, 10 * 4}, 8))
    cases.push_back(shard);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatMatrix, testing::ValuesIn(fatCases()),
                         [](const testing::TestParamInfo<FatCase>& info) { return info.param.label; });

// F9 writes the backup file, then rescans. Without a failure message the file is there and holds
// FAT copy 1 as it was; after one there is no file, or a complete one (the scan failed after the
// save): never a partial one.
TEST_P(FatMatrix, FatSave) {
  const auto volume = GetParam().volume();
  const auto table = diskrig::fatCopy(volume, 0);
  Scenario s;
  s.drives = [&] { return std::vector<MachineDrive>{{'A', volume}}; };
  s.keys = {keys::F(9)};
  s.fromKey = 0, s.untilKey = 1;
  s.shard = GetParam().shard;
  std::vector<std::uint8_t> after;
  everyFault(s, [&](TrambinMachine& m, int status, const std::string& what) {
    const auto& bytes = m.volume('A');
    if (what == "no fault") after = bytes;
    EXPECT_EQ(status, 0);
    const bool failed = saveFailureShown(m);
    if (what == "no fault") {
      EXPECT_FALSE(failed);
    }
    const auto image = m.image('A');
    const auto file = fileOnImage(image, "/TRAMBINA.FAT");
    if (!failed) {
      ASSERT_TRUE(file.has_value()) << "no backup file, and no failure said";
      EXPECT_EQ(*file, table);
    } else if (file) {
      EXPECT_EQ(*file, table) << "a partial backup file was left";
    }
    // Most faults fail a read of the scan: the volume is then one fsck.fat has seen already.
    if (what == "no fault" || (bytes != volume && bytes != after)) {
      EXPECT_TRUE(cleanButForLostClusters(image));
    }
    EXPECT_EQ(fattools::mtype(image, "/KEEP.TXT").output, keepText);
  });
}

// F9 on a full drive: the file gets no cluster; the save fails with its own box, and nothing of
// the file or of the FAT is left changed.
TEST_F(TrambinMatrix, FatSaveOnAFullDrive) {
  diskrig::DiskRig rig;
  rig.load(floppyWithDeletedFile());
  const std::int32_t handle = rig.files->create("A:\\FILL.BIN", platform::CreateMode::NewOnly).value;
  const std::vector<std::uint8_t> block(64 * 512, 'f');
  while (rig.files->write(handle, block).value != 0) {
  }
  ASSERT_EQ(rig.files->close(handle), platform::DosError::None);
  ASSERT_EQ(rig.files->freeSpace('A').value.freeClusters, 0u);
  TrambinMachine m({{'A', rig.bytes}}, 'A');
  EXPECT_EQ(m.run({keys::F(9)}), 0);
  EXPECT_TRUE(heardText(m, 11, saveFailed));
  const auto image = m.image('A');
  EXPECT_FALSE(fileOnImage(image, "/TRAMBINA.FAT").has_value());
  EXPECT_EQ(diskrig::fatCopy(m.volume('A'), 0), diskrig::fatCopy(rig.bytes, 0));
  EXPECT_EQ(diskrig::fatCopy(m.volume('A'), 1), diskrig::fatCopy(rig.bytes, 1));
  auto fsck = fattools::fsckCheck(image);
  EXPECT_TRUE(fsck.ok()) << fsck.output;
}

// F9 on a drive that refuses writes: the save's own failure box, not the inaccessible drive,
// and the listing comes back on the unchanged volume.
TEST_F(TrambinMatrix, FatSaveOnAReadOnlyDriveFailsWithItsOwnMessage) {
  const auto volume = floppyWithDeletedFile();
  TrambinMachine m({{'A', volume, {}, true}}, 'A');
  EXPECT_EQ(m.run({keys::F(9)}), 0);
  EXPECT_TRUE(heardText(m, 11, "Einlesen einer Sicherungskopie"));
  EXPECT_TRUE(heardText(m, 13, "der Dateibelegungstabelle mißlungen!"));
  EXPECT_FALSE(heardText(m, 12, accessFailed));
  EXPECT_EQ(m.volume('A'), volume);
}

// F10, J: the explanation of the checker only with the table in every copy and the backup
// file gone; the failure box with the table still in a complete backup file, or (the write-back
// having got through before the failure) in every copy.
TEST_P(FatMatrix, FatWriteBack) {
  std::vector<std::uint8_t> volume, table;
  {
    diskrig::DiskRig rig;
    rig.load(GetParam().volume());
    ASSERT_TRUE(rig.saveFat());
    rig.save();
    table = *fileOnImage(rig.image, "/TRAMBINA.FAT");
    volume = rig.bytes;
  }
  // KEEP.TXT's chain cleared in both copies: the damage the write-back repairs.
  const auto facts = diskrig::factsOf(volume);
  for (std::uint32_t k = 0; k < facts.fatCount; ++k)
    std::fill_n(volume.begin() + (facts.reservedSectors + k * facts.sectorsPerFat) * facts.bytesPerSector +
                    static_cast<std::ptrdiff_t>(GetParam().keepChainAt),
                GetParam().keepChainBytes, 0);
  Scenario s;
  s.drives = [&] { return std::vector<MachineDrive>{{'A', volume}}; };
  s.keys = {keys::F(10), letter('j')};
  s.fromKey = 1, s.untilKey = 2, s.untilTone = true;
  s.shard = GetParam().shard;
  everyFault(s, [&](TrambinMachine& m, int status, const std::string& what) {
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(m.heard.empty()) << "no message";
    const Heard& h = m.heard.front();
    const bool done = h.row(10).find("Das Programm ruft nun die DOS-Routine") != std::string::npos;
    const bool failed = h.row(11).find("Zurückschreiben einer Sicherungskopie") != std::string::npos &&
                        h.row(13).find("der Dateibelegungstabelle mißlungen!") != std::string::npos;
    ASSERT_NE(done, failed) << h.row(11);
    if (what == "no fault") {
      EXPECT_TRUE(done);
    }
    const auto& bytes = m.volume('A');
    const auto image = m.image('A');
    const auto file = fileOnImage(image, "/TRAMBINA.FAT");
    const bool inEveryCopy = diskrig::fatCopy(bytes, 0) == table && diskrig::fatCopy(bytes, 1) == table;
    if (done) {
      EXPECT_EQ(h.tone.frequency, 3333);
      EXPECT_TRUE(inEveryCopy);
      EXPECT_FALSE(file.has_value());
      EXPECT_EQ(fattools::mtype(image, "/KEEP.TXT").output, keepText);
      auto fsck = fattools::fsckCheck(image);
      EXPECT_TRUE(fsck.ok()) << fsck.output;
    } else {
      EXPECT_EQ(h.tone.frequency, 880);
      EXPECT_TRUE((file && *file == table) || inEveryCopy) << "the saved table is lost";
    }
  });
}

// ---- the same operations through the journal ----

// Whatever fails, the journal's own writes and syncs included: the operation completed (its
// success on the screen, the volume as after a clean run, its journal committed), or the volume
// is byte for byte as before. Never anything between.
struct JournalledCase {
  std::string label;
  std::function<std::vector<MachineDrive>()> drives;
  char written;  // the drive the operation writes
  std::vector<platform::BiosKey> keys;
  std::size_t fromKey, untilKey;
  bool untilTone;
  std::function<bool(const TrambinMachine&)> succeeded;
  // A failure may also leave what an earlier transaction of the operation committed.
  std::function<bool(TrambinMachine&, const std::vector<std::uint8_t>& after)> earlierStep =
      [](TrambinMachine&, const std::vector<std::uint8_t>&) { return false; };
  faultplan::Shard shard = {};
};
void PrintTo(const JournalledCase& c, std::ostream* os) { *os << c.label; }

class JournalledMatrix : public TrambinMatrix, public testing::WithParamInterface<JournalledCase> {};

TEST_P(JournalledMatrix, EveryFault) {
  const JournalledCase& c = GetParam();
  const auto before = c.drives();
  std::vector<std::uint8_t> after;
  Scenario s;
  s.drives = [&] { return before; };
  s.keys = c.keys;
  s.fromKey = c.fromKey, s.untilKey = c.untilKey, s.untilTone = c.untilTone;
  s.journalled = true;
  s.shard = c.shard;
  everyFault(s, [&](TrambinMachine& m, int status, const std::string& what) {
    EXPECT_EQ(status, 0);
    const bool succeeded = c.succeeded(m);
    if (what == "no fault") {
      ASSERT_TRUE(succeeded);
      after = m.volume(c.written);
    }
    for (const MachineDrive& d : before) {
      if (d.volume.empty()) continue;
      if (succeeded && d.letter == c.written) {
        EXPECT_TRUE(m.volume(d.letter) == after) << "a success with a volume other than a clean run's";
        EXPECT_EQ(m.newestJournal(d.letter), platform::JournalState::Committed);
      } else if (!(d.letter == c.written && c.earlierStep(m, after))) {
        EXPECT_TRUE(m.volume(d.letter) == d.volume) << "drive " << d.letter << " is not as before";
        EXPECT_NE(m.newestJournal(d.letter), platform::JournalState::Pending);
      }
    }
  });
}

bool heardOnList(const TrambinMachine& m, const std::string& text) {
  return !m.heard.empty() && listMessage(m.heard.front(), {text}, 60, 79) == text;
}

std::vector<std::uint8_t> volumeWithBackup(const std::vector<std::uint8_t>& volume) {
  diskrig::DiskRig rig;
  rig.load(volume);
  EXPECT_TRUE(rig.saveFat());
  return rig.bytes;
}

bool checkerExplained(const TrambinMachine& m) {
  return !m.heard.empty() && m.heard.front().row(10).find("Das Programm ruft nun die DOS-Routine") != std::string::npos;
}
bool saveSucceeded(const TrambinMachine& m) { return !saveFailureShown(m); }
// The save committed, and the scan after it failed.
bool savedBeforeTheScanFailed(TrambinMachine& m, const std::vector<std::uint8_t>& after) {
  return m.volume('A') == after && m.newestJournal('A') == platform::JournalState::Committed;
}
std::function<std::vector<MachineDrive>()> driveA(std::function<std::vector<std::uint8_t>()> volume) {
  return [volume] { return std::vector<MachineDrive>{{'A', volume()}}; };
}

std::vector<JournalledCase> journalledCases() {
  std::vector<JournalledCase> cases = {
        JournalledCase{"UndeleteFile", driveA(floppyWithDeletedFile), 'A', {letter('b')}, 0, 1, true,
                       [](const TrambinMachine& m) { return heardOnList(m, fileRescued); }},
        JournalledCase{"UndeleteDirectory",
                       driveA([] {
                         return withTools([](const std::filesystem::path& image) {
                           EXPECT_TRUE(fattools::mmd(image, "/SUB").ok());
                           EXPECT_TRUE(fattools::mrd(image, "/SUB").ok());
                         });
                       }),
                       'A', {letter('s')}, 0, 1, true,
                       [](const TrambinMachine& m) { return heardOnList(m, directoryRescued); }},
        JournalledCase{"FatWriteBack", driveA([] { return volumeWithBackup(floppyWithDeletedFile()); }), 'A',
                       {keys::F(10), letter('j')}, 1, 2, true, checkerExplained},
        JournalledCase{"FatSave", driveA(floppyWithDeletedFile), 'A', {keys::F(9)}, 0, 1, false, saveSucceeded,
                       savedBeforeTheScanFailed},
        JournalledCase{"BlockIntoAFatDrive",
                       [] {
                         return std::vector<MachineDrive>{{'A', floppyWithDeletedFile()},
                                                          {'C', withTools([](const std::filesystem::path&) {})}};
                       },
                       'C', copyTwoBlocks(false), nameReturnKey, nameReturnKey + 1, false,
                       [](const TrambinMachine& m) { return copyOutcome(m).reports == std::vector<bool>{true}; },
                       // The name's creation is committed before the block is written.
                       [](TrambinMachine& m, const std::vector<std::uint8_t>&) {
                         const auto image = m.image('C');
                         const auto file = fileOnImage(image, "/OUT.TXT");
                         return file && file->empty() && fattools::fsckCheck(image).ok();
                       }}};
  cases.push_back({"Fat32UndeleteFile", driveA(fat32WithDeletedFile), 'A', {letter('b')}, 0, 1, true,
                   [](const TrambinMachine& m) { return heardOnList(m, fileRescued); }});
  for (const JournalledCase& shard :
       faultplan::inShards(JournalledCase{"Fat32FatWriteBack",
                                          driveA([] { return volumeWithBackup(fat32WithDeletedFile()); }), 'A',
                                          {keys::F(10), letter('j')}, 1, 2, true, checkerExplained},
                           8))
    cases.push_back(shard);
  for (const JournalledCase& shard :
       faultplan::inShards(JournalledCase{"Fat32FatSave", driveA(fat32WithDeletedFile), 'A', {keys::F(9)}, 0, 1, false,
                                          saveSucceeded, savedBeforeTheScanFailed},
                           4))
    cases.push_back(shard);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, JournalledMatrix, testing::ValuesIn(journalledCases()),
    [](const testing::TestParamInfo<JournalledCase>& info) { return info.param.label; });

}  // namespace
