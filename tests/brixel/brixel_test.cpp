// BRIXEL run as the real binary on mkfs.fat images, and headless for what the binary hides
// (the tones and the exit call).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "brixel/brixel.h"
#include "terminal/clock.h"
#include "system/command_interpreter.h"
#include "system/process.h"
#include "terminal/teletype.h"
#include "terminal/tone.h"
#include "terminal/video_memory.h"
#include "tests/support/deleted_data_volumes.h"
#include "tests/support/disk_rig.h"
#include "tests/support/fat_tools.h"
#include "tests/support/trambin_session.h"
#include "tests/support/volume_builder.h"

// POSIX leaves the declaration of environ to the program. runBinary() copies the list from it, so
// setenv() calls in a test reach the child.
extern char** environ;

namespace {

const std::string binary = std::string(FATRESCUE_BINARY_DIR) + "/brixel/brixel";

struct BinaryRun {
  // Stays -1 when the program could not be started or was ended by a signal, which matches no
  // status expected in these tests.
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the binary with an argument vector in folder, standard output and error kept apart.
BinaryRun runBinary(const std::filesystem::path& folder, const std::vector<std::string>& args,
              const std::string& dosDrives = "") {
  BinaryRun r;
  auto outFile = folder / "stdout.txt", errFile = folder / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added: both output files are opened first, while a
  // relative folder would still resolve against the test's own directory, and only then does the
  // child change into it. Image names such as "a.img" are thus found without a path.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<std::string> envText;
  // A DOSDRIVES setting of the surrounding shell is dropped, so that only the drives of the test
  // are mapped. The prefix with its equals sign is 10 characters long.
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 10) != "DOSDRIVES=") envText.emplace_back(*e);
  if (!dosDrives.empty()) envText.push_back("DOSDRIVES=" + dosDrives);
  std::vector<char*> argv{const_cast<char*>(binary.c_str())}, envp;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Taken only now that envText is complete: growing the vector could move the strings and leave
  // these pointers dangling.
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int wstatus = 0;
    // The child must have ended before its output files are read below; otherwise the text could
    // be cut short.
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = slurp(outFile);
  r.err = slurp(errFile);
  return r;
}

const std::string title =
    "\nSichern der Dateibelegungstabellen  BRIXEL Version 2/93\nSchützt Ihre Dateien vor dem Verlust\n\n";
const std::string usage = "Aufruf:   BRIXEL <Laufwerke>\nBeispiel: BRIXEL ACD\n\n";

// The expected lines end in a newline, as the binary prints them. The headless tests receive lines
// without one and cut it off here or add it there before comparing.
std::string saved(char d) {
  return std::string("Dateibelegungstabelle des Laufwerks ") + d + ": in die Datei " + d + ":\\TRAMBIN" + d +
         ".FAT eingelesen!\n";
}
std::string failed(char d) {
  return std::string("Dateibelegungstabelle des Laufwerks ") + d + ": konnte nicht eingelesen werden!\n";
}

// d need not be a letter: the '1' in "C1Z" is reported in this way too.
std::string notSaved(char d) {
  return std::string("Laufwerk ") + d + ": ist nicht vorhanden und wurde nicht gesichert!\n";
}

// Each test starts with newly formatted images, since googletest makes a new fixture object and
// calls SetUp() again for every test. A backup written by one test does not show up in the next.
class BrixelBinary : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(binary)) GTEST_SKIP() << "brixel not built";
    // A missing tool skips the test, while a format that fails below counts as a failure.
    if (!fattools::available("mkfs.fat") || !fattools::available("mtype")) GTEST_SKIP();
    for (const char* name : {"a.img", "c.img", "d.img"})
      ASSERT_TRUE(fattools::mkfs(dir / name, std::string(name) == "a.img" ? 1440 : 8192).ok());
  }
  // A, C and D are images; B is not mapped (one diskette drive).
  std::vector<std::string> drives(std::vector<std::string> words) {
    std::vector<std::string> args = {"--drive", "A=a.img", "--drive", "C=c.img", "--drive", "D=d.img"};
    args.insert(args.end(), words.begin(), words.end());
    return args;
  }
  bool hasBackup(const char* image, char d) {
    return fattools::mdir(dir / image, std::string("/TRAMBIN") + d + ".FAT").ok();
  }
  fattools::TempDir dir;
};

TEST_F(BrixelBinary, CommandLinesAndTheirLines) {
  struct Case {
    std::vector<std::string> words;
    std::string lines;  // after the title block
    int status;
  };
  // Only the first word counts: "A", "C" saves A alone, and in "C,D" nothing after the comma is
  // used. Drives that are not there are reported first, then the others are saved in the order
  // given, so "C1Z" prints 1 and Z before C. Status 1 means that some letter was not saved; 2
  // means that no save was tried, as with "B" alone.
  const Case cases[] = {
      {{"acd"}, saved('A') + saved('C') + saved('D') + "\n", 0},
      {{"A", "C"}, saved('A') + "\n", 0},
      {{"C,D"}, saved('C') + "\n", 0},
      {{"/C"}, "Fehlerhafte Laufwerksangaben!\n" + usage, 2},
      {{"CC"}, saved('C') + saved('C') + "\n", 0},
      {{"C1Z"}, notSaved('1') + notSaved('Z') + saved('C') + "\n", 1},
      {{"B"}, "Fehlerhafte Laufwerksangaben!\n" + usage, 2},
      {{"AB"}, notSaved('B') + saved('A') + "\n", 1},
      {{}, "Laufwerksangaben fehlen!\n" + usage, 2},
      {{"   "}, "Laufwerksangaben fehlen!\n" + usage, 2},
  };
  for (const Case& k : cases) {
    std::string shown;
    for (auto& w : k.words) shown += "[" + w + "]";
    SCOPED_TRACE(shown);
    BinaryRun r = runBinary(dir.path(), drives(k.words));
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.out, title + k.lines);
    EXPECT_EQ(r.err, "");
  }
}

// English from --lang en or from the language setting (the first of LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG that is set), German otherwise; --lang wins over the environment.
TEST_F(BrixelBinary, LinesInTheLanguageOfTheOptionOrTheEnvironment) {
  const std::string english =
      "\nSaving the file allocation tables  BRIXEL Version 2/93\nGuards your files against loss\n\n"
      "File allocation table of drive C: saved into the file C:\\TRAMBINC.FAT!\n"
      "File allocation table of drive E: could not be read!\n\n";
  const std::string german = title + saved('C') + failed('E') + "\n";
  const char* lcAllBefore = std::getenv("LC_ALL");
  // Copied at once, because the pointer from getenv() may no longer be valid after setenv(). The
  // pointer itself is used later only to tell set from unset.
  const std::string lcAllKept = lcAllBefore ? lcAllBefore : "";
  struct Case {
    const char* language;  // LANGUAGE, or nullptr for none
    const char* lcAll;
    std::vector<std::string> options;
    std::string out;
  };
  // In "en_GB:de" the first entry decides, so English wins. In the last row the empty LANGUAGE is
  // passed over, LC_ALL asks for French, and the output falls back to German. C and POSIX give
  // German too.
  const Case cases[] = {
      {"de", nullptr, {"--lang", "en"}, english},
      {"en_GB:de", nullptr, {}, english},
      {nullptr, "en_US.UTF-8", {}, english},   // a locale that need not be installed
      {nullptr, "C", {"--lang", "en"}, english},
      {"en", nullptr, {"--lang", "de"}, german},
      {nullptr, "C", {}, german},
      {nullptr, "POSIX", {}, german},
      {"", "fr_FR.UTF-8", {}, german},  // an empty LANGUAGE counts as unset
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.language ? k.language : "-") + " " + (k.lcAll ? k.lcAll : "-"));
    k.language ? ::setenv("LANGUAGE", k.language, 1) : ::unsetenv("LANGUAGE");
    k.lcAll ? ::setenv("LC_ALL", k.lcAll, 1) : ::unsetenv("LC_ALL");
    std::vector<std::string> args = k.options;
    // E= names no image, so each run has one saved and one failed line and ends with status 1 in
    // either language.
    for (const char* word : {"--drive", "C=c.img", "--drive", "E=", "CE"}) args.push_back(word);
    const BinaryRun r = runBinary(dir.path(), args);
    EXPECT_EQ(r.out, k.out);
    EXPECT_EQ(r.status, 1);
  }
  ::setenv("LANGUAGE", "de", 1);
  lcAllBefore ? ::setenv("LC_ALL", lcAllKept.c_str(), 1) : ::unsetenv("LC_ALL");
}

TEST_F(BrixelBinary, TheBackupFileHoldsTheFatAsItWasAndTheVolumeStaysClean) {
  ASSERT_TRUE(fattools::putFile(dir / "c.img", "/TEXT.TXT", std::string(5000, 't')).ok());
  // Read before the save, since storing the backup file itself takes clusters and changes the
  // table. The file has to match this earlier state.
  const auto fat = diskrig::fatCopy(fattools::readFile(dir / "c.img"), 0);
  // Here the drive comes from DOSDRIVES instead of --drive. Without a letter the program ends with
  // 2 although a drive is mapped.
  BinaryRun r = runBinary(dir.path(), {}, "C=c.img");
  EXPECT_EQ(r.status, 2) << "no letters";
  r = runBinary(dir.path(), {"c"}, "C=c.img");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto file = fattools::mtype(dir / "c.img", "/TRAMBINC.FAT");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(std::vector<std::uint8_t>(file.output.begin(), file.output.end()), fat);
  EXPECT_TRUE(fattools::fsckCheck(dir / "c.img").ok());
  EXPECT_FALSE(hasBackup("a.img", 'A'));
}

// The backup file takes clusters that no deleted entry claims, low or high on the volume, on
// FAT12 and FAT32: the deleted files come back byte-exact after the save, and the volume is clean.
TEST_F(BrixelBinary, TheSaveLeavesRestorableFilesRestorable) {
  const auto image = dir / "a.img";
  for (const auto make : {deleteddata::roomyFloppy, deleteddata::topFloppy, deleteddata::topFat32Card}) {
    const auto files = make(image);
    SCOPED_TRACE(files[0].path);
    BinaryRun r = runBinary(dir.path(), {"a"}, "A=a.img");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The exact match also shows that no count of damaged deleted files was added to the line.
    EXPECT_EQ(r.out, title + saved('A') + "\n");
    {
      // The session lives only in this block, so it is destroyed before mtype reads the image.
      trambintest::SessionOptions options;
      options.drives = {trambintest::drive('A', image)};
      trambintest::Session s(options);
      std::vector<platform::BiosKey> keys;
      // Deleting a file on a FAT volume overwrites the first character of its name, so the session
      // is given that letter for each file. It is path[1] because path[0] is the slash.
      for (const auto& f : files) keys.push_back(trambintest::letter(f.path[1]));
      s.run(keys);
    }
    for (const auto& f : files) EXPECT_EQ(fattools::mtype(image, f.path).output, f.content) << f.path;
    EXPECT_TRUE(fattools::fsckCheck(image).ok());
  }
}

// Only deleted files' clusters are free: the save takes them from the top down and the drive's
// line says how many deleted files lose data; the file still holds the table as it was.
TEST_F(BrixelBinary, ALineSaysHowManyDeletedFilesLoseDataWhenOnlyTheirClustersAreFree) {
  const auto image = dir / "a.img";
  deleteddata::fullFloppy(image, 10);
  const auto table = diskrig::fatCopy(fattools::readFile(image), 0);
  BinaryRun r = runBinary(dir.path(), {"a"}, "A=a.img");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string line = saved('A');
  // The count goes before the closing newline, on the same line as the success message. Losing
  // deleted data leaves the status at 0.
  line.insert(line.size() - 1, " 9 gelöschte Dateien verlieren dabei Daten!");
  EXPECT_EQ(r.out, title + line + "\n");
  auto file = fattools::mtype(image, "/TRAMBINA.FAT");
  EXPECT_EQ(std::vector<std::uint8_t>(file.output.begin(), file.output.end()), table);
  EXPECT_TRUE(fattools::fsckCheck(image).ok());
}

TEST_F(BrixelBinary, TheCountOfDeletedFilesThatLoseDataInEnglish) {
  deleteddata::fullFloppy(dir / "a.img", 10);
  BinaryRun r = runBinary(dir.path(), {"--lang", "en", "a"}, "A=a.img");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("File allocation table of drive A: saved into the file A:\\TRAMBINA.FAT! "
                       "9 deleted files lose data in doing so!\n"),
            std::string::npos)
      << r.out;
}

TEST_F(BrixelBinary, OneFailingDriveDoesNotStopTheOthers) {
  std::ofstream(dir / "junk.img") << std::string(64 * 1024, '\0');  // no boot sector
  // A has no image and D holds only zeroes, so the good drive stands between two failures: C's
  // line shows that the run went on after A, and D's line that it went on after C.
  BinaryRun r = runBinary(dir.path(), {"--drive", "A=", "--drive", "C=c.img", "--drive", "D=junk.img", "ACD"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, title + failed('A') + saved('C') + failed('D') + "\n");
  EXPECT_TRUE(hasBackup("c.img", 'C'));
}

TEST_F(BrixelBinary, ReadOnlyDriveFailsAndIsLeftAlone) {
  const auto before = fattools::readFile(dir / "c.img");
  BinaryRun r = runBinary(dir.path(), {"--drive", "C=c.img,ro", "C"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, title + failed('C') + "\n");
  // The whole image is compared, so even a changed directory entry or table byte would show.
  EXPECT_EQ(fattools::readFile(dir / "c.img"), before);
}

TEST_F(BrixelBinary, HostOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* outHas;  // nullptr: no output
    bool oneErrorLine;
  };
  // Errors in the options give status 2 and a message on standard error, with nothing on standard
  // output, not even the title. The text in outHas need only occur somewhere in the output.
  const Case cases[] = {
      {{"--help"}, 0, "--drive L=PATH", false},
      {{"--version"}, 0, "brixel", false},
      {{"--bogus", "A"}, 2, nullptr, true},
      {{"--drive", "A=missing.img", "A"}, 2, nullptr, true},
      {{"--drive", "A=a.img,partition=9", "A"}, 2, nullptr, true},
      {{"--drive"}, 2, nullptr, true},
      {{"--drive", "A=a.img", "--current", "Z:\\", "A"}, 2, nullptr, true},  // Z: not mapped
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0] + (k.args.size() > 1 ? " " + k.args[1] : ""));
    BinaryRun r = runBinary(dir.path(), k.args);
    EXPECT_EQ(r.status, k.status);
    if (k.outHas) {
      EXPECT_NE(r.out.find(k.outHas), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
    }
    if (k.oneErrorLine) {
      ASSERT_FALSE(r.err.empty());
      // The first newline is also the last character, so the message is exactly one line.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
  // Some of the failing command lines above name the good image a.img; none of them may have got
  // as far as writing to it.
  EXPECT_FALSE(hasBackup("a.img", 'A'));
  const BinaryRun r = runBinary(dir.path(), {"--drive", "A=a.img", "--current", "Z:\\", "A"});
  EXPECT_NE(r.err.find("drive Z: is not mapped"), std::string::npos) << r.err;
}

// With all 26 letters mapped, the last of them is a drive like any other.
TEST_F(BrixelBinary, EveryLetterToZIsADrive) {
  std::vector<std::string> args;
  // A to Y are mapped without an image. They are not named on the command line, so they do not
  // count as failures and the status is 0.
  for (char d = 'A'; d < 'Z'; ++d) args.insert(args.end(), {"--drive", std::string(1, d) + "="});
  args.insert(args.end(), {"--drive", "Z=c.img", "Z"});
  const BinaryRun r = runBinary(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, title + saved('Z') + "\n");
  EXPECT_TRUE(hasBackup("c.img", 'Z'));
}

// ---- headless: the tones and the exit ----

struct Headless {
  // The lambda holds this to note the exit codes, so a Headless has to stay where it was built.
  explicit Headless(std::vector<std::string> words) : process(words, [this](int s) { exits.push_back(s); }) {}
  // The order of the members matters: tone takes the address of clock, console is built on video,
  // and the callback of process fills exits. Each is declared after what it uses and is therefore
  // destroyed before it.
  platform::VirtualClock clock;
  platform::RecordingTone tone{&clock};
  platform::VideoMemory video;
  platform::VideoConsole console{video};
  std::vector<int> exits;
  platform::Process process;
};

TEST(BrixelHeadless, TonesAndExitCalls) {
  if (!fattools::available("mkfs.fat")) GTEST_SKIP();
  struct Case {
    std::vector<std::string> words;
    std::size_t tones;
    std::vector<int> exits;
    std::int32_t status;
  };
  // A run with a failure sounds one tone and makes one exit call with its status; a run without
  // one does neither and just returns 0. "Q" alone leaves nothing to save and gives 2, while "CQ"
  // still has C to save and gives 1.
  const Case cases[] = {
      {{"C"}, 0, {}, 0},
      {{"CE"}, 1, {1}, 1},  // E: no medium
      {{}, 1, {2}, 2},
      {{"Q"}, 1, {2}, 2},
      {{"CQ"}, 1, {1}, 1},  // Q: named, not saved
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.words.empty() ? "" : k.words[0]);
    diskrig::DiskRig rig('C');
    ASSERT_TRUE(rig.format(1440).ok());
    rig.load();
    rig.drives->mapNoMedium('E');
    Headless h(k.words);
    platform::CommandInterpreter commands(*rig.drives, [](auto) {}, [] { return platform::ConsoleInput::end(); });
    textscreen::OsServices os({*rig.drives, *rig.files, h.clock, h.tone, h.video, h.console, commands, h.process});
    std::vector<std::string> lines;
    brixel::Brixel program(os, *rig.disk, [&](std::span<const std::uint8_t> l) {
      lines.push_back(platform::cp437ToUtf8(l));
    });
    EXPECT_EQ(program.run(), k.status);
    EXPECT_EQ(h.tone.tones().size(), k.tones);
    // 880 Hz is also the one frequency for which RealTone falls back to the bell.
    for (auto& t : h.tone.tones()) EXPECT_EQ(t, (platform::ToneRecord{880, 5}));
    EXPECT_EQ(h.exits, k.exits);
    // The drive has to be closed at the end of each case, after a failure as well as after a save.
    EXPECT_EQ(rig.disk->state(), disk::DriveState::Closed);
  }
}

// A FAT32 drive whose FAT is larger than the 64 MB held: its line says why, and the other drive
// is saved.
TEST(BrixelHeadless, ADriveWithATableTooLargeToHoldSaysSo) {
  if (!fattools::available("mkfs.fat")) GTEST_SKIP();
  diskrig::DiskRig rig('C');
  ASSERT_TRUE(rig.format(1440).ok());
  rig.load();
  volumebuilder::VolumeBuilder v(volumebuilder::Layout::fat32(70000));
  // Offset 36 of a FAT32 boot sector holds the sectors per FAT. At 512 bytes a sector, 0x20000
  // sectors are exactly 64 MB, and one more puts the table just above what is held.
  v.put32(36, 0x20001);                          // sectors per FAT: 64 MB and a sector
  // Offset 32 is the total sector count: the data sectors, two FATs of 0x20001 sectors and 32
  // reserved sectors. At four bytes an entry, 0x1000000 clusters alone fill 0x20000 FAT sectors.
  v.put32(32, 0x1000000u + 2 * 0x20001u + 32);  // and clusters enough to need them
  platform::MemoryDevice big(v.bytes());
  rig.drives->mapVolume('D', big);
  Headless h({"DC"});
  platform::CommandInterpreter commands(*rig.drives, [](auto) {}, [] { return platform::ConsoleInput::end(); });
  textscreen::OsServices os({*rig.drives, *rig.files, h.clock, h.tone, h.video, h.console, commands, h.process});
  std::vector<std::string> lines;
  brixel::Brixel program(os, *rig.disk, [&](std::span<const std::uint8_t> l) {
    lines.push_back(platform::cp437ToUtf8(l) + "\n");
  });
  EXPECT_EQ(program.run(), 1);
  // The checks below index from the end, which needs at least three entries.
  ASSERT_GE(lines.size(), 3u);
  // The newline of failed('D') is cut off so that the reason can follow on the same line. D stands
  // before C because the lines follow the order of the letters in "DC".
  EXPECT_EQ(lines.end()[-3], failed('D').substr(0, failed('D').size() - 1) + " Die Tabelle ist größer als 64 MB!\n");
  EXPECT_EQ(lines.end()[-2], saved('C'));
}

// A save that takes more than a second (here each transfer of the drive takes a clock tick)
// shows its progress in place, rising to 100 % and taken away before the drive's line; a quick
// one shows none. The lines are the same either way.
TEST(BrixelHeadless, ASlowSaveShowsItsProgressUntilItsLine) {
  if (!fattools::available("mkfs.fat")) GTEST_SKIP();
  struct Case {
    const char* what;
    std::uint32_t sizeKb;
    std::vector<std::string> options;
    std::int64_t ticksPerTransfer;
    bool progress;
  };
  // With 0 ticks a transfer, the transfers take no time on the virtual clock. With 1 tick, those
  // of the larger FAT32 volume add up to more than the second after which progress appears.
  const Case cases[] = {{"quick floppy", 1440, {"-F", "12"}, 0, false},
                        {"slow FAT32 card", 66000, {"-F", "32"}, 1, true}};
  const std::string savedC = saved('C').substr(0, saved('C').size() - 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    diskrig::DiskRig rig('C');
    ASSERT_TRUE(rig.format(c.sizeKb, c.options).ok());
    rig.load();
    Headless h({"C"});
    // Time passes by the transfer and not by the real clock, so slow and quick come out the same
    // on any machine.
    rig.device->setTransferHook([&](platform::TransferKind, std::uint64_t, std::size_t) {
      h.clock.advance(c.ticksPerTransfer);
      return std::numeric_limits<std::size_t>::max();
    });
    platform::CommandInterpreter commands(*rig.drives, [](auto) {}, [] { return platform::ConsoleInput::end(); });
    textscreen::OsServices os({*rig.drives, *rig.files, h.clock, h.tone, h.video, h.console, commands, h.process});
    // One log of both: "line: ..." and "shown: ..." (an empty text removes what was shown).
    std::vector<std::string> log;
    brixel::Brixel program(os, *rig.disk, [&](std::span<const std::uint8_t> l) {
      log.push_back("line: " + platform::cp437ToUtf8(l));
    });
    // Both callbacks append to the same log, so the order between progress and lines can be
    // checked afterwards.
    program.showProgressOn([&](std::span<const std::uint8_t> t) {
      log.push_back("shown: " + platform::cp437ToUtf8(t));
    });
    ASSERT_EQ(program.run(), 0);
    const auto savedAt = std::find(log.begin(), log.end(), "line: " + savedC);
    ASSERT_NE(savedAt, log.end());
    // Cut off before C's line, so that shown.back() is the last thing that happened before it.
    const std::vector<std::string> shown(log.begin(), savedAt);
    const auto firstShown =
        std::find_if(shown.begin(), shown.end(), [](const std::string& e) { return e.rfind("shown: ", 0) == 0; });
    if (!c.progress) {
      EXPECT_EQ(firstShown, shown.end());
      continue;
    }
    // At least two percentages and the empty text that removes them.
    ASSERT_GE(shown.end() - firstShown, 3);
    EXPECT_EQ(shown.back(), "shown: ") << "the progress is taken away before the line";
    EXPECT_EQ(shown.end()[-2], "shown: Dateibelegungstabelle des Laufwerks C: 100 % gesichert ...");
    int last = -1;
    // The last entry is left out because it is the empty text. From the first progress entry up to
    // there, everything must be progress, so a line printed in between fails the prefix check.
    for (auto e = firstShown; e + 1 < shown.end(); ++e) {
      ASSERT_EQ(e->rfind("shown: Dateibelegungstabelle des Laufwerks C: ", 0), 0u) << *e;
      // "shown: " has 7 characters and the German text up to the number 39, so the digits start at
      // 46. stoi stops at the blank before the percent sign.
      const int percent = std::stoi(e->substr(46));
      // Strictly greater, so showing the same percentage twice fails. Starting from -1 lets the
      // first one be 0.
      EXPECT_GT(percent, last) << *e;
      last = percent;
    }
  }
}

}  // namespace
