// TRAMBIN on Linux: the host options, the drive table, the terminal and the program.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "disk/drive_context.h"
#include "platform/clock.h"
#include "platform/command_interpreter.h"
#include "platform/drives.h"
#include "platform/file_services.h"
#include "platform/host_options.h"
#include "platform/keyboard_terminal.h"
#include "platform/process.h"
#include "platform/teletype.h"
#include "platform/terminal.h"
#include "platform/tone.h"
#include "platform/video_memory.h"
#include "textscreen/os_services.h"
#include "textscreen/text_screen.h"
#include "trambin/trambin.h"

namespace {

constexpr const char* usageText =
    "Usage: trambin [HOST OPTIONS]\n"
    "Lists the deleted entries of a FAT12/FAT16 drive directory by directory, rated by whether\n"
    "they can be restored, and undeletes one in place when you type a new first letter over its\n"
    "\"?\". Keys: cursor and PgUp/PgDn move; F1/F2 previous/next directory; F3/F4 previous/next\n"
    "drive; F6 deleted or live entries; F7 blocks of the entry; F8 drive facts; F9 save the FAT;\n"
    "F10 write a saved FAT back and check the drive; Esc ends.\n\n";

constexpr const char* noDrivesText =
    "trambin: no drives: name them with --drive L=IMAGE (for example --drive A=floppy.img "
    "--drive C=disk.img) or DOSDRIVES='A=floppy.img;C=disk.img'";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  platform::HostOptionsResult parsed =
      platform::parseHostOptions(args, std::getenv("DOSDRIVES"), std::getenv("HOME"));
  if (!parsed.ok()) {
    std::cerr << "trambin: " << parsed.error << '\n';
    return 2;
  }
  const platform::HostOptions& options = parsed.options;
  if (options.help) {
    std::cout << usageText << platform::hostOptionsHelp();
    return 0;
  }
  if (options.version) {
    std::cout << "trambin (fatrescue) 1.0.0\n";
    return 0;
  }
  if (options.drives.empty()) {
    std::cerr << noDrivesText << '\n';
    return 2;
  }
  std::string error;
  std::unique_ptr<platform::Drives> drives =
      platform::Drives::open(options.drives, options.dosVersion, error);
  if (!drives) {
    std::cerr << "trambin: " << error << '\n';
    return 2;
  }
  platform::FileServices files(*drives);
  if (options.currentDrive) {
    files.setCurrentDrive(*options.currentDrive);
    if (!options.currentDirectory.empty())
      files.changeDirectory(std::string(1, *options.currentDrive) + ":\\" +
                            options.currentDirectory);
  }

  platform::VideoMemory video(options.mono ? platform::VideoConfig::monochrome()
                                           : platform::VideoConfig::colour());
  platform::TerminalSettings settings;
  settings.monochrome = options.mono;
  auto terminal = platform::Terminal::open(video, settings, error);
  if (!terminal) {
    std::cerr << "trambin: " << error << '\n';
    return 2;
  }
  platform::ActivityCounter activity;
  platform::TerminalKeyboard keyboard(*terminal, video, activity);
  platform::RealClock clock(terminal.get());
  platform::RealTone tone(clock, options.quiet, [&] { terminal->soundBell(); });
  const platform::ExitHandler exitProgram = platform::realExit([&] { terminal->restore(); });
  keyboard.onInputEnded = [&] { exitProgram(1); };

  // The disk checker writes into the console on the screen and reads the user's keys.
  platform::VideoConsole console(video, [&] { terminal->soundBell(); });
  platform::CommandInterpreter commands(
      *drives, [&](std::span<const std::uint8_t> bytes) { console.writeUtf8(bytes); },
      [&]() -> platform::ConsoleInput {
        const auto key = keyboard.poll();
        if (!key || key->character == 0) return platform::ConsoleInput::none();
        const char c = key->character == 0x0D ? '\n' : static_cast<char>(key->character);
        return {platform::ConsoleInput::Kind::Bytes, std::string(1, c)};
      });
  platform::Process process(options.tail, exitProgram);
  textscreen::TextScreen screen(video, keyboard, clock, exitProgram);
  textscreen::OsServices os({*drives, files, clock, tone, video, console, commands, process});
  disk::DiskAccess diskAccess(*drives, files);

  trambin::Trambin program(diskAccess, screen, os);
  const std::int32_t status = program.run();
  terminal->present();
  terminal->restore();
  return status;
}
