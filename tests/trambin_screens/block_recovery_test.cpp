// F7: the content screen, its keys and the recovery of blocks into a new file.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "journal/journal.h"
#include "journal/journal_files.h"
#include "tests/support/fat_tools.h"
#include "tests/support/volume_builder.h"
#include "tests/trambin_screens/screen_rig.h"
#include "trambin/block_recovery.h"

namespace {

using screenrig::contentOf;
using screenrig::drive;
using screenrig::Rig;

struct LayoutCase {
  std::int32_t bytesPerSector, sectorsPerCluster;
  std::uint32_t size;
  std::int32_t directoryFlag;
  std::uint32_t clusters;  // that the entry's data has
  std::int32_t blockSize, linesPerBlock, firstRow, blockCount, lastBlockBytes;
};

TEST(BlockLayout, SizesLinesAndLastBlock) {
  const LayoutCase cases[] = {
      {512, 1, 1500, 0, 9, 512, 8, 9, 3, 476},     // 512-byte clusters: 8 lines on rows 9-16
      {512, 4, 1500, 0, 9, 1024, 16, 5, 2, 476},   // 2048-byte clusters: 1024-byte blocks, rows 5-20
      {512, 2, 2048, 0, 9, 1024, 16, 5, 2, 1024},  // an exact multiple: the last block is full
      {512, 4, 100, 2, 1, 1024, 16, 5, 2, 1024},   // a directory is one cluster, whatever its size
      {512, 1, 0, 0, 9, 512, 8, 9, 0, 512},
      // A size the clusters cannot hold shows the blocks that exist, each of them whole.
      {512, 4, 5000, 0, 2, 1024, 16, 5, 4, 1024},
      {512, 1, 4294966785u, 0, 3, 512, 8, 9, 3, 512},
      {512, 1, 4294967295u, 0, 1, 512, 8, 9, 1, 512},
      {512, 1, 1500, 0, 0, 512, 8, 9, 0, 512},      // no cluster at all: nothing to show
  };
  for (const auto& c : cases) {
    const auto l = trambin::blockLayout(c.bytesPerSector, c.sectorsPerCluster, c.size, c.directoryFlag,
                                        c.clusters);
    SCOPED_TRACE(testing::Message() << c.bytesPerSector << "x" << c.sectorsPerCluster << " size " << c.size);
    EXPECT_EQ(l.blockSize, c.blockSize);
    EXPECT_EQ(l.linesPerBlock, c.linesPerBlock);
    EXPECT_EQ(1 + l.firstLineOffset, c.firstRow);
    EXPECT_EQ(l.blockCount, c.blockCount);
    EXPECT_EQ(l.lastBlockBytes, c.lastBlockBytes);
  }
}

// Drive C: a FAT16 volume of 2048-byte clusters holding the deleted file; drive R: a host folder.
class BlockRecovery : public testing::Test {
 protected:
  void SetUp() override {
    if (!fattools::available("mkfs.fat") || !fattools::available("mtype"))
      GTEST_SKIP() << "dosfstools or mtools missing";
    image = screenrig::makeImage(dir, "c.img", 16384, {"-F", "16", "-s", "4"});
    std::filesystem::create_directory(dir / "out");
  }

  // Writes content as name into the root of C: and deletes it again.
  void deletedFile(const std::string& name, const std::string& content) {
    ASSERT_TRUE(fattools::putFile(image, "/" + name, content).ok());
    ASSERT_TRUE(fattools::mdel(image, "/" + name).ok());
  }

  std::unique_ptr<Rig> rig(std::vector<platform::DriveMapping> more = {}) {
    std::vector<platform::DriveMapping> mappings = {drive('C', image), drive('R', dir / "out")};
    mappings.insert(mappings.end(), more.begin(), more.end());
    return std::make_unique<Rig>(mappings);
  }

  // Runs the screen on entry; returns the pending action it hands back.
  std::int32_t show(Rig& r, screenrig::Entry& e, std::int32_t live = 0) {
    std::int32_t pending = trambin::action::BlockRecovery;
    trambin::blockRecoveryScreen(*r.program, e.path, e.name, e.startCluster, e.size,
                                 e.directoryFlag, pending, live);
    return pending;
  }

  fattools::TempDir dir;
  std::filesystem::path image;
};

TEST_F(BlockRecovery, LastBlockOfA1500ByteFileShowsItsRangeAndAppendsExactly476Bytes) {
  const std::string content = contentOf("abc", 1500);
  deletedFile("BRIEF.DOC", content);
  auto r = rig();
  auto e = r->list('C', "C:", 0, "?RIEF.DOC");
  ASSERT_TRUE(e);
  // PgDn to block 2, F5, target R:\PART.BIN (the host folder R: is offered), Return.
  r->type("{PgDn}{F5}PART.BIN{Return}{Esc}");
  EXPECT_EQ(show(*r, *e), trambin::action::BlockRecovery);

  EXPECT_EQ(r->row(2), std::string(30, ' ') + "Datei: C:\\?RIEF.DOC" + std::string(31, ' '));
  EXPECT_EQ(r->row(22, 2, 79),
            "Anz: 0002  Blkgr: 1024  Blknr: 0002  Clus: 000002  Bytes 00001025 bis 00001500");
  // Block 2 holds 476 bytes: 7 full lines and 28 characters; everything after is blank.
  EXPECT_EQ(r->row(5, 9, 72), content.substr(1024, 64));
  EXPECT_EQ(r->row(12, 9, 72), content.substr(1024 + 448, 28) + std::string(36, ' '));
  for (int row = 13; row <= 20; ++row) EXPECT_EQ(r->row(row, 9, 72), std::string(64, ' ')) << row;
  EXPECT_EQ(fattools::readFile(dir / "out" / "PART.BIN"),
            std::vector<std::uint8_t>(content.begin() + 1024, content.end()));
  // With a host folder mapped, the prompt offered it (waits: PgDn, F5, then the name field).
  ASSERT_GE(r->waits.snapshots.size(), 3u);
  const std::string prompt = screenrig::rowOf(r->waits.snapshots[2], 24);
  EXPECT_EQ(prompt.substr(1, 36), "Dateiname in einem anderen Laufwerk:");
  EXPECT_EQ(prompt.substr(39, 4), "R:\\ ");
  // The main key line is back when the screen is left.
  EXPECT_EQ(r->row(24, 2, 79),
            "vV:F1 nV:F2 vL:F3 nL:F4 Rett:A-Z Art:F6 Inh:F7 Inf:F8 lDbt:F9 sDbt:F10 End:ESC");
}

TEST_F(BlockRecovery, ThreeF5FromBlock1RecoverTheWholeFileOntoAnotherFatDrive) {
  const std::string content = contentOf("xyz", 2500);
  deletedFile("REPORT.TXT", content);
  const auto target = screenrig::makeImage(dir, "d.img", 1440, {"-F", "12"});
  auto r = rig({drive('D', target)});
  auto e = r->list('C', "C:", 0, "?EPORT.TXT");
  ASSERT_TRUE(e);
  // The first F5 asks for the name; the view then moves on by itself; the fourth F5 is on the
  // last block again and only shows the duplicate message.
  r->type("{F5}{Home}D:\\REPORT.TXT{Return}{F5}{F5}{F5}{Return}");
  show(*r, *e);
  EXPECT_EQ(r->row(22, 33, 36), "0003");
  const auto back = fattools::mtype(target, "/REPORT.TXT");
  EXPECT_TRUE(back.ok()) << back.output;
  EXPECT_EQ(back.output, content);
  const auto check = fattools::fsckCheck(target);
  EXPECT_TRUE(check.ok()) << check.output;
  // Success tones after each transfer (3330 Hz), the duplicate's error tone last.
  const auto tones = r->tones();
  ASSERT_GE(tones.size(), 5u);
  EXPECT_EQ(tones.front(), (platform::ToneRecord{3333, 2}));
  EXPECT_EQ(tones[1], (platform::ToneRecord{3330, 2}));
  EXPECT_EQ(tones.back(), (platform::ToneRecord{880, 5}));
}

TEST_F(BlockRecovery, DuplicateGuardComparesWithThePrecedingF5Only) {
  const std::string content = contentOf("dup", 3000);
  deletedFile("DUP.BIN", content);
  auto r = rig();
  auto e = r->list('C', "C:", 0, "?UP.BIN");
  ASSERT_TRUE(e);
  // Block 2 saved, up to 1 and saved, then block 2 again: block 2 is appended twice.
  r->type("{Down}{F5}{Home}R:\\DUP.BIN{Return}{Up}{Up}{F5}{F5}{Return}");
  show(*r, *e);
  const std::string b1 = content.substr(0, 1024), b2 = content.substr(1024, 1024);
  const auto bytes = fattools::readFile(dir / "out" / "DUP.BIN");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), b2 + b1 + b2);
}

TEST_F(BlockRecovery, EscapeInTheNamePromptCreatesNothingAndStillCountsAsTheLastSave) {
  deletedFile("ESC.TXT", contentOf("esc", 3000));
  auto r = rig();
  auto e = r->list('C', "C:", 0, "?SC.TXT");
  ASSERT_TRUE(e);
  r->type("{F5}{Esc}{Up}{F5}{Return}");
  show(*r, *e);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
  // The duplicate message's error tone; the save then moved the view on to block 2 again.
  EXPECT_EQ(r->tones().back(), (platform::ToneRecord{880, 5}));
  EXPECT_EQ(r->row(22, 33, 36), "0002");
}

// Every refusal keeps the prompt, with the name typed so far, until a name can be created.
// The journal fails on block 2: the screen says so, and an F5 on block 2 again writes it (it was
// not taken for written).
TEST_F(BlockRecovery, ABlockWhoseWriteFailedIsWrittenByTheNextF5) {
  const std::string content = contentOf("blk", 3000);
  deletedFile("BLK.TXT", content);
  const auto target = screenrig::makeImage(dir, "d.img", 1440, {"-F", "12"});
  auto r = rig({drive('D', target)});
  platform::MemoryJournalFiles files;
  platform::JournalStore store(files, "/state/fatrescue/journals");
  r->drives->useJournal(store);
  int creates = 0;  // the target's creation, block 1, then block 2 fails once
  files.setHook([&](platform::JournalStep step, const std::string&, std::size_t length) {
    return !(step == platform::JournalStep::Write && length > 1 && ++creates == 3);
  });
  auto e = r->list('C', "C:", 0, "?LK.TXT");
  ASSERT_TRUE(e);
  r->type("{F5}{Home}D:\\BLK.TXT{Return}{F5}{Up}{F5}{Return}");
  show(*r, *e);
  ASSERT_EQ(creates, 4);
  const auto tones = r->tones();  // the failure's error tone between the transfers' tones
  EXPECT_EQ(std::count(tones.begin(), tones.end(), platform::ToneRecord{880, 5}), 1);
  const auto back = fattools::mtype(target, "/BLK.TXT");
  EXPECT_EQ(back.output, content.substr(0, 2048));
  const auto check = fattools::fsckCheck(target);
  EXPECT_TRUE(check.ok()) << check.output;
}

TEST_F(BlockRecovery, NamePromptOffersAHostFolderElseTheFirstOtherDrive) {
  deletedFile("BRIEF.DOC", contentOf("b", 600));
  auto floppyImage = screenrig::makeImage(dir, "a.img", 1440, {"-F", "12"});
  ASSERT_TRUE(fattools::putFile(floppyImage, "/BRIEF.DOC", contentOf("b", 600)).ok());
  ASSERT_TRUE(fattools::mdel(floppyImage, "/BRIEF.DOC").ok());
  struct Case {
    const char* what;
    std::vector<platform::DriveMapping> mappings;
    char source;
    const char* offered;
  };
  const Case cases[] = {
      {"a host folder is mapped", {drive('C', image), drive('R', dir / "out")}, 'C', "R:\\ "},
      {"reading C: without a folder", {drive('C', image), drive('A', floppyImage)}, 'C', "A:\\ "},
      {"reading A: without a folder", {drive('C', image), drive('A', floppyImage)}, 'A', "C:\\ "},
      {"no A: mapped: the first other drive", {drive('C', image), drive('E', floppyImage)}, 'C', "E:\\ "},
      {"a drive without medium is passed over", {drive('C', image), screenrig::noMedium('A'),
                                                 drive('E', floppyImage)}, 'C', "E:\\ "},
      {"no other drive: the one read, which is refused", {drive('C', image)}, 'C', "C:\\ "},
  };
  for (const Case& c : cases) {
    auto r = std::make_unique<Rig>(c.mappings, c.source);
    auto e = r->list(c.source, std::string(1, c.source) + ":", 0, "?RIEF.DOC");
    ASSERT_TRUE(e) << c.what;
    r->type("{F5}{Esc}{Esc}");
    show(*r, *e);
    ASSERT_GE(r->waits.snapshots.size(), 2u) << c.what;
    EXPECT_EQ(screenrig::rowOf(r->waits.snapshots[1], 24).substr(39, 4), c.offered) << c.what;
  }
}

// A drive typed at the cursor, after the one offered, names the target: R:\T:\NEW.BIN is
// T:\NEW.BIN.
TEST_F(BlockRecovery, ADriveTypedInThePromptReplacesTheOfferedOne) {
  const std::string content = contentOf("n", 600);
  deletedFile("NEW.BIN", content);
  std::filesystem::create_directory(dir / "taken");
  auto r = rig({drive('T', dir / "taken")});
  auto e = r->list('C', "C:", 0, "?EW.BIN");
  ASSERT_TRUE(e);
  r->type("{F5}t:\\new.bin{Return}{Return}");
  show(*r, *e);
  EXPECT_EQ(fattools::readFile(dir / "taken" / "NEW.BIN"),
            std::vector<std::uint8_t>(content.begin(), content.end()));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

TEST_F(BlockRecovery, NamePromptRefusesNoDisketteExistingNamesAndTheVolumeBeingRead) {
  const std::string content = contentOf("keep", 1200);
  deletedFile("KEEP.DAT", content);
  std::filesystem::create_directory(dir / "taken");
  fattools::writeFile(dir / "taken" / "OLD.BIN", {'o', 'l', 'd'});
  // C: reads the image read-only; E: is the same image, writable: creating there would take
  // the deleted file's clusters.
  auto readOnly = drive('C', image);
  readOnly.readOnly = true;
  auto r = std::make_unique<Rig>(std::vector<platform::DriveMapping>{
      readOnly, drive('R', dir / "out"), screenrig::noMedium('A'), drive('E', image),
      drive('T', dir / "taken")});
  auto e = r->list('C', "C:", 0, "?EEP.DAT");
  ASSERT_TRUE(e);

  struct Attempt {
    const char* keys;
    const char* message;
  };
  const Attempt attempts[] = {
      {"{F5}{Home}A:\\X.BIN{Return}", "Schließen Sie den Diskettenschacht! "},  // no diskette
      {"{Home}T:\\OLD.BIN{Return}", "Wählen Sie einen anderen Dateinamen:"},  // exists
      {"{Home}C{Return}", "Nicht auf den gelesenen Datenträger!"},  // C:\OLD.BIN: the drive read
      {"{Home}E{Return}", "Nicht auf den gelesenen Datenträger!"},  // E: is the same image
      {"{Home}R:\\..\\X.BIN{Return}", "Wählen Sie einen anderen Dateinamen:"},  // leaves R:
  };
  for (const auto& a : attempts) r->type(a.keys);
  r->type("{Home}R:\\{End}OLD.BIN{Return}{Return}");
  show(*r, *e);

  // What row 24 said while the prompt waited for keys, in order (repeats merged).
  std::vector<std::string> said;
  for (const auto& snapshot : r->waits.snapshots) {
    const std::string line = screenrig::rowOf(snapshot, 24);
    for (const std::string message : {"Dateiname in einem anderen Laufwerk:", attempts[0].message,
                                      attempts[1].message, attempts[2].message}) {
      if (line.find(message) == 1 && (said.empty() || said.back() != message)) said.push_back(message);
    }
  }
  EXPECT_EQ(said, (std::vector<std::string>{"Dateiname in einem anderen Laufwerk:",
                                            attempts[0].message, attempts[1].message,
                                            attempts[2].message, attempts[1].message}));
  // Each refusal sounded the error tone.
  const auto tones = r->tones();
  int errors = 0;
  for (const auto& t : tones) errors += t == platform::ToneRecord{880, 5};
  EXPECT_EQ(errors, 5);
  EXPECT_FALSE(std::filesystem::exists(dir / "X.BIN"));
  EXPECT_EQ(fattools::readFile(dir / "out" / "OLD.BIN"),
            std::vector<std::uint8_t>(content.begin(), content.begin() + 1024));
  EXPECT_EQ(fattools::readFile(dir / "taken" / "OLD.BIN"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  // Nothing was written onto the volume being read: the deleted file's data is still there.
  r->disk->closeDrive();
  const auto listing = fattools::mdir(image, "/");
  EXPECT_EQ(listing.output.find("OLD"), std::string::npos) << listing.output;
  EXPECT_TRUE(fattools::fsckCheck(image).ok());
  auto again = r->list('C', "C:", 0, "?EEP.DAT");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->startCluster, e->startCluster);
}


TEST_F(BlockRecovery, DirectoryIsShownAsOneClusterWithControlCharactersAsDots) {
  ASSERT_TRUE(fattools::mmd(image, "/OLDDIR").ok());
  ASSERT_TRUE(fattools::putFile(image, "/OLDDIR/INNER.TXT", "inner").ok());
  ASSERT_TRUE(fattools::mdel(image, "/OLDDIR/INNER.TXT").ok());
  ASSERT_TRUE(fattools::mrd(image, "/OLDDIR").ok());
  auto r = rig();
  auto e = r->list('C', "C:", 0, "?LDDIR");
  ASSERT_TRUE(e);
  ASSERT_EQ(e->directoryFlag, 2);
  r->type("{Return}");
  show(*r, *e);
  // 2048-byte cluster in 1024-byte blocks; the "." entry opens the first line, its attribute
  // byte 10h and the zero bytes after it shown as "·".
  EXPECT_EQ(r->row(22, 2, 10), "Anz: 0002");
  EXPECT_EQ(r->row(5, 9, 20), ".          ·");
  EXPECT_EQ(r->row(5, 41, 52), "..         ·");
  EXPECT_NE(r->row(6, 9, 72).find("NNER   TXT"), std::string::npos) << r->row(6, 9, 72);
}

TEST_F(BlockRecovery, BytesFrom20hUpShowAsTheyAre) {
  std::string content = "A\x01\x7F\xE1\x1F z";
  deletedFile("BIN.DAT", content);
  auto r = rig();
  auto e = r->list('C', "C:", 0, "?IN.DAT");
  ASSERT_TRUE(e);
  r->type("{Return}");
  show(*r, *e);
  EXPECT_EQ(r->row(5, 9, 16), "A·⌂ß· z ");
}

TEST_F(BlockRecovery, KeysThatLeaveTheScreenAndTheActionTheyHandBack) {
  deletedFile("KEYS.TXT", contentOf("k", 100));
  struct Case {
    const char* key;
    std::int32_t action;
  };
  const Case cases[] = {
      {"{F1}", 0x400},    {"{F2}", 0x800},    {"{F3}", 0x1000},   {"{F4}", 0x2000},
      {"{F8}", 0x20000},  {"{F9}", 0x40000},  {"{F10}", 0x80000}, {"{Return}", 0x10000},
      {"{Esc}", 0x10000}, {"{F6}", 0x10000},  {"{F7}", 0x10000},  {"x", 0x10000},
      {"{Shift-F1}", 0x10000},
  };
  auto r = rig();
  auto e = r->list('C', "C:", 0, "?EYS.TXT");
  ASSERT_TRUE(e);
  for (const auto& c : cases) {
    r->type(c.key);
    EXPECT_EQ(show(*r, *e, 1), c.action) << c.key;
    EXPECT_EQ(r->keyboard.remaining(), 0u) << c.key;
    EXPECT_EQ(r->row(24, 31, 33), "---") << c.key;
  }
}

TEST_F(BlockRecovery, AnUnreadableBlockKeepsTheShownBlockCurrent) {
  // A live file whose second cluster is the volume's last one, cut off the end of the image.
  const std::string content = contentOf("cut", 3000);
  ASSERT_TRUE(fattools::putFile(image, "/CUT.TXT", content).ok());
  auto r = rig();
  auto e = r->list('C', "C:", 1, "CUT.TXT");
  ASSERT_TRUE(e);
  {
    r->disk->closeDrive();
    auto bytes = fattools::readFile(image);
    const std::uint32_t reserved = bytes[14] | bytes[15] << 8, perFat = bytes[22] | bytes[23] << 8;
    const std::uint32_t rootSectors = (bytes[17] | bytes[18] << 8) * 32 / 512;
    const std::uint32_t total = bytes[19] | bytes[20] << 8;
    const std::uint32_t firstData = reserved + bytes[16] * perFat + rootSectors;
    const std::uint32_t last = (total - firstData) / bytes[13] + 1;
    for (std::uint32_t copy = 0; copy < bytes[16]; ++copy) {
      const std::size_t fat = (reserved + copy * perFat) * 512;
      const std::size_t at = fat + 2 * static_cast<std::size_t>(e->startCluster);
      bytes[at] = static_cast<std::uint8_t>(last);
      bytes[at + 1] = static_cast<std::uint8_t>(last >> 8);
      bytes[fat + 2 * last] = bytes[fat + 2 * last + 1] = 0xFF;
    }
    bytes.resize((firstData + (last - 2) * bytes[13] + 1) * 512);
    fattools::writeFile(image, bytes);
  }
  r.reset();
  r = rig();
  e = r->list('C', "C:", 1, "CUT.TXT");
  ASSERT_TRUE(e);
  // Block 3 lies in the lost second cluster: the read fails, block 2 stays current, and F5
  // saves block 2, which is what the counter line shows.
  r->type("{Down}{Down}{F5}{Home}R:\\CUT.BIN{Return}{Return}");
  show(*r, *e, 1);
  EXPECT_EQ(r->row(22, 33, 36), "0002");
  EXPECT_EQ(fattools::readFile(dir / "out" / "CUT.BIN"),
            std::vector<std::uint8_t>(content.begin() + 1024, content.begin() + 2048));
  int failures = 0;
  for (const auto& t : r->tones()) failures += t == platform::ToneRecord{880, 5};
  EXPECT_EQ(failures, 2);
}

// The target folder removed, or replaced by another, after the first block went in: the next
// F5 reports the failure and ends the transfer, so the one after asks for a name again.
TEST_F(BlockRecovery, AVanishedOrReplacedTargetFolderEndsTheTransfer) {
  const std::string content = contentOf("gone", 3000);
  deletedFile("GONE.TXT", content);
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    std::filesystem::remove_all(dir / "out");
    std::filesystem::remove_all(dir / "old");
    std::filesystem::create_directory(dir / "out");
    auto r = rig();
    auto e = r->list('C', "C:", 0, "?ONE.TXT");
    ASSERT_TRUE(e);
    std::array<std::uint8_t, 1024> block{};
    std::int32_t targetOpen = 0, handle = 0;
    r->type("{Home}R:\\PART.BIN{Return}");
    trambin::writeBlockToFile(*r->program, block, 2, 1024, 952, targetOpen, handle, e->path);
    ASSERT_EQ(targetOpen, 1);
    if (replaced) {
      std::filesystem::rename(dir / "out", dir / "old");
      std::filesystem::create_directory(dir / "out");
    } else {
      std::filesystem::remove_all(dir / "out");
    }
    trambin::writeBlockToFile(*r->program, block, 1, 1024, 952, targetOpen, handle, e->path);
    EXPECT_EQ(r->row(24, 2, 79).find("Die Datenübertragung in die Datei ist mißlungen!"), 15u);
    EXPECT_EQ(r->tones().back(), (platform::ToneRecord{880, 5}));
    EXPECT_EQ(targetOpen, 0);
    if (replaced) {
      EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
      EXPECT_EQ(std::filesystem::file_size(dir / "old" / "PART.BIN"), 1024u);
    }
  }
}

// A deleted entry whose size field is near 4 GiB, with only clusters 10, 11 and 12 free: the
// screen counts the three blocks that exist, and F5 from block 1 on saves exactly those.
TEST(BlockRecoveryOfHugeSizes, ShowsAndSavesOnlyTheBlocksThatExist) {
  fattools::TempDir dir;
  volumebuilder::VolumeBuilder v(volumebuilder::Layout::floppy1440());
  for (std::uint32_t c = 2; c <= 2848; ++c) v.setFat(c, c == 10 || c == 11 || c == 12 ? 0 : 0xFFF);
  v.rootEntry(0, volumebuilder::deleted(volumebuilder::file("BIG.BIN", 10, 4294966785u)));
  for (std::uint32_t c = 10; c <= 12; ++c)
    std::fill_n(v.bytes().begin() + static_cast<std::ptrdiff_t>(v.clusterOffset(c)), 512,
                static_cast<std::uint8_t>('a' + c - 10));
  fattools::writeFile(dir / "a.img", v.bytes());
  std::filesystem::create_directory(dir / "out");
  Rig r({drive('A', dir / "a.img"), drive('R', dir / "out")}, 'A');
  auto e = r.list('A', "A:", 0, "?IG.BIN");
  ASSERT_TRUE(e);
  r.type("{F5}{Home}R:\\BIG.BIN{Return}{F5}{F5}{F5}{Return}");
  std::int32_t pending = trambin::action::BlockRecovery, live = 0;
  trambin::blockRecoveryScreen(*r.program, e->path, e->name, e->startCluster, e->size,
                               e->directoryFlag, pending, live);
  EXPECT_EQ(r.row(22, 2, 79),
            "Anz: 0003  Blkgr: 0512  Blknr: 0003  Clus: 000012  Bytes 00001025 bis 00001536");
  const auto saved = fattools::readFile(dir / "out" / "BIG.BIN");
  EXPECT_EQ(std::string(saved.begin(), saved.end()),
            std::string(512, 'a') + std::string(512, 'b') + std::string(512, 'c'));
}

// A deleted file high on a FAT32 card (cluster 1,100,001: its start cluster's high word is set,
// its sector needs more than 16 bits): F7 reads its blocks, the counter line shows the cluster
// in the compact form, and F5 saves the blocks exactly.
TEST(BlockRecoveryOnFat32, AFileHighOnTheCardIsReadAndItsClusterShownCompact) {
  if (!fattools::available("mkfs.fat") || !fattools::available("mcopy")) GTEST_SKIP() << "dosfstools or mtools missing";
  fattools::TempDir dir;
  const auto image = screenrig::makeImage(dir, "c.img", 600000, {"-F", "32", "-s", "1"});
  {
    // mtools puts a new file at the FS information sector's next-free hint.
    std::fstream io(image, std::ios::in | std::ios::out | std::ios::binary);
    const std::uint32_t hint = 1100000;
    io.seekp(512 + 492);
    io.write(reinterpret_cast<const char*>(&hint), 4);
  }
  const std::string content = contentOf("fat32", 1300);
  ASSERT_TRUE(fattools::putFile(image, "/REPORT.TXT", content).ok());
  ASSERT_TRUE(fattools::mdel(image, "/REPORT.TXT").ok());
  std::filesystem::create_directory(dir / "out");
  Rig r({drive('C', image), drive('R', dir / "out")});
  auto e = r.list('C', "C:", 0, "?EPORT.TXT");
  ASSERT_TRUE(e);
  ASSERT_EQ(e->startCluster, 1100001);
  r.type("{F5}REPORT.TXT{Return}{F5}{F5}{Return}");
  std::int32_t pending = trambin::action::BlockRecovery, live = 0;
  trambin::blockRecoveryScreen(*r.program, e->path, e->name, e->startCluster, e->size,
                               e->directoryFlag, pending, live);
  EXPECT_EQ(r.row(22, 2, 79),
            "Anz: 0003  Blkgr: 0512  Blknr: 0003  Clus:  1074K  Bytes 00001025 bis 00001300");
  const auto saved = fattools::readFile(dir / "out" / "REPORT.TXT");
  EXPECT_EQ(std::string(saved.begin(), saved.end()), content);
}

}  // namespace
