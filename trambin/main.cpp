// TRAMBIN on Linux: the program on the real platform.

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "programhost/program_host.h"
#include "trambin/recovery_cli.h"
#include "trambin/trambin.h"

namespace {

constexpr textscreen::ProgramIdentity identity{
    .name = "trambin",
    .usage =
        "Usage: trambin [HOST OPTIONS] [--list|--recover-to DIR|--mount DIR] [D:|PATH]\n"
        "Lists the deleted entries of a FAT12/16/32 drive, one directory at a time, each\n"
        "rated by whether it can be restored; type a letter over an entry's \"?\" to\n"
        "undelete it. Keys: cursor, PgUp/PgDn, Home/End; F1/F2 previous/next directory,\n"
        "Shift-F1/F2 (Shift-Tab/Tab) one with deletions; F3/F4 drive; F6 deleted/live;\n"
        "F7 blocks; F8 drive facts; F9 save the FAT; F10 write it back, check; Esc ends.\n"
        "Without the screen, never writing a drive: --list [--json], --recover-to DIR\n"
        "[--only restorable|all] [--live], --mount DIR [--deleted-only] (man trambin).\n\n",
    .noDrives =
        "trambin: no drives: name them with --drive L=IMAGE (for example --drive A=floppy.img "
        "--drive C=disk.img) or DOSDRIVES='A=floppy.img;C=disk.img'",
};

}  // namespace

// The words go through splitRecoveryOptions first. A recovery mode then runs on the plain streams
// and returns its own exit status, so the screen host is started only when no mode was asked for,
// or when help or the version was.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const trambin::SplitCommandLine split = trambin::splitRecoveryOptions(args);
  // A usage error ends the run before help is looked for, so "--json --help" reports the misplaced
  // --json with status 2.
  if (!split.error.empty()) {
    std::cerr << "trambin: " << split.error << " (see --help)\n";
    return 2;
  }
  // Help outranks a mode: "--list --help" goes on to the host instead of opening drives.
  const bool help = std::find_if(split.rest.begin(), split.rest.end(), [](const std::string& w) {
                      return w == "-h" || w == "--help" || w == "--version";
                    }) != split.rest.end();
  if (split.options.mode != trambin::RecoveryMode::None && !help)
    return trambin::runRecovery(split.options, split.rest, std::cout, std::cerr);
  // The screen, or --help and --version, with the host's words alone.
  std::vector<std::string> words = split.rest;
  // The pointers lead into the strings of words, which must stay unchanged until run returns. The
  // closing null is not counted: for the one word "D:" the array holds three pointers and the
  // count passed is 2.
  std::vector<char*> hostArgv = {argv[0]};
  for (std::string& w : words) hostArgv.push_back(w.data());
  hostArgv.push_back(nullptr);
  return textscreen::ProgramHost::run(identity, static_cast<int>(hostArgv.size() - 1), hostArgv.data(), [](textscreen::ProgramHost& host) {
    // Declared before program so that it is destroyed after it.
    disk::DiskAccess diskAccess(host.setup().drives(), host.setup().files());
    trambin::Trambin program(diskAccess, host.screen(), host.os());
    return static_cast<int>(program.run());
  });
}
