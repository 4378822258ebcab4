/*
 * Runs the CHKDSK command against FAT images, volumes in memory and shell scripts that take the
 * place of fsck.fat. It judges the result by the outcome returned, the text shown and the bytes
 * left on the volume. A typical test prepares the damage, opens or maps the drive, and then gives
 * the interpreter the sink and source of a ScriptedUser. The two share one text: what the sink
 * collects tells the source when a question is waiting. Tests that inspect private copies rely on
 * the temporary folder being the test's own.
 */
#include "system/command_interpreter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <regex>
#include <string>
#include <vector>

#include "storage/block_device.h"
#include "platform/cp437.h"
#include "storage/drives.h"
#include "terminal/teletype.h"
#include "terminal/video_memory.h"
#include "tests/support/fat_tools.h"
#include "tests/support/languages.h"

namespace {

using platform::CommandInterpreter;
using platform::CommandInterpreterOptions;
using platform::CommandOutcome;
using platform::ConsoleInput;
using platform::PtyResult;

// Copies the bytes unchanged, without any code page conversion; serves for command lines and for
// the scripts written to disk.
std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// The user at the terminal: sees everything the interpreter shows (kept as text and passed on
// to an optional screen) and types the next scripted answer whenever a question ("...? ") is
// waiting, a key at a time. Past the script, a question is answered by hanging up, so a
// checker that asks more than the script knows ends instead of waiting forever.
struct ScriptedUser {
  std::deque<std::string> answers;
  // Also the source's only view of the dialogue: it looks at the end of this text to find a
  // waiting question.
  std::string text;
  platform::ConsoleSink screen;
  // What is left of the current answer; while it is not empty, no new question is looked for.
  std::string typing;
  // Length of text when the last question was answered. Until more output arrives the same "? "
  // still stands at the end, and without this mark it would be answered again on every poll.
  std::size_t answeredAt = 0;
  // Polls without a question since the last one was answered; output that asks nothing does not
  // reset it.
  int idlePolls = 0;

  explicit ScriptedUser(std::vector<std::string> script, platform::ConsoleSink screenSink = {})
      : answers(script.begin(), script.end()), screen(std::move(screenSink)) {}

  // Both callbacks hold a pointer to this object, so it must stay in place and outlive the
  // interpreter; the tests therefore declare the user first.
  platform::ConsoleSink sink() {
    return [this](std::span<const std::uint8_t> b) {
      text.append(b.begin(), b.end());
      if (screen) screen(b);
    };
  }
  platform::KeySource source() {
    return [this]() {
      if (!typing.empty()) {  // one key a poll, as from a keyboard
        std::string key(1, typing.front());
        typing.erase(0, 1);
        return ConsoleInput::of(key);
      }
      // The length check comes before the comparison because size() - 2 would wrap on a text
      // shorter than two characters.
      const bool asked = text.size() > answeredAt && text.size() >= 2 &&
                         text.compare(text.size() - 2, 2, "? ") == 0;
      // Gives up on the 201st idle poll, so a checker that hangs without asking ends the test too.
      if (!asked) return ++idlePolls > 200 ? ConsoleInput::end() : ConsoleInput::none();
      idlePolls = 0;
      answeredAt = text.size();
      if (answers.empty()) return ConsoleInput::end();
      // Only loads the answer. With the script "1", this poll returns no key and the next one
      // delivers the 1.
      typing = answers.front();
      answers.pop_front();
      return ConsoleInput::none();
    };
  }
};

// Everything the interpreter shows, as text.
struct Console {
  std::string text;
  platform::ConsoleSink sink() {
    return [this](std::span<const std::uint8_t> b) { text.append(b.begin(), b.end()); };
  }
};

// Everything but the temporary folder comes from the environment. With the folder private to the
// test, each "chkdsk-" file found in it belongs to this test.
CommandInterpreterOptions optionsWithTemp(const fattools::TempDir& dir) {
  CommandInterpreterOptions options = CommandInterpreterOptions::fromEnvironment();
  options.temporaryFolder = dir.path();
  return options;
}

// On failure the error text goes into the test report, since the returned pointer alone would not
// say why.
std::unique_ptr<platform::Drives> openDrives(std::vector<platform::DriveMapping> mappings) {
  std::string error;
  auto drives = platform::Drives::open(mappings, platform::DosVersion{}, error);
  EXPECT_TRUE(drives) << error;
  return drives;
}

// A floppy image with two files whose FAT entries were cleared and two lost clusters: fsck.fat
// truncates both files and frees the lost clusters.
void damageFat12(const std::filesystem::path& image, std::uint64_t volumeOffset = 0) {
  auto bytes = fattools::readFile(image);
  // Assumes a single reserved sector, so the FAT starts at sector 1 of the volume. volumeOffset
  // counts bytes and is 0 for a floppy image.
  const std::uint64_t fat = volumeOffset + 512;
  // Two 12-bit entries share three bytes, and fat + 3 skips entries 0 and 1. The zeros clear
  // entries 2 and 3, where the two files start; the FFh bytes mark 4 and 5 as chain ends that no
  // file owns.
  const std::uint8_t damage[] = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
  std::copy(std::begin(damage), std::end(damage), bytes.begin() + static_cast<long>(fat + 3));
  fattools::writeFile(image, bytes);
}

void makeDamagedFloppy(const std::filesystem::path& image) {
  // One FAT only, because damageFat12 changes just the first; with a second copy the checker would
  // also find the two different.
  ASSERT_TRUE(fattools::mkfs(image, 1440, {"-f", "1"}).ok());
  ASSERT_TRUE(fattools::putFile(image, "/X.TXT", "hello").ok());
  ASSERT_TRUE(fattools::putFile(image, "/Y.TXT", "world").ok());
  damageFat12(image);
  // Makes sure the damage took effect, so that a later "repaired" result means something.
  ASSERT_FALSE(fattools::fsckCheck(image).ok());
}

class CheckerTest : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running at all, so the bodies can use the tools
  // without asking again.
  void SetUp() override {
    if (!fattools::available("fsck.fat") || !fattools::available("mcopy"))
      GTEST_SKIP() << "dosfstools or mtools missing";
  }
  fattools::TempDir dir;
};

// A recognised line gives its drive letter in upper case, anything else 0. Blanks around the parts
// are free and may be missing before /f, but one is needed after CHKDSK, and nothing except blanks
// may follow /f.
TEST(CheckerCommand, OnlyTheDiskCheckerCommandIsRecognised) {
  struct Case {
    std::string line;
    char drive;
  };
  const std::vector<Case> cases = {
      {"CHKDSK C: /f", 'C'},   {"chkdsk d: /F", 'D'},  {"CHKDSK a:/f   ", 'A'},
      {"  CHKDSK  Z:  /f", 'Z'}, {"CHKDSK C:", 0},     {"CHKDSK C: /f /v", 0},
      {"CHKDSK C: /fx", 0},    {"CHKDSKC: /f", 0},     {"CHKDSK 1: /f", 0},
      {"CHKDSK C: /f; rm -rf /", 0}, {"DIR", 0},        {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CommandInterpreter::checkerDriveOf(bytesOf(c.line)), c.drive);
  }
}

TEST(CheckerCommand, AnyOtherLineIsRefusedWithOneLineAndRunsNothing) {
  fattools::TempDir dir;
  // This file would exist if the line had been run, so its absence is the proof that nothing was
  // started.
  const auto marker = dir / "ran";
  platform::Drives drives;
  Console console;
  CommandInterpreter interpreter(drives, console.sink(), {}, optionsWithTemp(dir));
  const std::string line = "touch " + marker.string() + "\x1b[2J";
  const CommandOutcome outcome = interpreter.run(bytesOf(line));
  EXPECT_EQ(outcome.kind, CommandOutcome::Kind::Refused);
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The escape character is shown as its PC glyph, not sent to the terminal.
  EXPECT_EQ(console.text, "Befehl nicht unterstützt: touch " + marker.string() + "←[2J\r\n");
}

// All three cases have the same kind of outcome, and only the text tells them apart. Not being a
// CheckerTest, this also runs where fsck.fat is not installed, so the drive's own message must
// come even then.
TEST(CheckerCommand, DrivesWithoutAFatVolumeGetOneLine) {
  fattools::TempDir dir;
  platform::Drives drives;
  drives.mapNoMedium('B');
  drives.mapHostFolder('R', dir.path());
  struct Case {
    std::string line;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"CHKDSK Q: /f", "Ungültige Laufwerksangabe\r\n"},
      {"CHKDSK B: /f", "Laufwerk B: nicht bereit\r\n"},
      {"CHKDSK R: /f", "CHKDSK: Laufwerk R: ist kein FAT-Datenträger\r\n"},
  };
  for (const Case& c : cases) {
    Console console;
    // A new console and interpreter for each row, so the comparison sees that row's text alone.
    CommandInterpreter interpreter(drives, console.sink(), {}, optionsWithTemp(dir));
    EXPECT_EQ(interpreter.run(bytesOf(c.line)).kind, CommandOutcome::Kind::DriveUnusable);
    EXPECT_EQ(console.text, c.shown);
  }
}

TEST_F(CheckerTest, WithoutFsckFatOneClearLineSaysSo) {
  const auto image = dir / "a.img";
  ASSERT_TRUE(fattools::mkfs(image, 1440).ok());
  auto drives = openDrives({{'A', image.string()}});
  const auto before = fattools::readFile(image);
  Console console;
  CommandInterpreterOptions options = optionsWithTemp(dir);
  // A colon-separated list as in PATH; the first folder exists but holds just the image, the
  // second does not exist.
  options.searchPath = dir.path().string() + ":/nonexistent";
  CommandInterpreter interpreter(*drives, console.sink(), {}, options);
  EXPECT_EQ(interpreter.run(bytesOf("CHKDSK A: /f")).kind, CommandOutcome::Kind::CheckerMissing);
  EXPECT_EQ(console.text, "CHKDSK: fsck.fat nicht gefunden (bitte dosfstools installieren)\r\n");
  EXPECT_EQ(fattools::readFile(image), before);
}

TEST_F(CheckerTest, RepairsAFloppyImageWithTheUsersAnswersAndShowsItsOutput) {
  const auto image = dir / "a.img";
  makeDamagedFloppy(image);
  // X.TXT becomes XÜ.TXT (9Ah in code page 437): the first root entry, sector 10 with one FAT.
  auto bytes = fattools::readFile(image);
  ASSERT_EQ(bytes[10 * 512], 'X');
  // The byte makes a round trip: the checker's output is UTF-8, writeUtf8 turns it back into code
  // page 437, and below 9Ah is expected in video memory.
  bytes[10 * 512 + 1] = 0x9A;
  fattools::writeFile(image, bytes);
  auto drives = openDrives({{'A', image.string()}});

  platform::VideoMemory video;
  platform::VideoConsole screen(video);
  ScriptedUser user({"1"}, [&](std::span<const std::uint8_t> b) { screen.writeUtf8(b); });
  CommandInterpreter interpreter(*drives, user.sink(), user.source(), optionsWithTemp(dir));
  const CommandOutcome outcome = interpreter.run(bytesOf("CHKDSK A: /f"));

  EXPECT_EQ(outcome.kind, CommandOutcome::Kind::CheckerRan);
  EXPECT_TRUE(outcome.repairMode);
  // The image file is the whole volume, so the checker can work on it directly and no copy is
  // needed.
  EXPECT_FALSE(outcome.workedOnCopy);
  EXPECT_EQ(outcome.checker.outcome, PtyResult::Outcome::Exited);
  EXPECT_TRUE(fattools::fsckCheck(image).ok()) << fattools::fsckCheck(image).output;

  // The checker's dialogue is readable in video memory, its last line above the cursor.
  std::string shown;
  // Rows and columns count from 1. The line break after each row keeps a search text from matching
  // across two rows.
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) shown += static_cast<char>(video.character(row, column));
    shown += '\n';
  }
  EXPECT_NE(shown.find("/X\x9A.TXT "), std::string::npos) << shown;
  EXPECT_NE(shown.find("Reclaimed 2 unused clusters"), std::string::npos) << shown;
  EXPECT_NE(shown.find("1) Write changes"), std::string::npos) << shown;
  // Both files were cut to nothing, so 0 clusters are in use. The total is 2880 sectors less 1
  // boot sector, 9 for the FAT and 14 for the root folder: 2856.
  EXPECT_NE(shown.find("2 files, 0/2856 clusters"), std::string::npos) << shown;
}

TEST_F(CheckerTest, EndOfInputLeavesTheVolumeUnchanged) {
  const auto image = dir / "a.img";
  makeDamagedFloppy(image);
  const auto before = fattools::readFile(image);
  auto drives = openDrives({{'A', image.string()}});
  // An empty script hangs up at the first question, before any change has been confirmed.
  ScriptedUser nobody({});
  CommandInterpreter interpreter(*drives, nobody.sink(), nobody.source(), optionsWithTemp(dir));
  const CommandOutcome outcome = interpreter.run(bytesOf("CHKDSK A: /f"));
  EXPECT_EQ(outcome.kind, CommandOutcome::Kind::CheckerRan);
  EXPECT_NE(outcome.checker.status, 0);
  EXPECT_EQ(fattools::readFile(image), before);
}

// A floppy of two files (X.TXT in cluster 2, Y.TXT in cluster 3, two FATs of 9 sectors, the
// root folder from sector 19), damaged so that the checker asks one kind of question.
enum class Damage { LostClusters, BadName, FatsDiffer, CrossLink };

// Unlike makeDamagedFloppy this keeps the usual two FATs, as one kind of damage is a difference
// between them. The closing assertion checks that the checker objects to the image.
void makeFloppyThatAsks(const std::filesystem::path& image, Damage damage) {
  ASSERT_TRUE(fattools::mkfs(image, 1440, {"-F", "12"}).ok());
  ASSERT_TRUE(fattools::putFile(image, "/X.TXT", "hello").ok());
  ASSERT_TRUE(fattools::putFile(image, "/Y.TXT", "world").ok());
  auto bytes = fattools::readFile(image);
  // Writes a 12-bit entry and keeps the 4 bits of its neighbour that share the word: an odd
  // cluster uses the upper 12 bits, an even one the lower. Setting 10 to 11 and 11 to FFFh in copy
  // 0 gives 0Bh F0h FFh from byte 512 + 15 on.
  const auto setEntry = [&](int copy, std::uint32_t cluster, std::uint16_t value) {
    const std::size_t at = (1 + 9 * copy) * 512 + cluster * 3 / 2;
    std::uint16_t word = static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
    word = cluster & 1 ? static_cast<std::uint16_t>((word & 0x000F) | value << 4)
                       : static_cast<std::uint16_t>((word & 0xF000) | value);
    bytes[at] = static_cast<std::uint8_t>(word);
    bytes[at + 1] = static_cast<std::uint8_t>(word >> 8);
  };
  const std::size_t root = 19 * 512;
  switch (damage) {
    case Damage::LostClusters:
      // A chain 10, 11, end that no folder entry points to. It goes into both copies, or the
      // checker would ask about differing FATs instead.
      for (int copy : {0, 1}) setEntry(copy, 10, 11), setEntry(copy, 11, 0xFFF);
      break;
    // A question mark as the second character of X.TXT's name, which FAT does not allow in names.
    case Damage::BadName: bytes[root + 1] = '?'; break;
    // Marks cluster 20 as used in the second copy only.
    case Damage::FatsDiffer: setEntry(1, 20, 0xFFF); break;
    // Folder entries are 32 bytes long with the first cluster's low byte at 26, so Y.TXT now
    // starts in X.TXT's cluster 2. The low byte is enough for such small numbers.
    case Damage::CrossLink: bytes[root + 32 + 26] = bytes[root + 26]; break;
  }
  fattools::writeFile(image, bytes);
  ASSERT_FALSE(fattools::fsckCheck(image).ok());
}

// The yes letter of the language answers every question, numbered or not, and picks the
// checker's own repair (a bad name is renamed, not dropped): the volume ends up sound.
TEST_F(CheckerTest, TheYesLetterAnswersEveryKindOfQuestion) {
  struct Case {
    Damage damage;
    const char* asked;
  } cases[] = {{Damage::LostClusters, "Write changes"},
               {Damage::BadName, "3) Auto-rename"},
               {Damage::FatsDiffer, "1) Use first FAT"},
               {Damage::CrossLink, "share clusters"}};
  // German accepts Y besides J, so its list has three letters; English is tried with Y in both
  // cases.
  for (const bool english : {false, true}) {
    for (const std::string& yes : english ? std::vector<std::string>{"Y", "y"}
                                         : std::vector<std::string>{"J", "j", "Y"}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(yes + " " + c.asked);
        const auto image = dir / "a.img";
        makeFloppyThatAsks(image, c.damage);
        auto drives = openDrives({{'A', image.string()}});
        // Six answers are a reserve, since the number of questions differs with the damage;
        // answers left over are never typed.
        ScriptedUser user(std::vector<std::string>(6, yes));
        CommandInterpreter interpreter(*drives, user.sink(), user.source(), optionsWithTemp(dir));
        if (english) interpreter.useMessages(testsupport::englishTexts());
        const CommandOutcome outcome = interpreter.run(bytesOf("CHKDSK A: /f"));
        EXPECT_EQ(outcome.checker.status, 1) << user.text;  // 1: errors found and corrected
        // Shows that the intended question really came up; otherwise a sound result could stem
        // from another path through the checker.
        EXPECT_NE(user.text.find(c.asked), std::string::npos) << user.text;
        const auto check = fattools::fsckCheck(image);
        EXPECT_TRUE(check.ok()) << user.text << check.output;
        // X.TXT must survive the repair under its name, except where the damage was in that name
        // and the checker has renamed it.
        EXPECT_EQ(fattools::mtype(image, "/X.TXT").ok() || c.damage == Damage::BadName, true);
      }
    }
  }
}

// N leaves things as they are where the question offers that: the name is kept, the changes
// are not written. Where it does not (which FAT to use), the question stays for a real answer.
TEST_F(CheckerTest, NLeavesTheVolumeAsItIsAndIsNoAnswerWhereNothingCanBeLeft) {
  // Both kinds end in a question whether to write, and n must decline that as well. The comparison
  // covers the whole image, so a single changed byte would fail.
  for (const Damage damage : {Damage::LostClusters, Damage::BadName}) {
    const auto image = dir / "a.img";
    makeFloppyThatAsks(image, damage);
    const auto before = fattools::readFile(image);
    auto drives = openDrives({{'A', image.string()}});
    ScriptedUser user(std::vector<std::string>(4, "n"));
    CommandInterpreter interpreter(*drives, user.sink(), user.source(), optionsWithTemp(dir));
    interpreter.run(bytesOf("CHKDSK A: /f"));
    EXPECT_EQ(fattools::readFile(image), before) << user.text;
  }
  const auto image = dir / "a.img";
  makeFloppyThatAsks(image, Damage::FatsDiffer);
  auto drives = openDrives({{'A', image.string()}});
  // N must have no effect on the first question; the first J then chooses the FAT and the second
  // is there for writing the changes.
  ScriptedUser user({"N", "J", "J"});
  CommandInterpreter interpreter(*drives, user.sink(), user.source(), optionsWithTemp(dir));
  interpreter.run(bytesOf("CHKDSK A: /f"));
  const auto asked = user.text.find("[12?q]? ");
  ASSERT_NE(asked, std::string::npos) << user.text;
  // The search starts one character further on, so it finds a second prompt and not the same one:
  // the question was put again after N.
  EXPECT_NE(user.text.find("[12?q]? ", asked + 1), std::string::npos) << user.text;
  EXPECT_TRUE(fattools::fsckCheck(image).ok()) << user.text;
}

TEST_F(CheckerTest, AReadOnlyDriveIsOnlyChecked) {
  const auto image = dir / "a.img";
  makeDamagedFloppy(image);
  const auto before = fattools::readFile(image);
  platform::DriveMapping mapping{'A', image.string()};
  mapping.readOnly = true;
  auto drives = openDrives({mapping});
  // Repairing answers lie ready on purpose: the volume must stay unchanged even if the checker
  // should ask.
  ScriptedUser user({"1", "1", "1"});
  CommandInterpreter interpreter(*drives, user.sink(), user.source(), optionsWithTemp(dir));
  const CommandOutcome outcome = interpreter.run(bytesOf("CHKDSK A: /f"));
  EXPECT_EQ(outcome.kind, CommandOutcome::Kind::CheckerRan);
  EXPECT_FALSE(outcome.repairMode);
  EXPECT_NE(user.text.find("Leaving filesystem unchanged"), std::string::npos) << user.text;
  EXPECT_EQ(fattools::readFile(image), before);
}

// A disk image with an MBR and a FAT12 partition at sector 2048; the bytes outside the partition
// are a pattern, so a write beyond its end would show.
class PartitionTest : public CheckerTest {
 protected:
  // Sector 2048 is byte 1048576, and the 4096 KiB equal the 8192 sectors given to sfdisk. These
  // values must change together.
  static constexpr std::uint64_t firstSector = 2048;
  static constexpr std::uint64_t offset = firstSector * 512;
  static constexpr std::uint32_t sizeKb = 4096;

  void SetUp() override {
    CheckerTest::SetUp();
    // The skip in the base class only returns from its own SetUp, so without this check the steps
    // below would run with tools missing.
    if (IsSkipped()) return;
    if (!fattools::available("sfdisk")) GTEST_SKIP() << "sfdisk missing";
    // Leaves 64 KiB behind the partition as room for the pattern.
    fattools::makeSparseFile(image, offset + sizeKb * 1024ull + 65536);
    ASSERT_TRUE(fattools::sfdisk(image, "label: dos\nstart=2048, size=8192, type=1\n").ok());
    ASSERT_TRUE(fattools::mkfsPartition(image, firstSector, sizeKb, {"-F", "12", "-f", "1"}).ok());
    ASSERT_TRUE(fattools::putFile(image, "/X.TXT", "hello", offset).ok());
    ASSERT_TRUE(fattools::putFile(image, "/Y.TXT", "world", offset).ok());
    auto bytes = fattools::readFile(image);
    // Comes last and touches only the bytes after the partition, so the file system made above
    // stays intact.
    for (std::size_t i = offset + sizeKb * 1024ull; i < bytes.size(); ++i) bytes[i] = 0xA5;
    fattools::writeFile(image, bytes);
  }

  // Cuts the partition out into its own file, because fsckCheck is given a plain image without an
  // offset.
  std::filesystem::path partitionCopy() {
    auto bytes = fattools::readFile(image);
    std::vector<std::uint8_t> part(bytes.begin() + offset, bytes.begin() + offset + sizeKb * 1024ull);
    const auto file = dir / "part.img";
    fattools::writeFile(file, part);
    return file;
  }

  // Looks for names that begin with "chkdsk-"; rfind from position 0 can match only at the start.
  // The images and part.img do not count.
  bool noTemporaryFileLeft() {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().filename().string().rfind("chkdsk-", 0) == 0) return false;
    return true;
  }

  // May use dir, since members of the base class are constructed before those of this one.
  std::filesystem::path image = dir / "hd.img";
};

TEST_F(PartitionTest, TheCheckerRepairsACopyAndOnlyChangedBlocksGoBack) {
  damageFat12(image, offset);
  const auto before = fattools::readFile(image);
  // With the 1 the drive is the partition, not the whole image, which is why a copy is needed here
  // and not for the floppy.
  auto drives = openDrives({{'C', image.string(), 1}});
  ScriptedUser user({"1"});
  CommandInterpreter interpreter(*drives, user.sink(), user.source(), optionsWithTemp(dir));
  const CommandOutcome outcome = interpreter.run(bytesOf("CHKDSK C: /f"));

  EXPECT_EQ(outcome.kind, CommandOutcome::Kind::CheckerRan) << user.text;
  EXPECT_TRUE(outcome.workedOnCopy);
  EXPECT_GT(outcome.bytesWrittenBack, 0u);
  // At most three blocks of 4096 bytes, 12288 in all. Writing back the full 4 MiB would also
  // repair the volume but fail here.
  EXPECT_LE(outcome.bytesWrittenBack, 3 * 4096u);  // the FAT and the root directory
  EXPECT_TRUE(noTemporaryFileLeft());

  const auto after = fattools::readFile(image);
  // Must hold before the comparisons below, which take the length from after and read as far in
  // before.
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + offset, before.begin()));
  EXPECT_TRUE(std::equal(after.begin() + offset + sizeKb * 1024ull, after.end(),
                         before.begin() + offset + sizeKb * 1024ull));
  EXPECT_TRUE(fattools::fsckCheck(partitionCopy()).ok());
  EXPECT_EQ(fattools::mdir(image, "/", true, offset).exitStatus, 0);
}

TEST_F(PartitionTest, ASoundPartitionIsNotWrittenAtAll) {
  const auto before = fattools::readFile(image);
  auto drives = openDrives({{'C', image.string(), 1}});
  ScriptedUser user({});
  CommandInterpreter interpreter(*drives, user.sink(), user.source(), optionsWithTemp(dir));
  // No answers are scripted: a sound volume should raise no question, and one that came up would
  // end the input.
  const CommandOutcome outcome = interpreter.run(bytesOf("CHKDSK C: /f"));
  EXPECT_EQ(outcome.kind, CommandOutcome::Kind::CheckerRan);
  EXPECT_EQ(outcome.checker.status, 0) << user.text;
  EXPECT_EQ(outcome.bytesWrittenBack, 0u);
  EXPECT_EQ(fattools::readFile(image), before);
  EXPECT_TRUE(noTemporaryFileLeft());
}

TEST_F(PartitionTest, ADeclinedRepairWritesNothingBack) {
  damageFat12(image, offset);
  const auto before = fattools::readFile(image);
  auto drives = openDrives({{'C', image.string(), 1}});
  ScriptedUser user({"2"});  // "2) Leave filesystem unchanged"
  CommandInterpreter interpreter(*drives, user.sink(), user.source(), optionsWithTemp(dir));
  const CommandOutcome outcome = interpreter.run(bytesOf("CHKDSK C: /f"));
  // Declining is still a completed run of the checker. The copy stays equal to the partition, so
  // there is no block to write back.
  EXPECT_EQ(outcome.kind, CommandOutcome::Kind::CheckerRan);
  EXPECT_EQ(outcome.bytesWrittenBack, 0u);
  EXPECT_EQ(fattools::readFile(image), before);
}

TEST_F(CheckerTest, AnInMemoryVolumeIsCheckedThroughACopyAndAFailedWriteBackIsReported) {
  const auto image = dir / "a.img";
  makeDamagedFloppy(image);
  std::vector<std::uint8_t> bytes = fattools::readFile(image);
  const auto original = bytes;
  // The device works on this vector's bytes, so a repair shows up in bytes and can be written to a
  // file for fsck.fat.
  platform::MemoryDevice device(bytes);
  platform::Drives drives;
  drives.mapVolume('A', device);

  {
    ScriptedUser user({"1"});
    CommandInterpreter interpreter(drives, user.sink(), user.source(), optionsWithTemp(dir));
    const CommandOutcome outcome = interpreter.run(bytesOf("CHKDSK A: /f"));
    EXPECT_EQ(outcome.kind, CommandOutcome::Kind::CheckerRan) << user.text;
    EXPECT_TRUE(outcome.workedOnCopy);
    EXPECT_GT(outcome.bytesWrittenBack, 0u);
    fattools::writeFile(dir / "repaired.img", bytes);
    EXPECT_TRUE(fattools::fsckCheck(dir / "repaired.img").ok());
  }

  // Puts the damage back for the second run. The length is the same, so the device goes on with
  // the same storage.
  bytes = original;
  // Fails writes over the whole volume but not reads, so the copy is still made and repaired, and
  // the error arises only when the corrections are written back.
  device.setTransferHook(
      platform::MemoryDevice::failRange(platform::TransferKind::Write, 0, bytes.size()));
  ScriptedUser user({"1"});
  CommandInterpreter interpreter(drives, user.sink(), user.source(), optionsWithTemp(dir));
  const CommandOutcome outcome = interpreter.run(bytesOf("CHKDSK A: /f"));
  EXPECT_EQ(outcome.kind, CommandOutcome::Kind::Failed);
  EXPECT_NE(user.text.find("CHKDSK: Korrekturen nicht vollständig auf Laufwerk A: geschrieben!"),
            std::string::npos)
      << user.text;
}

}  // namespace

namespace {

// A stand-in checker that shows how it was called and what the user answered.
std::filesystem::path writeFakeChecker(const fattools::TempDir& dir) {
  const auto folder = dir / "bin";
  std::filesystem::create_directories(folder);
  const auto script = folder / "fsck.fat";
  // The prompt ends in "? ", which is what ScriptedUser waits for. The last line reveals the
  // arguments, the answer as received and the locale, which the tests then search for.
  fattools::writeFile(script, bytesOf("#!/bin/sh\n"
                                      "printf 'Fix? '\n"
                                      "read answer\n"
                                      "echo \"args: $* answer: $answer locale: $LC_ALL\"\n"));
  // Without the execute permission the script could not be started. The folder is returned, not
  // the script, because the search path lists folders.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return folder;
}

TEST(CheckerSession, TheCheckerGetsAnArgumentVectorAndTheAnswersJAndYBecomeYes) {
  fattools::TempDir dir;
  // The contents do not matter, as the script never reads the volume.
  std::vector<std::uint8_t> bytes(64 * 1024);
  platform::MemoryDevice device(bytes);
  platform::Drives drives;
  drives.mapVolume('D', device);
  CommandInterpreterOptions options = optionsWithTemp(dir);
  options.searchPath = writeFakeChecker(dir).string();

  for (const std::string key : {"J", "j", "Y", "y"}) {
    SCOPED_TRACE(key);
    // The script reads a whole line, so the key needs a Return after it, unlike the single keys
    // that answer fsck.fat.
    ScriptedUser user({key + "\r"});
    CommandInterpreter interpreter(drives, user.sink(), user.source(), options);
    const CommandOutcome outcome = interpreter.run(bytesOf("chkdsk d: /F"));
    EXPECT_EQ(outcome.kind, CommandOutcome::Kind::CheckerRan);
    // The copy's name is "chkdsk-", a number, a dash and six more characters; the user's letter
    // arrives as a small y whichever of the four was typed.
    const std::regex expected("args: -r -c 437 " + (dir / "chkdsk-").string() +
                              "\\d+-\\w{6} answer: y locale: C.UTF-8");
    EXPECT_TRUE(std::regex_search(user.text, expected)) << user.text;
  }
}

// The private copy goes when a signal ends the program during the check (the terminal closed,
// kill), and one that a SIGKILL left behind is removed by the next start; those of a program
// still running, or of another user, stay.
TEST(CheckerSession, NoPrivateCopyIsLeftBehind) {
  fattools::TempDir dir;
  const auto folder = dir / "bin";
  std::filesystem::create_directories(folder);
  // Sleeping keeps the check running long enough for the signal to arrive in the middle of it.
  fattools::writeFile(folder / "fsck.fat", bytesOf("#!/bin/sh\nsleep 30\n"));
  std::filesystem::permissions(folder / "fsck.fat", std::filesystem::perms::owner_all);
  const auto copies = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with("chkdsk-")) names.push_back(entry.path().filename());
    // Folder entries come in no fixed order; sorting allows the comparison with a list at the end.
    std::sort(names.begin(), names.end());
    return names;
  };
  // SIGTERM and SIGHUP can be handled, so the copy must be gone afterwards. SIGKILL cannot, and it
  // stands last because the copy it leaves is needed after the loop.
  for (const int sig : {SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(sig);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child builds its own drive and interpreter and leaves by _exit, so it never runs on into
    // the parent's part of the test.
    if (child == 0) {
      std::vector<std::uint8_t> bytes(4 << 20);
      platform::MemoryDevice device(bytes);
      platform::Drives drives;
      drives.mapVolume('D', device);
      CommandInterpreterOptions options = optionsWithTemp(dir);
      options.searchPath = folder.string();
      ScriptedUser user({});
      CommandInterpreter interpreter(drives, user.sink(), user.source(), options);
      interpreter.run(bytesOf("chkdsk d: /f"));
      ::_exit(0);
    }
    // Waits up to 500 times 10 ms, 5 seconds, for the child to create its copy; a signal sent
    // earlier would prove nothing.
    for (int wait = 0; wait < 500 && copies().empty(); ++wait) ::usleep(10000);
    ASSERT_EQ(copies().size(), 1u);
    ::usleep(50000);
    ::kill(child, sig);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child must still die of the signal itself; tidying up must not turn it into a normal
    // exit.
    EXPECT_TRUE(WIFSIGNALED(status));
    if (sig != SIGKILL) {
      EXPECT_TRUE(copies().empty());
    }
  }
  // The SIGKILL's copy, one of this (running) program and one of another user.
  const std::string mine = "chkdsk-" + std::to_string(::getpid()) + "-abcdef";
  const std::string foreign = "chkdsk-1-ghijkl";
  fattools::writeFile(dir / mine, {1});
  fattools::writeFile(dir / foreign, {1});
  // Giving a file to another user needs root rights on Linux, so the test has to run with them.
  ASSERT_EQ(::chown((dir / foreign).c_str(), 65534, 65534), 0);
  ASSERT_EQ(copies().size(), 3u);
  platform::Drives drives;
  // Creating the interpreter is enough to clear the leftover copy; no command is run.
  CommandInterpreter interpreter(drives, {}, {}, optionsWithTemp(dir));
  // The order is fixed: after "chkdsk-1" the dash sorts before any digit, so foreign comes first
  // even when this process number starts with 1.
  EXPECT_EQ(copies(), (std::vector<std::string>{foreign, mine}));
}

// In English the user was told to answer Y: J reaches the checker as it is; the interpreter's
// own lines are English too.
TEST(CheckerSession, InEnglishOnlyYBecomesYes) {
  fattools::TempDir dir;
  std::vector<std::uint8_t> bytes(64 * 1024);
  platform::MemoryDevice device(bytes);
  platform::Drives drives;
  drives.mapVolume('D', device);
  // A drive without a medium makes the interpreter print a line of its own, which shows its
  // language without the checker.
  drives.mapNoMedium('E');
  CommandInterpreterOptions options = optionsWithTemp(dir);
  options.searchPath = writeFakeChecker(dir).string();
  for (const auto& [key, answer] : {std::pair{"J", "J"}, {"Y", "y"}, {"y", "y"}}) {
    SCOPED_TRACE(key);
    ScriptedUser user({std::string(key) + "\r"});
    CommandInterpreter interpreter(drives, user.sink(), user.source(), options);
    interpreter.useMessages(testsupport::englishTexts());
    interpreter.run(bytesOf("chkdsk d: /F"));
    // The blank after the answer makes sure that the whole answer was compared, not just its
    // beginning.
    EXPECT_NE(user.text.find(std::string("answer: ") + answer + " "), std::string::npos) << user.text;
    interpreter.run(bytesOf("chkdsk e: /F"));
    EXPECT_NE(user.text.find("Drive E: not ready"), std::string::npos) << user.text;
  }
}

// An empty string means that the key is dropped. Return becomes CR, Backspace 7Fh, and character
// 84h of code page 437 the UTF-8 bytes of ä. Ctrl+S is dropped as well, since a terminal would
// take it as a request to hold the output.
TEST(CheckerSession, KeysReachTheCheckerAsATerminalSendsThem) {
  struct Case {
    platform::BiosKey key;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {platform::keys::character('1'), "1"},
      {platform::keys::Return, "\r"},
      {platform::keys::Backspace, "\x7F"},
      {platform::keys::CtrlC, "\x03"},
      {platform::keys::character(0x84), "ä"},
      {platform::keys::F(1), ""},
      {platform::keys::Escape, ""},
      {platform::keys::ctrl('z'), ""},  // would stop the checker, and us waiting for it
      {platform::keys::ctrl('s'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(platform::terminalBytesOf(c.key), c.bytes);
  }
}

}  // namespace
