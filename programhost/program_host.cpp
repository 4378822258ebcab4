/*
 * Turns the command line into an open drive table and, for a full-screen program, wires terminal,
 * keyboard, clock and command interpreter around it. HostSetup::open works in stages, and an empty
 * result at any stage means the caller ends at once with the status it was given. ProgramHost::run
 * then opens the terminal, moves the setup into the host and builds Platform on top before calling
 * the program. The parts of Platform hold references to each other, to the setup's drives and to
 * the video memory in run, so the order of construction and destruction matters throughout.
 */
#include "programhost/program_host.h"

#include <cstdlib>
#include <iostream>
#include <vector>

#include "terminal/clock.h"
#include "system/command_interpreter.h"
#include "storage/drives.h"
#include "storage/file_services.h"
#include "journal/journal.h"
#include "storage/transaction.h"
#include "terminal/keyboard_terminal.h"
#include "language/message_catalogue.h"
#include "system/process.h"
#include "terminal/teletype.h"
#include "terminal/terminal.h"
#include "terminal/tone.h"
#include "terminal/video_memory.h"
#include "programhost/os_services.h"
#include "textscreen/text_screen.h"

namespace textscreen {

using platform::operator""_msg;

// Defined here because the header only forward-declares the classes behind the unique_ptr members,
// and deleting them needs the complete types.
HostSetup::HostSetup() = default;
HostSetup::HostSetup(HostSetup&&) noexcept = default;
HostSetup& HostSetup::operator=(HostSetup&&) noexcept = default;
HostSetup::~HostSetup() = default;

std::optional<HostSetup> HostSetup::open(const ProgramIdentity& identity,
                                         std::span<const std::string> args, const char* dosDrives,
                                         const char* home, std::ostream& out, std::ostream& err,
                                         int& status) {
  platform::HostOptionsResult parsed = platform::parseHostOptions(args, dosDrives, home);
  // Every early return below leaves with 2 unless it sets another status first, so a new error
  // path only has to print its line and return.
  status = 2;
  if (!parsed.ok()) {
    err << identity.name << ": " << parsed.error << '\n';
    return std::nullopt;
  }
  // Help and version win over a stray word, so they still answer when the rest of the line is
  // wrong.
  if (!identity.takesWords && !parsed.options.help && !parsed.options.version &&
      !parsed.options.tail.empty()) {
    err << identity.name << ": " << parsed.options.tail.front()
        << ": unexpected word (the program takes only options, see --help)\n";
    return std::nullopt;
  }
  HostSetup setup;
  setup.options_ = std::move(parsed.options);
  const platform::HostOptions& options = setup.options_;
  const std::vector<platform::CatalogueEntry> catalogue = platform::readCatalogue(
      platform::chooseLanguage(options.language), platform::catalogueFolders());
  setup.messages_ = platform::Messages(catalogue);
  // German is the programs' own language: every other one needs its catalogue.
  if (!options.language.empty() && options.language != "de" && catalogue.empty())
    err << identity.name << ": --lang " << options.language
        << ": no catalogue for this language; German is used\n";
  // Answered before the drive checks, so neither output needs a mapped drive.
  if (options.help || options.version) {
    if (options.help) out << identity.usage << platform::hostOptionsHelp();
    else
      out << identity.name << " (fatrescue) " FATRESCUE_VERSION "\n"
          << "Licence GPL-3.0-or-later: the GNU GPL version 3 or later (the file LICENSE,\n"
             "https://gnu.org/licenses/gpl.html).\n"
             "This is free software: you are free to change and redistribute it.\n"
             "There is NO WARRANTY, to the extent permitted by law.\n";
    status = 0;
    return std::nullopt;
  }
  if (options.drives.empty() && !identity.noDrives.empty()) {
    err << identity.noDrives << '\n';
    return std::nullopt;
  }
  std::string error;
  setup.drives_ = platform::Drives::open(options.drives, options.dosVersion, error);
  if (!setup.drives_) {
    err << identity.name << ": " << error << '\n';
    return std::nullopt;
  }
  // Checked before the journal is touched: a wrong letter ends the run without any rollback on the
  // volumes.
  if (options.currentDrive && setup.drives_->kind(*options.currentDrive) == platform::DriveKind::Absent) {
    err << identity.name << ": --current: drive " << *options.currentDrive << ": is not mapped\n";
    return std::nullopt;
  }
  if (!options.noJournal) {
    setup.journalFiles_ = platform::hostJournalFiles();
    setup.journalStore_ = std::make_unique<platform::JournalStore>(
        *setup.journalFiles_, platform::journalRoot(std::getenv("XDG_STATE_HOME"), home));
    // The store must be attached before the rollback and undo below, which are given only the
    // drive table. Drives is declared after the store and the journal files, so it is destroyed
    // before them.
    setup.drives_->useJournal(*setup.journalStore_);
    // Only a warning: the run goes on, and programs that just read still work.
    if (setup.journalStore_->root().empty())
      err << identity.name << ": no home folder for undo journals (set HOME or XDG_STATE_HOME); "
          << "no drive can be written without --no-journal\n";
    // Before anything else reads the volumes: an operation cut off by a crash is taken back.
    const platform::JournalReport recovered = platform::rollBackUnfinished(*setup.drives_, options.force);
    for (const std::string& line : recovered.lines) err << identity.name << ": " << line << '\n';
    // The status is still 2 here, and the lines above have already told the reason.
    if (!recovered.ok) return std::nullopt;
    // Runs after the rollback, so undo starts from volumes without a half-finished operation.
    if (options.undo) {
      const platform::JournalReport undone = platform::undoLastOperation(*setup.drives_, options.force);
      for (const std::string& line : undone.lines) out << identity.name << ": " << line << '\n';
      status = undone.ok ? 0 : 1;
      return std::nullopt;
    }
  }
  setup.files_ = std::make_unique<platform::FileServices>(*setup.drives_);
  // The drive is selected first, then the directory by a full path: drive C with directory GAMES
  // gives C:\GAMES. A directory without a current drive is not looked at.
  if (options.currentDrive) {
    setup.files_->setCurrentDrive(*options.currentDrive);
    if (!options.currentDirectory.empty())
      setup.files_->changeDirectory(std::string(1, *options.currentDrive) + ":\\" +
                                    options.currentDirectory);
  }
  status = 0;
  return setup;
}

void HostSetup::reportJournalFailures(std::string_view name, std::ostream& err) const {
  // The drive table is null only in a setup that has been moved from.
  if (!drives_) return;
  for (const std::string& failure : drives_->journalFailures()) err << name << ": " << failure << '\n';
}

// Declared in the order each part needs the ones before it.
struct ProgramHost::Platform {
  // Members are initialised in declaration order, whatever the order of this list. The lambdas
  // capture this and reach members when called, so a Platform must stay at one address; run keeps
  // it on the heap.
  Platform(HostSetup& setup, std::unique_ptr<platform::Terminal> opened,
           platform::VideoMemory& videoMemory)
      : drives(setup.drives()),
        video(videoMemory),
        terminal(std::move(opened)),
        keyboard(*terminal, video, activity),
        clock(terminal.get()),
        tone(clock, setup.options().quiet, [this] { terminal->soundBell(); }),
        exitProgram(platform::realExit([this] { terminal->restore(); })),
        console(video, [this] { terminal->soundBell(); }),
        // The disk checker writes into the console on the screen and reads the user's keys.
        commands(
            setup.drives(),
            [this](std::span<const std::uint8_t> bytes) { console.writeUtf8(bytes); },
            [this]() -> platform::ConsoleInput {
              // Polls without waiting. No key, or a key without a character (code 0), counts as no
              // input; Enter (0Dh) becomes a newline, and any other key is passed on as one byte.
              const auto key = keyboard.poll();
              if (!key || key->character == 0) return platform::ConsoleInput::none();
              const char c = key->character == 0x0D ? '\n' : static_cast<char>(key->character);
              return {platform::ConsoleInput::Kind::Bytes, std::string(1, c)};
            }),
        process(setup.options().tail, exitProgram),
        screen(video, keyboard, clock, exitProgram),
        os({setup.drives(), setup.files(), clock, tone, video, console, commands, process}) {
    // Set in the body because the keyboard is built before the exit handler it calls.
    keyboard.onEnd = [this](int status) { exitProgram(status); };
    // Every sector transfer is work for the key poll: no idle wait follows a disk read.
    activityListener = drives.addListener([this](const platform::DriveEvent&) { activity.note(); });
    screen.useMessages(setup.messages());
    commands.useMessages(setup.messages());
  }
  // The drive table belongs to the setup and outlives this object; a listener left behind would
  // call into a destroyed activity counter.
  ~Platform() { drives.removeListener(activityListener); }

  platform::Drives& drives;
  platform::VideoMemory& video;
  std::unique_ptr<platform::Terminal> terminal;
  platform::ActivityCounter activity;
  int activityListener = -1;
  platform::TerminalKeyboard keyboard;
  platform::RealClock clock;
  platform::RealTone tone;
  platform::ExitHandler exitProgram;
  platform::VideoConsole console;
  platform::CommandInterpreter commands;
  platform::Process process;
  TextScreen screen;
  OsServices os;
};

ProgramHost::ProgramHost(HostSetup setup) : setup_(std::move(setup)) {}
// Platform is complete only in this file, so the destructor cannot be inline in the header. It
// goes before setup_, which is declared first.
ProgramHost::~ProgramHost() = default;

// Valid only once run has filled platform_, which is before the program is called.
TextScreen& ProgramHost::screen() { return platform_->screen; }
OsServices& ProgramHost::os() { return platform_->os; }

int ProgramHost::run(const ProgramIdentity& identity, int argc, char** argv,
                     const Program& program) {
  // Skips the program name, so argc must be at least 1.
  const std::vector<std::string> args(argv + 1, argv + argc);
  int status = 0;
  std::optional<HostSetup> setup = HostSetup::open(identity, args, std::getenv("DOSDRIVES"),
                                                   std::getenv("HOME"), std::cout, std::cerr,
                                                   status);
  if (!setup) return status;
  const bool mono = setup->options().mono;
  // Declared before host and therefore destroyed after it: Platform keeps a reference to this
  // memory.
  platform::VideoMemory video(mono ? platform::VideoConfig::monochrome()
                                   : platform::VideoConfig::colour());
  platform::TerminalSettings settings;
  settings.monochrome = mono;
  settings.tooSmallMessage =
      setup->messages().line("Bitte das Fenster auf mindestens 80 x 24 Zeichen vergrößern"_msg);
  // Opened only after the setup succeeded, so its error, help and rollback lines appear on the
  // ordinary terminal.
  platform::Terminal::Opened opened = platform::Terminal::open(video, settings);
  if (!opened.terminal) {
    std::cerr << identity.name << ": " << opened.error << '\n';
    return 2;
  }
  std::unique_ptr<platform::Terminal> terminal = std::move(opened.terminal);
  ProgramHost host(std::move(*setup));
  // Built from host.setup_, not from the local setup, which is now moved from.
  host.platform_ = std::make_unique<Platform>(host.setup_, std::move(terminal), video);
  status = program(host);
  host.platform_->terminal->present();
  host.platform_->terminal->restore();
  // After the restore, so the lines land on the normal screen and are not lost with the
  // full-screen picture.
  host.setup_.reportJournalFailures(identity.name, std::cerr);
  return status;
}

}  // namespace textscreen
