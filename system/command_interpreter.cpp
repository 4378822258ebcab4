#include "system/command_interpreter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "system/checker_answers.h"
#include "platform/cp437.h"
#include "storage/transaction.h"

namespace platform {

namespace {

constexpr const char* checkerName = "fsck.fat";
constexpr std::size_t copyChunk = 1 << 20;
// Granularity of the write-back: blocks the checker left alone are not rewritten.
constexpr std::size_t compareBlock = 4096;

bool isBlank(std::uint8_t c) { return c == ' ' || c == '\t'; }
std::uint8_t upper(std::uint8_t c) { return c >= 'a' && c <= 'z' ? c - 0x20 : c; }

// The copy's name, for the signal handler: it must go on every way out, also when a signal ends
// the program during the copy or the check.
char removeOnSignal[4096] = {};
struct sigaction previousActions[NSIG];
constexpr int endingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

extern "C" void removeCopyOnSignal(int sig) {
  if (removeOnSignal[0]) unlink(removeOnSignal);
  // The handler that was there (the terminal's restore) then takes the signal its way.
  sigaction(sig, &previousActions[sig], nullptr);
  raise(sig);
}

// "chkdsk-<pid>-XXXXXX": a copy whose program no longer runs is a leftover.
std::string copyPrefix(pid_t pid) { return "chkdsk-" + std::to_string(pid) + "-"; }

// The private copy of a volume: a file only this user can read, removed when done.
class TemporaryCopy {
 public:
  explicit TemporaryCopy(const std::filesystem::path& folder) {
    std::string pattern = (folder / (copyPrefix(getpid()) + "XXXXXX")).string();
    if (pattern.size() >= sizeof removeOnSignal) return;
    fd_ = mkstemp(pattern.data());
    if (fd_ < 0) return;
    path_ = pattern;
    std::copy(pattern.begin(), pattern.end(), removeOnSignal);
    removeOnSignal[pattern.size()] = 0;
    struct sigaction action {};
    action.sa_handler = removeCopyOnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : endingSignals) sigaction(sig, &action, &previousActions[sig]);
  }
  ~TemporaryCopy() {
    if (fd_ < 0) return;
    for (int sig : endingSignals) sigaction(sig, &previousActions[sig], nullptr);
    close(fd_);
    unlink(path_.c_str());
    removeOnSignal[0] = 0;
  }
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  bool write(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool read(std::uint64_t offset, std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = pread(fd_, bytes.data() + done, bytes.size() - done,
                              static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

bool copyVolume(BlockDevice& device, TemporaryCopy& copy) {
  std::vector<std::uint8_t> buffer(copyChunk);
  for (std::uint64_t at = 0; at < device.size(); at += copyChunk) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(copyChunk, device.size() - at));
    std::span<std::uint8_t> piece(buffer.data(), n);
    if (!device.read(at, piece) || !copy.write(at, piece)) return false;
  }
  return true;
}

// Writes back the blocks in which the copy differs from the device. False when a read or a
// write failed; written counts the bytes that reached the device.
bool writeBackChanges(BlockDevice& device, TemporaryCopy& copy, std::uint64_t& written) {
  std::vector<std::uint8_t> before(copyChunk), after(copyChunk);
  bool ok = true;
  for (std::uint64_t at = 0; at < device.size(); at += copyChunk) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(copyChunk, device.size() - at));
    if (!device.read(at, std::span(before.data(), n)) || !copy.read(at, std::span(after.data(), n)))
      return false;
    for (std::size_t block = 0; block < n; block += compareBlock) {
      const std::size_t length = std::min(compareBlock, n - block);
      if (std::equal(before.begin() + block, before.begin() + block + length,
                     after.begin() + block))
        continue;
      if (device.write(at + block, std::span(after.data() + block, length))) written += length;
      else ok = false;  // go on: the other repairs still belong on the disk
    }
  }
  return device.flush() && ok;
}

// The user's keys as answers to the checker's questions. A yes or no letter typed before the
// question is on screen waits for it: what it means depends on the question.
KeySource answering(const KeySource& keys, CheckerAnswers& answers) {
  return [&keys, &answers, waiting = std::optional<std::string>()]() mutable {
    if (!waiting) {
      ConsoleInput input = keys ? keys() : ConsoleInput::none();
      if (input.kind != ConsoleInput::Kind::Bytes || !answers.isAnswerLetter(input.bytes))
        return input;
      waiting = input.bytes;
    }
    if (!answers.asking()) return ConsoleInput::none();
    ConsoleInput input = ConsoleInput::of(answers.answer(*waiting));
    waiting.reset();
    return input;
  };
}

}  // namespace

CommandInterpreterOptions CommandInterpreterOptions::fromEnvironment() {
  CommandInterpreterOptions options;
  const char* path = std::getenv("PATH");
  options.searchPath = std::string(path ? path : "") + ":/usr/sbin:/sbin";
  const char* tmp = std::getenv("TMPDIR");
  options.temporaryFolder = tmp && *tmp ? tmp : "/tmp";
  return options;
}

CommandInterpreter::CommandInterpreter(Drives& drives, ConsoleSink console, KeySource keys,
                                       CommandInterpreterOptions options)
    : drives_(drives),
      console_(std::move(console)),
      keys_(std::move(keys)),
      options_(std::move(options)) {
  removeLeftoverCopies(options_.temporaryFolder);
}

void removeLeftoverCopies(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("chkdsk-")) continue;
    const std::size_t dash = name.find('-', 7);
    if (dash == std::string::npos || dash == 7 || name.size() != dash + 7) continue;
    const std::string digits = name.substr(7, dash - 7);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        digits.size() > 9)
      continue;
    const auto pid = static_cast<pid_t>(std::stol(digits));
    // Only the user's own plain files, of a program that no longer runs.
    struct stat st {};
    if (lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    if (pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
    unlink(entry.path().c_str());
  }
}

void CommandInterpreter::line(std::string_view utf8) {
  if (!console_) return;
  std::string text(utf8);
  text += "\r\n";
  console_(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

char CommandInterpreter::checkerDriveOf(std::span<const std::uint8_t> commandLine) {
  std::size_t i = 0, end = commandLine.size();
  while (end > 0 && (isBlank(commandLine[end - 1]) || commandLine[end - 1] == 0)) --end;
  while (i < end && isBlank(commandLine[i])) ++i;
  static constexpr char name[] = "CHKDSK";
  for (const char* p = name; *p; ++p, ++i)
    if (i >= end || upper(commandLine[i]) != static_cast<std::uint8_t>(*p)) return 0;
  if (i >= end || !isBlank(commandLine[i])) return 0;
  while (i < end && isBlank(commandLine[i])) ++i;
  if (i + 1 >= end) return 0;
  const std::uint8_t letter = upper(commandLine[i]);
  if (letter < 'A' || letter > 'Z' || commandLine[i + 1] != ':') return 0;
  i += 2;
  while (i < end && isBlank(commandLine[i])) ++i;
  if (end - i != 2 || commandLine[i] != '/' || upper(commandLine[i + 1]) != 'F') return 0;
  return static_cast<char>(letter);
}

std::string CommandInterpreter::findChecker() const {
  std::string_view rest = options_.searchPath;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) {
      const std::string candidate = std::string(folder) + "/" + checkerName;
      struct stat st {};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

CommandOutcome CommandInterpreter::run(std::span<const std::uint8_t> commandLine) {
  if (const char letter = checkerDriveOf(commandLine)) return check(letter);
  std::size_t end = commandLine.size();
  while (end > 0 && (isBlank(commandLine[end - 1]) || commandLine[end - 1] == 0)) --end;
  if (end > 0) {
    // The line is shown as text: control codes become their PC glyphs, never terminal commands.
    const auto shown = commandLine.first(std::min<std::size_t>(end, 50));
    say("Befehl nicht unterstützt: %1"_msg,
        {std::string_view(reinterpret_cast<const char*>(shown.data()), shown.size())});
  }
  return {};
}

CommandOutcome CommandInterpreter::check(char letter) {
  CommandOutcome outcome;
  outcome.kind = CommandOutcome::Kind::DriveUnusable;
  const int number = Drives::letterToNumber(letter);
  const std::string drive = std::string(1, letter) + ":";
  switch (drives_.kind(number)) {
    case DriveKind::Absent:
      say("Ungültige Laufwerksangabe"_msg);
      return outcome;
    case DriveKind::NoMedium:
      say("Laufwerk %1 nicht bereit"_msg, {drive});
      return outcome;
    case DriveKind::HostFolder:
      say("CHKDSK: Laufwerk %1 ist kein FAT-Datenträger"_msg, {drive});
      return outcome;
    case DriveKind::FatVolume:
      break;
  }
  BlockDevice* device = drives_.device(number);
  const VolumeSource source = drives_.source(number).value_or(VolumeSource{});
  if (!device) return outcome;

  const std::string checker = findChecker();
  if (checker.empty()) {
    outcome.kind = CommandOutcome::Kind::CheckerMissing;
    say("CHKDSK: fsck.fat nicht gefunden (bitte dosfstools installieren)"_msg);
    return outcome;
  }
  const bool repair = !source.readOnly && device->writable();
  if (!repair) say("Laufwerk %1 ist schreibgeschützt: nur Prüfung, keine Korrektur"_msg, {drive});
  // Everything written so far must be in the image before another program reads it.
  drives_.resetDisk();

  // A journalled volume is checked on a copy, and the checker's changes go back through the
  // journal: they are part of the operation the check belongs to and are undone with it.
  JournalDevice* journalled = drives_.journalDevice(number);
  if (!journalled && !source.path.empty() && source.offset == 0 && source.partition == 0) {
    outcome = runChecker(checker, source.path, repair);
    drives_.resetDisk();  // the checker wrote behind the back of every cache
    return outcome;
  }

  TemporaryCopy copy(options_.temporaryFolder);
  if (!copy.ok()) {
    say("CHKDSK: keine temporäre Datei in %1"_msg,
        {utf8ToCp437(options_.temporaryFolder.string())});
    return outcome;
  }
  if (!copyVolume(*device, copy)) {
    say("CHKDSK: Laufwerk %1 kann nicht gelesen werden"_msg, {drive});
    return outcome;
  }
  outcome = runChecker(checker, copy.path(), repair);
  outcome.workedOnCopy = true;
  if (repair && outcome.checker.outcome != PtyResult::Outcome::NotStarted) {
    std::uint64_t written = 0;
    Transaction writeBack(drives_);
    bool ok = writeBackChanges(*device, copy, written);
    ok = writeBack.commit() && ok;
    outcome.bytesWrittenBack = written;
    if (!ok) {
      outcome.kind = CommandOutcome::Kind::Failed;
      say("CHKDSK: Korrekturen nicht vollständig auf Laufwerk %1 geschrieben!"_msg, {drive});
    }
    drives_.resetDisk();
  }
  return outcome;
}

CommandOutcome CommandInterpreter::runChecker(const std::string& checker,
                                              const std::string& volumePath, bool repair) {
  CommandOutcome outcome;
  outcome.repairMode = repair;
  // The names on these volumes are code page 437, as everywhere in this system.
  const std::vector<std::string> argv = {checkerName, repair ? "-r" : "-n", "-c", "437",
                                         volumePath};
  CheckerAnswers answers(static_cast<char>(texts_.field("J"_msg)[0]));
  const ConsoleSink heard = [this, &answers](std::span<const std::uint8_t> output) {
    answers.heard(output);
    if (console_) console_(output);
  };
  // UTF-8 output, which is what the teletype decodes, whatever the user's locale.
  outcome.checker = runOnPty(checker, argv, heard, answering(keys_, answers), {"LC_ALL=C.UTF-8"});
  if (outcome.checker.outcome == PtyResult::Outcome::NotStarted) {
    outcome.kind = CommandOutcome::Kind::Failed;
    say("CHKDSK: fsck.fat kann nicht gestartet werden"_msg);
  } else {
    outcome.kind = CommandOutcome::Kind::CheckerRan;
  }
  return outcome;
}

}  // namespace platform
