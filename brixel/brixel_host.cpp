// BRIXEL on Linux: the host options, the drive table and the real platform around the program.

#include <unistd.h>

#include <cstdio>
#include <ostream>

#include "brixel/brixel.h"
#include "platform/clock.h"
#include "platform/command_interpreter.h"
#include "platform/cp437.h"
#include "platform/drives.h"
#include "platform/file_services.h"
#include "platform/host_options.h"
#include "platform/process.h"
#include "platform/teletype.h"
#include "platform/tone.h"
#include "platform/video_memory.h"

namespace brixel {

namespace {

constexpr const char* usageText =
    "Usage: brixel [HOST OPTIONS] DRIVES\n"
    "Saves the FAT of each drive named in DRIVES (one word of drive letters, e.g. AC) into\n"
    "the file TRAMBIN<d>.FAT in the root directory of that drive. Exit status 0 when every\n"
    "drive was saved, 1 when none was named or a drive failed, 2 for a bad host option.\n\n";

}  // namespace

int runBrixel(std::span<const std::string> args, const char* dosDrives, const char* home,
              std::ostream& out, std::ostream& err) {
  platform::HostOptionsResult parsed = platform::parseHostOptions(args, dosDrives, home);
  if (!parsed.ok()) {
    err << "brixel: " << parsed.error << '\n';
    return 2;
  }
  const platform::HostOptions& options = parsed.options;
  if (options.help) {
    out << usageText << platform::hostOptionsHelp();
    return 0;
  }
  if (options.version) {
    out << "brixel (fatrescue) 1.0.0\n";
    return 0;
  }
  std::string error;
  std::unique_ptr<platform::Drives> drives = platform::Drives::open(options.drives, options.dosVersion, error);
  if (!drives) {
    err << "brixel: " << error << '\n';
    return 2;
  }

  platform::FileServices files(*drives);
  if (options.currentDrive) files.setCurrentDrive(*options.currentDrive);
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
      *drives, [](std::span<const std::uint8_t>) {}, [] { return platform::ConsoleInput::end(); });
  int exitStatus = 0;
  platform::Process process(options.tail, [&](int status) { exitStatus = status; });
  textscreen::OsServices os({*drives, files, clock, tone, video, console, commands, process});

  disk::DiskAccess disk(*drives, files);
  Brixel program(os, disk, [&](std::span<const std::uint8_t> line) { out << platform::cp437ToUtf8(line) << '\n'; });
  std::int32_t status = program.run();
  out.flush();
  return exitStatus != 0 ? exitStatus : status;
}

}  // namespace brixel
