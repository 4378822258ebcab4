// BRIXEL on Linux: the host options and drive table of every program, and the real platform
// of a line-mode program around it.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <ostream>

#include "brixel/brixel.h"
#include "terminal/clock.h"
#include "system/command_interpreter.h"
#include "platform/cp437.h"
#include "storage/drives.h"
#include "storage/file_services.h"
#include "system/process.h"
#include "terminal/teletype.h"
#include "terminal/tone.h"
#include "terminal/video_memory.h"
#include "programhost/os_services.h"
#include "programhost/program_host.h"

namespace brixel {

namespace {

constexpr textscreen::ProgramIdentity identity{
    .name = "brixel",
    .usage =
        "Usage: brixel [HOST OPTIONS] DRIVES\n"
        "Saves the FAT of each drive named in DRIVES (one word of drive letters, e.g. AC)\n"
        "into the file TRAMBIN<d>.FAT in the root directory of that drive. Exit status 0\n"
        "when every drive was saved, 1 when a drive failed or a letter names no drive, 2\n"
        "when no drive was named or for a bad option.\n\n",
    .takesWords = true,
};

}  // namespace

int runBrixel(std::span<const std::string> args, const char* dosDrives, const char* home,
              std::ostream& out, std::ostream& err) {
  int startStatus = 0;
  std::optional<textscreen::HostSetup> setup =
      textscreen::HostSetup::open(identity, args, dosDrives, home, out, err, startStatus);
  if (!setup) return startStatus;
  const platform::HostOptions& options = setup->options();

  platform::RealClock clock;
  // The error tone may ring the terminal's bell, but only on a terminal: piped lines stay clean.
  platform::RealTone tone(clock, options.quiet, [] {
    if (isatty(STDERR_FILENO)) {
      std::fputc('\a', stderr);
      std::fflush(stderr);
    }
  });
  platform::VideoMemory video(options.mono ? platform::VideoConfig::monochrome() : platform::VideoConfig::colour());
  platform::VideoConsole console(video);
  platform::CommandInterpreter commands(
      setup->drives(), [](std::span<const std::uint8_t>) {}, [] { return platform::ConsoleInput::end(); });
  int exitStatus = 0;
  platform::Process process(options.tail, [&](int status) { exitStatus = status; });
  textscreen::OsServices os(
      {setup->drives(), setup->files(), clock, tone, video, console, commands, process});

  disk::DiskAccess disk(setup->drives(), setup->files());
  Brixel program(
      os, disk, [&](std::span<const std::uint8_t> line) { out << platform::cp437ToUtf8(line) << '\n'; },
      setup->messages());
  // On a terminal the progress text is overwritten in place and blanked before the next line;
  // piped output holds the lines alone.
  if (&out == &std::cout && isatty(STDOUT_FILENO)) {
    program.showProgressOn([&out, width = std::size_t{0}](std::span<const std::uint8_t> text) mutable {
      if (text.empty()) {
        out << '\r' << std::string(width, ' ') << '\r' << std::flush;
        width = 0;
        return;
      }
      out << '\r' << platform::cp437ToUtf8(text) << std::flush;
      width = std::max(width, text.size());
    });
  }
  std::int32_t status = program.run();
  out.flush();
  setup->reportJournalFailures(identity.name, err);
  return exitStatus != 0 ? exitStatus : status;
}

}  // namespace brixel
