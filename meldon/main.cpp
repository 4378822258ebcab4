// MELDON on Linux: the program on the real platform.

#include "meldon/meldon.h"
#include "programhost/program_host.h"

namespace {

// Hands the toolkit's host a name, a usage text and a callback, and returns what the host returns;
// the program itself runs inside the callback.
constexpr textscreen::ProgramIdentity identity{
    .name = "meldon",
    .usage =
        "Usage: meldon [HOST OPTIONS]\n"
        "Finds the FAT backup file TRAMBIN<d>.FAT on the drives from the current one on\n"
        "(or asks for a file name), shows the saved table ten entries a row and writes\n"
        "every corrected entry straight back into the file. Keys: Left/Right previous/\n"
        "next entry, Up/Down, PgUp/PgDn, Home/End rows and pages; digits replace the\n"
        "entry's value, Backspace edits it, Return or a move keeps it, Esc in a changed\n"
        "entry brings the old value back; F3/F4 previous/next drive; F5 another file;\n"
        "Esc ends.\n\n",
};

}  // namespace

int main(int argc, char** argv) {
  return textscreen::ProgramHost::run(identity, argc, argv, [](textscreen::ProgramHost& host) {
    // The object keeps references to the host's screen and system services, so it is built inside
    // the callback and ends with it.
    meldon::Meldon program(host.screen(), host.os());
    return static_cast<int>(program.run());
  });
}
