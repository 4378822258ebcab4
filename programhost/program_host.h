#pragma once
// What every program of the suite does on Linux before and around its own work: the host
// options parsed (a bad one ends with status 2 and one line; --help and --version end with 0),
// the drive table opened and the current drive and directory set; for a full-screen program
// also the real terminal, keyboard, clock, tone, console, command interpreter and process,
// handed over as one TextScreen and one OsServices. The terminal is restored on every way out.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "system/host_options.h"
#include "language/messages.h"

namespace platform {
class Drives;
class FileServices;
class JournalFiles;
class JournalStore;
}  // namespace platform

namespace textscreen {

class TextScreen;
class OsServices;

struct ProgramIdentity {
  std::string_view name;   // "trambin": prefix of every message and of --version
  std::string_view usage;  // shown by --help before the host options
  // When not empty, an empty drive table ends with this line and status 2.
  std::string_view noDrives = {};
  // Whether words besides the options are the program's (BRIXEL's drive word); where not, a
  // word is a usage error.
  bool takesWords = false;
};

// The parsed host options and the open drive table.
class HostSetup {
 public:
  // Parses args with the environment's DOSDRIVES, HOME and language settings. Without a value,
  // the program ends with *status (help and version written to out, errors to err).
  // Unless --no-journal, the volumes are journalled under $XDG_STATE_HOME (else HOME): an
  // unfinished operation found there is rolled back first, one line to err (a read-only drive or
  // a damaged journal ends with status 2); --undo undoes one operation per drive (a line each to
  // out) and ends with 0, or 1 when a drive refused.
  static std::optional<HostSetup> open(const ProgramIdentity& identity,
                                       std::span<const std::string> args, const char* dosDrives,
                                       const char* home, std::ostream& out, std::ostream& err,
                                       int& status);
  HostSetup(HostSetup&&) noexcept;
  HostSetup& operator=(HostSetup&&) noexcept;
  ~HostSetup();

  const platform::HostOptions& options() const { return options_; }
  platform::Drives& drives() { return *drives_; }
  platform::FileServices& files() { return *files_; }
  // The texts of the language that the host option or the environment chose.
  const platform::Messages& messages() const { return messages_; }
  // One line to err for each reason a transaction failed in this run (the journal could not be
  // written, the volume refused a write), after the program's own messages.
  void reportJournalFailures(std::string_view name, std::ostream& err) const;

 private:
  HostSetup();
  platform::HostOptions options_;
  std::unique_ptr<platform::JournalFiles> journalFiles_;
  std::unique_ptr<platform::JournalStore> journalStore_;
  std::unique_ptr<platform::Drives> drives_;
  std::unique_ptr<platform::FileServices> files_;
  platform::Messages messages_;
};

// The real platform of a full-screen program, built on a HostSetup.
class ProgramHost {
 public:
  using Program = std::function<int(ProgramHost&)>;

  // The whole life of a full-screen program: options, drives, terminal, program(host), the last
  // frame shown, the terminal restored. Returns the exit status.
  static int run(const ProgramIdentity& identity, int argc, char** argv, const Program& program);

  HostSetup& setup() { return setup_; }
  TextScreen& screen();
  OsServices& os();

  ~ProgramHost();

 private:
  struct Platform;
  explicit ProgramHost(HostSetup setup);

  HostSetup setup_;
  std::unique_ptr<Platform> platform_;
};

}  // namespace textscreen
