// TRAMBIN on Linux: the program on the real platform.

#include "disk/drive_context.h"
#include "textscreen/program_host.h"
#include "trambin/trambin.h"

namespace {

constexpr textscreen::ProgramIdentity identity{
    .name = "trambin",
    .usage =
        "Usage: trambin [HOST OPTIONS]\n"
        "Lists the deleted entries of a FAT12/FAT16 drive directory by directory, rated by whether\n"
        "they can be restored, and undeletes one in place when you type a new first letter over its\n"
        "\"?\". Keys: cursor and PgUp/PgDn move; F1/F2 previous/next directory; F3/F4 previous/next\n"
        "drive; F6 deleted or live entries; F7 blocks of the entry; F8 drive facts; F9 save the FAT;\n"
        "F10 write a saved FAT back and check the drive; Esc ends.\n\n",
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
