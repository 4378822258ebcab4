// TRAMBIN on Linux: the program on the real platform.

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "textscreen/program_host.h"
#include "trambin/recovery_cli.h"
#include "trambin/trambin.h"

namespace {

constexpr textscreen::ProgramIdentity identity{
    .name = "trambin",
    .usage =
        "Usage: trambin [HOST OPTIONS]\n"
        "Lists the deleted entries of a FAT12/FAT16 drive, one directory at a time, each\n"
        "rated by whether it can be restored; type a letter over an entry's \"?\" to\n"
        "undelete it. Keys: cursor, PgUp/PgDn, Home/End move; F1/F2 previous/next\n"
        "directory; Shift-F1/Shift-F2 (or Shift-Tab/Tab) previous/next directory with\n"
        "deleted entries; F3/F4 previous/next drive; F6 deleted or live entries; F7 the\n"
        "entry's blocks; F8 drive facts; F9 save the FAT; F10 write a saved FAT back and\n"
        "check the drive; Esc ends.\n\n"
        "Without the screen (every drive opened read-only; nothing is written to it):\n"
        "  trambin --list [--json] [DRIVE|PATH...]   every deleted entry, one a line (JSON Lines)\n"
        "  trambin --recover-to DIR [--only restorable|all] [--live] [DRIVE|PATH...]\n"
        "                        copy deleted files (restorable ones, or fragmented ones too; with\n"
        "                        --live the live files as well) into DIR, with names and times\n"
        "  trambin --mount MOUNTPOINT [--deleted-only] [DRIVE]   the drive's tree with its deleted\n"
        "                        files as a read-only folder (FUSE); fusermount3 -u or Ctrl-C ends it\n"
        "  DRIVE is a letter (D:), PATH a folder or file on it (D:/DCIM); default the current drive.\n\n",
    .noDrives =
        "trambin: no drives: name them with --drive L=IMAGE (for example --drive A=floppy.img "
        "--drive C=disk.img) or DOSDRIVES='A=floppy.img;C=disk.img'",
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const trambin::SplitCommandLine split = trambin::splitRecoveryOptions(args);
  if (!split.error.empty()) {
    std::cerr << "trambin: " << split.error << " (see --help)\n";
    return 2;
  }
  const bool help = std::find_if(split.rest.begin(), split.rest.end(), [](const std::string& w) {
                      return w == "-h" || w == "--help" || w == "--version";
                    }) != split.rest.end();
  if (split.options.mode != trambin::RecoveryMode::None && !help)
    return trambin::runRecovery(split.options, split.rest, std::cout, std::cerr);
  // The screen, or --help and --version, with the host's words alone.
  std::vector<std::string> words = split.rest;
  std::vector<char*> hostArgv = {argv[0]};
  for (std::string& w : words) hostArgv.push_back(w.data());
  hostArgv.push_back(nullptr);
  return textscreen::ProgramHost::run(identity, static_cast<int>(hostArgv.size() - 1), hostArgv.data(), [](textscreen::ProgramHost& host) {
    disk::DiskAccess diskAccess(host.setup().drives(), host.setup().files());
    trambin::Trambin program(diskAccess, host.screen(), host.os());
    return static_cast<int>(program.run());
  });
}
