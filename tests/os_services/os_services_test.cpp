/*
 * Calls the OS services of a text-mode program on a simulated machine and checks what they write
 * back. A test builds a Machine, maps whatever drives it needs, calls a method on its os member,
 * and reads the result from the reference arguments or from what the tone, clock, video memory and
 * exit list recorded. Some arguments work both ways: a count goes in as the capacity and comes
 * back as the number stored, and the free-space status goes in as a flag that selects the drive.
 * Tests that need a FAT image build it with external tools and skip when those are missing.
 */
#include "programhost/os_services.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "storage/block_device.h"
#include "terminal/clock.h"
#include "system/command_interpreter.h"
#include "platform/cp437.h"
#include "storage/drives.h"
#include "storage/file_services.h"
#include "system/process.h"
#include "terminal/teletype.h"
#include "terminal/tone.h"
#include "terminal/video_memory.h"
#include "tests/support/fat_tools.h"

namespace {

using textscreen::FileName;
using textscreen::OsServices;

// Copies the whole range, so padding blanks and NUL bytes stay in the string and the tests can
// compare them.
std::string textOf(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }
std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Everything OsServices stands on, headless: a drive table the test fills, the real file
// services over it, a virtual clock, a recording tone, video memory with its console.
struct Machine {
  // The exit callback only appends the status and returns, so a test runs on after exitProgram. It
  // captures this, so a Machine has to stay at the address where it was built.
  explicit Machine(std::vector<std::string> words = {},
                   platform::VideoConfig videoConfig = platform::VideoConfig::colour())
      : video(videoConfig), process(words, [this](int status) { exits.push_back(status); }) {}

  // Maps an image file (read-write) as a FAT drive.
  void mapImage(char letter, const std::filesystem::path& image) {
    platform::FileDeviceOpenResult opened = platform::openFileDevice(image.string(), true);
    // A failed ASSERT leaves only mapImage; the calling test carries on without the drive.
    ASSERT_TRUE(opened.device) << opened.error;
    platform::VolumeSource source;
    source.path = image.string();
    drives.mapVolume(letter, std::move(opened.device), source);
  }

  std::string screenRow(int row) const {
    std::string s;
    for (int c = 1; c <= 80; ++c) s += static_cast<char>(video.character(row, c));
    // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
    // empty string. The bytes are CP437, not UTF-8.
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

  // Members are initialised in declaration order, and later ones hold references to earlier ones:
  // files to drives, tone to clock, console to video, and os to nearly all of them. Moving a
  // member up could hand out a reference to something not yet built.
  platform::Drives drives;
  platform::FileServices files{drives};
  platform::VirtualClock clock;
  platform::RecordingTone tone{&clock};
  platform::VideoMemory video;
  platform::VideoConsole console{video};
  platform::CommandInterpreter commands{
      drives, [this](std::span<const std::uint8_t> b) { console.writeUtf8(b); }, {}};
  // Declared before process, whose callback writes into it.
  std::vector<int> exits;
  platform::Process process;
  OsServices os{{.drives = drives, .files = files, .clock = clock, .tone = tone, .video = video,
                 .console = console, .commands = commands, .process = process}};
};

// A 1440 KB floppy with a volume label, an ordinary, a hidden and a read-only file, and a
// directory with a subdirectory and a file.
class FloppyTest : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running. The image is finished by the external tools
  // before mapImage opens it, so nothing changes the file behind the mapped drive.
  void SetUp() override {
    if (!fattools::available("mkfs.fat") || !fattools::available("mcopy"))
      GTEST_SKIP() << "dosfstools or mtools missing";
    ASSERT_TRUE(fattools::mkfs(image, 1440, {"-n", "LABEL"}).ok());
    ASSERT_TRUE(fattools::mmd(image, "/SUB").ok());
    ASSERT_TRUE(fattools::mmd(image, "/SUB/INNER").ok());
    for (const char* name : {"/A.TXT", "/H.SYS", "/R.DOC", "/SUB/F.TXT"})
      ASSERT_TRUE(fattools::putFile(image, name, "content").ok());
    ASSERT_TRUE(fattools::mattrib(image, "/H.SYS", {"+h"}).ok());
    // Clearing the archive bit makes R.DOC differ from A.TXT in both attributes, so a filter on
    // read-only can match only this file.
    ASSERT_TRUE(fattools::mattrib(image, "/R.DOC", {"+r", "-a"}).ok());
    ASSERT_TRUE(fattools::mattrib(image, "/A.TXT", {"+a"}).ok());
    machine.mapImage('C', image);
  }

  // Passes count through unchanged while capacity sizes the real array, so a test can claim less
  // room than there is and spot writes beyond it. The pattern gets a closing NUL, and every slot
  // is returned, used or not.
  std::vector<std::string> find(const std::string& pattern, std::int32_t filter,
                                std::int32_t& count, std::size_t capacity = 8) {
    std::vector<FileName> names(capacity);
    std::vector<std::uint8_t> p = bytesOf(pattern + std::string(1, '\0'));
    machine.os.findFiles(p, filter, count, names);
    std::vector<std::string> found;
    for (const FileName& n : names) found.push_back(textOf(n.span()));
    return found;
  }

  // image is built from dir, so dir comes first. Destruction runs in reverse, so the machine goes
  // before the directory that holds its image.
  fattools::TempDir dir;
  std::filesystem::path image = dir / "c.img";
  Machine machine;
};

TEST(OsServicesDrives, ListDrivesStoresTheLettersAscendingAndStopsAtTheCapacity) {
  fattools::TempDir dir;
  Machine m;
  // Mapped out of alphabetical order, so an ascending result cannot come from the order of
  // mapping.
  m.drives.mapHostFolder('C', dir.path());
  m.drives.mapNoMedium('B');
  m.drives.mapNoMedium('A');
  m.drives.mapHostFolder('R', dir.path());

  platform::FixedText<26> letters;
  // The asterisks show which positions the call wrote: with room for 26, the 22 unused places turn
  // blank, while with room for 2 the other 24 keep their asterisks.
  letters.assign(bytesOf(std::string(26, '*')));
  std::int32_t count = 26;
  m.os.listDrives(letters, count);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(textOf(letters.span()), "ABCR" + std::string(22, ' '));

  letters.assign(bytesOf(std::string(26, '*')));
  count = 2;
  m.os.listDrives(letters, count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(textOf(letters.span()), "AB" + std::string(24, '*'));  // nothing past the capacity
}

TEST(OsServicesDrives, FreeSpaceOfMissingAndEmptyDrivesIsAStatusNotAPrompt) {
  Machine m;
  m.drives.mapNoMedium('A');
  struct Case {
    std::uint8_t letter;
    std::int32_t status;
  };
  // A drive without a medium gives 2 in either letter case; an unmapped letter and a character
  // that is no letter both give 1.
  for (const Case& c : {Case{'a', 2}, Case{'A', 2}, Case{'Q', 1}, Case{'1', 1}}) {
    SCOPED_TRACE(c.letter);
    // Status 1 on entry makes the call use the letter. The odd byte count shows that a failure
    // really stores 0.
    std::int32_t bytes = 12345, status = 1;
    m.os.getFreeSpace(c.letter, bytes, status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(bytes, 0);
  }
}

TEST_F(FloppyTest, FreeSpaceIsWhatMtoolsReportsForTheLetterOrTheCurrentDrive) {
  const fattools::ToolResult listing = fattools::mdir(image, "/");
  std::smatch match;
  // mdir groups the digits with blanks, as in "1 457 664", so the pattern accepts blanks and they
  // are removed before the conversion.
  ASSERT_TRUE(std::regex_search(listing.output, match, std::regex("([0-9 ]+) bytes free")));
  std::string digits = match[1];
  digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());

  std::int32_t bytes = 0, status = 1;
  machine.os.getFreeSpace('c', bytes, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(bytes, std::stoi(digits));

  ASSERT_EQ(machine.files.setCurrentDrive('C'), platform::DosError::None);
  std::int32_t current = 0, flag = 0;
  // Q is not mapped, so getting the figure for C proves that the current drive was used.
  machine.os.getFreeSpace('Q', current, flag);  // flag 0: the letter is not looked at
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(current, bytes);
}

TEST_F(FloppyTest, FindFilesAppliesTheAttributeFilterAndNeverListsDotEntries) {
  struct Case {
    std::string pattern;
    std::int32_t filter;
    std::vector<std::string> names;
  };
  const std::string blank(12, ' ');
  // Filter bits add up: 0x40 selects files, even hidden or read-only ones, and 0x10 directories,
  // so 0x50 lists both INNER and F.TXT. 0x08 picks the volume label, 0x02 hidden and 0x01
  // read-only entries. Names are padded to 12 characters, and no match gives a count of 0.
  const std::vector<Case> cases = {
      {"C:\\*.*", 0x40, {"A.TXT       ", "H.SYS       ", "R.DOC       "}},
      {"C:\\*.*", 0x10, {"SUB         "}},
      {"C:\\SUB\\*.*", 0x10, {"INNER       "}},
      {"C:\\SUB\\*.*", 0x50, {"INNER       ", "F.TXT       "}},
      {"C:\\*.*", 0x08, {"LABEL       "}},
      {"C:\\*.*", 0x02, {"H.SYS       "}},
      {"C:\\*.*", 0x01, {"R.DOC       "}},
      {"C:\\*.TXT", 0x7F, {"A.TXT       "}},
      {"C:\\NONE.*", 0x7F, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " " + std::to_string(c.filter));
    std::int32_t count = 8;
    std::vector<std::string> found = find(c.pattern, c.filter, count);
    // Must be an ASSERT, because the next statement uses count to slice the array.
    ASSERT_EQ(count, static_cast<std::int32_t>(c.names.size()));
    std::vector<std::string> stored(found.begin(), found.begin() + count);
    // Both sides are sorted, so the test does not depend on the order of directory entries.
    std::sort(stored.begin(), stored.end());
    std::vector<std::string> expected = c.names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored, expected);
    for (std::size_t i = c.names.size(); i < found.size(); ++i) EXPECT_EQ(found[i], blank);
  }
}

TEST_F(FloppyTest, FindFilesStopsAtTheCapacityAndTakesZeroAsOne) {
  // Three files match and the array has three slots, so a count of 1 comes from the stated
  // capacity alone.
  for (std::int32_t capacity : {0, -3, 1}) {
    SCOPED_TRACE(capacity);
    std::int32_t count = capacity;
    std::vector<std::string> found = find("C:\\*.*", 0x40, count, 3);
    EXPECT_EQ(count, 1);
    EXPECT_NE(found[0], std::string(12, ' '));
    EXPECT_EQ(found[1], std::string(12, ' '));
  }
  std::int32_t count = 2;
  find("C:\\*.*", 0x40, count, 3);
  EXPECT_EQ(count, 2);
}

TEST(OsServicesFiles, FindFilesOnADriveThatCannotBeReadGivesMinusOne) {
  Machine m;
  m.drives.mapNoMedium('A');
  std::vector<FileName> names(2);
  std::int32_t count = 2;
  m.os.findFiles(bytesOf(std::string("A:\\*.*") + '\0'), 0x7F, count, names);
  // -1 separates an unreadable drive from a readable one with no match, which gives 0.
  EXPECT_EQ(count, -1);
  EXPECT_EQ(textOf(names[0].span()), std::string(12, ' '));
}

TEST(OsServicesFiles, FileInfoUnpacksTheDirectoryEntrysDateAndTime) {
  if (!fattools::available("mkfs.fat") || !fattools::available("mcopy")) GTEST_SKIP();
  fattools::TempDir dir;
  const auto image = dir / "a.img";
  ASSERT_TRUE(fattools::mkfs(image, 1440).ok());
  ASSERT_TRUE(fattools::putFile(image, "/BACKUP.FAT", std::string(1234, 'x')).ok());
  ASSERT_TRUE(fattools::mattrib(image, "/BACKUP.FAT", {"+r", "+a"}).ok());
  // The root directory of a 1440 KB floppy starts at sector 19; the file is its first entry.
  auto bytes = fattools::readFile(image);
  const std::size_t entry = 19 * 512;
  // Confirms that the offset, 19 * 512 = 9728, really holds the file's entry before its bytes are
  // overwritten. The name is stored as 8 + 3 characters without a dot.
  ASSERT_EQ(textOf(std::span(bytes).subspan(entry, 11)), "BACKUP  FAT");
  // Both words are little-endian. 5A35h splits into 11 hours, 17 minutes and 21 two-second units,
  // giving 111742; 14CFh into year 10 after 1980, month 6 and day 15, giving 19900615.
  bytes[entry + 22] = 0x35, bytes[entry + 23] = 0x5A;  // time 5A35h
  bytes[entry + 24] = 0xCF, bytes[entry + 25] = 0x14;  // date 14CFh
  fattools::writeFile(image, bytes);

  Machine m;
  m.mapImage('A', image);
  FileName name;
  textscreen::AttributeLetters attributes;
  std::int32_t date = 0, time = 0, size = 0;
  // No file matches this pattern, so name and attributes come back blank and the date 0.
  m.os.getFileInfo(bytesOf(std::string("A:\\TRAMBIN?.FAT") + '\0'), name, attributes, date, time, size);
  EXPECT_EQ(textOf(name.span()), std::string(12, ' '));
  EXPECT_EQ(textOf(attributes.span()), "      ");
  EXPECT_EQ(date, 0);

  m.os.getFileInfo(bytesOf(std::string("A:\\*.FAT") + '\0'), name, attributes, date, time, size);
  EXPECT_EQ(textOf(name.span()), "BACKUP.FAT  ");
  // Each attribute has a fixed place, with a dash where it is not set: archive comes first,
  // read-only last.
  EXPECT_EQ(textOf(attributes.span()), "A----R");
  EXPECT_EQ(date, 19900615);
  EXPECT_EQ(time, 111742);
  EXPECT_EQ(size, 1234);
}

TEST_F(FloppyTest, CurrentDriveAndDirectory) {
  ASSERT_EQ(machine.files.setCurrentDrive('C'), platform::DosError::None);
  std::uint8_t letter = 0;
  machine.os.getCurrentDrive(letter);
  EXPECT_EQ(letter, 'C');

  platform::FixedText<64> path;
  std::int32_t status = -1;
  machine.os.getCurrentDirectory(path, status);
  EXPECT_EQ(status, 0);
  // The root is an empty string; deeper paths carry neither the drive nor a leading backslash.
  EXPECT_EQ(path[0], 0);

  ASSERT_EQ(machine.files.changeDirectory("C:\\SUB\\INNER"), platform::DosError::None);
  machine.os.getCurrentDirectory(path, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(textOf(path.span().first(10)), std::string("SUB\\INNER") + '\0');
}

TEST(OsServicesSound, ToneTurnsSecondsIntoRoundedClockTicks) {
  struct Case {
    std::int32_t frequency;
    float seconds;
    platform::ToneRecord sounded;
  };
  // The PC timer ticks 1193180 / 65536, about 18.2 times a second, so 0.3 s is 5.46 ticks and
  // rounds to 5. A duration of zero still records a tone.
  const std::vector<Case> cases = {
      {880, 0.3f, {880, 5}},   // 5.46 ticks
      {3333, 0.1f, {3333, 2}}, // 1.82 ticks
      {2, 0.5f, {5, 9}},       // below 5 Hz taken as 5; 9.10 ticks
      {600, 0.0f, {600, 0}},
  };
  for (const Case& c : cases) {
    Machine m;
    m.os.tone(c.frequency, c.seconds);
    ASSERT_EQ(m.tone.tones().size(), 1u);
    EXPECT_EQ(m.tone.tones()[0], c.sounded);
    EXPECT_EQ(m.clock.totalWaited(), c.sounded.ticks);
  }
  // The error tone is the timer divisor 1355.
  EXPECT_EQ(1193180 / 880, 1355);
}

TEST(OsServicesSound, SoundTicksPlaysTheDivisorOrWaitsSilently) {
  Machine m;
  m.os.soundTicks(1355, 5, 0);
  m.os.soundTicks(0, 1, 7);     // 0 counts 65,536: the lowest tone the timer makes
  m.os.soundTicks(1355, 3, 1);  // mode 1: silence
  // The frequency is 1193180 divided by the divisor, fraction dropped: 1355 gives 880 and 65,536
  // gives 18. The silent call leaves no record, but its 3 ticks count towards the 9 waited.
  EXPECT_EQ(m.tone.tones(), (std::vector<platform::ToneRecord>{{880, 5}, {18, 1}}));
  EXPECT_EQ(m.clock.totalWaited(), 9);
}

TEST(OsServicesCommandLine, CommandArgumentsSplitAtBlanksCommasAndSlashes) {
  struct Case {
    std::vector<std::string> words;  // as the shell hands them over
    std::int32_t capacity;
    std::vector<std::string> arguments;  // 4 characters each
  };
  // The words are joined with blanks and then split. In "a /b" the blank ends the first argument
  // and the slash ends an empty one. Leading blanks are skipped, but a leading slash or a closing
  // comma yields an empty argument. Unlike findFiles, a capacity of 0 stays 0.
  const std::vector<Case> cases = {
      {{"a,,b"}, 5, {"a   ", "    ", "b   "}},
      {{"a", "/b"}, 5, {"a   ", "    ", "b   "}},
      {{"", "", "x"}, 5, {"x   "}},  // the tail "  x"
      {{"A", "C"}, 1, {"A   "}},
      {{"C,D"}, 1, {"C   "}},
      {{"/C"}, 1, {"    "}},
      {{"abcdefgh"}, 5, {"abcd"}},
      {{"ac", "d,"}, 5, {"ac  ", "d   ", "    "}},
      {{}, 5, {}},
      {{" ", " "}, 5, {}},
      {{"a"}, 0, {}},
  };
  for (const Case& c : cases) {
    std::string traced;
    for (const auto& w : c.words) traced += "[" + w + "]";
    SCOPED_TRACE(traced);
    Machine m(c.words);
    std::array<platform::FixedText<4>, 5> arguments;
    std::int32_t count = c.capacity;
    m.os.getCommandArgument(textscreen::TextArray::of(arguments), count);
    // Must be an ASSERT, since count bounds the loop that indexes both arrays.
    ASSERT_EQ(count, static_cast<std::int32_t>(c.arguments.size()));
    for (std::int32_t i = 0; i < count; ++i) EXPECT_EQ(textOf(arguments[i].span()), c.arguments[i]);
  }
}

TEST(OsServicesCommandLine, CommandTailLosesItsBlankAndStopsAt127Characters) {
  {
    Machine m({"--", "AC"});
    platform::FixedText<127> tail;
    std::int32_t length = -1;
    m.os.getCommandTail(tail, length);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(textOf(tail.span().first(6)), "-- AC ");
  }
  {
    Machine m;
    platform::FixedText<127> tail;
    std::int32_t length = -1;
    m.os.getCommandTail(tail, length);
    EXPECT_EQ(length, 0);
  }
  {
    Machine m({std::string(100, 'x'), std::string(100, 'y'), "Größe"});
    platform::FixedText<127> tail;
    std::int32_t length = 0;
    m.os.getCommandTail(tail, length);
    // The 126 are 100 x, a blank and 25 y; the rest of the second word and the whole third are cut
    // off. Index 100 is the blank, so the y run starts at 101.
    EXPECT_EQ(length, 126);  // 127 with the separating blank
    EXPECT_EQ(tail[101], 'y');
  }
  {
    Machine m({"Größe"});  // UTF-8 words become CP437
    platform::FixedText<127> tail;
    std::int32_t length = 0;
    m.os.getCommandTail(tail, length);
    EXPECT_EQ(length, 5);
    // ö and ß take one byte each in CP437, hence 5 bytes and not the 7 of UTF-8. The literal is
    // split because the e would otherwise be read as part of the hex escape.
    EXPECT_EQ(textOf(tail.span().first(5)), "Gr\x94\xE1" "e");
  }
}

TEST(OsServicesMachine, EquipmentWordFromTheDisketteDrivesAndTheVideoMode) {
  fattools::TempDir dir;
  struct Case {
    std::string diskettes;
    bool mono;
    std::int32_t word;
  };
  // Bit 0 means diskette drives exist, 0x40 stands for a second one, and the video bits are 0x20
  // for colour or 0x30 for mono. B alone gives 0x61, the same as A and B together. The host folder
  // on C adds nothing.
  const std::vector<Case> cases = {
      {"", false, 0x20}, {"A", false, 0x21}, {"AB", false, 0x61},
      {"B", false, 0x61}, {"A", true, 0x31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diskettes + (c.mono ? " mono" : " colour"));
    Machine m({}, c.mono ? platform::VideoConfig::monochrome() : platform::VideoConfig::colour());
    m.drives.mapHostFolder('C', dir.path());
    for (char letter : c.diskettes) m.drives.mapNoMedium(letter);
    std::int32_t service = 0x11, ax = 0, bx = 7, cx = 7, dx = 7, bp = 7, si = 7, di = 7, ds = 7,
                 es = 7, carry = 1;
    m.os.callInterrupt(service, ax, bx, cx, dx, bp, si, di, ds, es, carry);
    EXPECT_EQ(service, 0x11);
    EXPECT_EQ(ax, c.word);
    EXPECT_EQ(carry, 0);
    // The eight other registers went in as 7, so a sum of 56 shows they came back untouched.
    EXPECT_EQ(bx + cx + dx + bp + si + di + ds + es, 8 * 7);
  }
}

TEST(OsServicesMachine, OtherInterruptsDoNothingAndUnknownOnesAreRefused) {
  Machine m;
  // These keep their service number and set carry. With 0x21, AX 4C01h would be the DOS call to
  // end the program, so the empty exit list at the end shows it was not carried out.
  for (std::int32_t listed : {0x10, 0x13, 0x21, 0x25, 0x26, 0x2F, 0x67}) {
    std::int32_t service = listed, ax = 0x4C01, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0,
                 ds = 0, es = 0, carry = 0;
    m.os.callInterrupt(service, ax, bx, cx, dx, bp, si, di, ds, es, carry);
    EXPECT_EQ(service, listed);
    EXPECT_EQ(ax, 0x4C01);
    EXPECT_EQ(carry, 1);
  }
  // An unknown number is answered by setting service to 0. 0x111 shows that the whole value
  // counts, as its low byte alone would be the equipment call 0x11.
  for (std::int32_t unknown : {0x00, 0x12, 0x20, 0x111}) {
    std::int32_t service = unknown, ax = 1, r = 0, carry = 5;
    m.os.callInterrupt(service, ax, r, r, r, r, r, r, r, r, carry);
    EXPECT_EQ(service, 0);
    EXPECT_EQ(ax, 1);
  }
  EXPECT_TRUE(m.exits.empty());
}

TEST(OsServicesProgram, ExitProgramPassesTheLowByte) {
  Machine m;
  // 0x1201 has the low byte 0x01, so the status is 1.
  m.os.exitProgram(0x1201);
  m.os.exitProgram(0);
  EXPECT_EQ(m.exits, (std::vector<int>{1, 0}));
}

TEST(OsServicesProgram, RunCommandHandsTheTrimmedLineToTheInterpreterAndShowsItsAnswer) {
  Machine m;
  m.video.setCursor(1, 1);
  // The command is 12 characters and 68 blanks, a full 80-character field. Q is not mapped, hence
  // the answer about an invalid drive.
  const std::vector<std::uint8_t> command = bytesOf("CHKDSK Q: /f" + std::string(68, ' '));
  m.os.runCommand(command);
  EXPECT_EQ(platform::cp437ToUtf8(bytesOf(m.screenRow(1))), "Ungültige Laufwerksangabe");
  // Only the first 80 characters count: here they end in the middle of a word.
  m.os.runCommand(bytesOf("DIR " + std::string(76, 'x') + "CHKDSK"));
  // The answer quotes 50 characters of the command: DIR, a blank and 46 x. With the 26 before them
  // that makes 76 columns, so it fits one row and the cursor ends on row 3.
  EXPECT_EQ(platform::cp437ToUtf8(bytesOf(m.screenRow(2))),
            "Befehl nicht unterstützt: DIR " + std::string(46, 'x'));
  EXPECT_EQ(m.video.cursorRow(), 3);
}

}  // namespace
