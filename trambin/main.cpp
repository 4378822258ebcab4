// TRAMBIN on Linux: the program on the real platform.

#include "disk/disk_access.h"
#include "textscreen/program_host.h"
#include "trambin/trambin.h"

namespace {

constexpr textscreen::ProgramIdentity identity{
    .name = "trambin",
    .usage =
        "Usage: trambin [HOST OPTIONS]\n"
        "Lists the deleted entries of a FAT12/16/32 drive, one directory at a time, each\n"
        "rated by whether it can be restored; type a letter over an entry's \"?\" to\n"
        "undelete it. Keys: cursor, PgUp/PgDn, Home/End move; F1/F2 previous/next\n"
        "directory; Shift-F1/Shift-F2 (or Shift-Tab/Tab) previous/next directory with\n"
        "deleted entries; F3/F4 previous/next drive; F6 deleted or live entries; F7 the\n"
        "entry's blocks; F8 drive facts; F9 save the FAT; F10 write a saved FAT back and\n"
        "check the drive; Esc ends.\n\n",
    .noDrives =
        "trambin: no drives: name them with --drive L=IMAGE (for example --drive A=floppy.img "
        "--drive C=disk.img) or DOSDRIVES='A=floppy.img;C=disk.img'",
};

}  // namespace

int main(int argc, char** argv) {
  return textscreen::ProgramHost::run(identity, argc, argv, [](textscreen::ProgramHost& host) {
    disk::DiskAccess diskAccess(host.setup().drives(), host.setup().files());
    trambin::Trambin program(diskAccess, host.screen(), host.os());
    return static_cast<int>(program.run());
  });
}
