// MELDON on Linux: the host options, the drive table, the terminal and the program.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "meldon/meldon.h"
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

namespace {

constexpr const char* usageText =
    "Usage: meldon [HOST OPTIONS]\n"
    "Finds the FAT backup file TRAMBIN<d>.FAT on the drives from the current one onward (or\n"
    "asks for a file name), shows the saved table ten entries a row and writes every corrected\n"
    "entry straight back into the file. Keys: cursor, PgUp/PgDn, Home/End to move; F3/F4 the\n"
    "previous/next drive; F5 another file; Esc ends.\n\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  platform::HostOptionsResult parsed =
      platform::parseHostOptions(args, std::getenv("DOSDRIVES"), std::getenv("HOME"));
  if (!parsed.ok()) {
    std::cerr << "meldon: " << parsed.error << '\n';
    return 2;
  }
  const platform::HostOptions& options = parsed.options;
  if (options.help) {
    std::cout << usageText << platform::hostOptionsHelp();
    return 0;
  }
  if (options.version) {
    std::cout << "meldon (fatrescue) 1.0.0\n";
    return 0;
  }
  std::string error;
  std::unique_ptr<platform::Drives> drives =
      platform::Drives::open(options.drives, options.dosVersion, error);
  if (!drives) {
    std::cerr << "meldon: " << error << '\n';
    return 2;
  }
  platform::FileServices files(*drives);
  if (options.currentDrive) {
    files.setCurrentDrive(*options.currentDrive);
    if (!options.currentDirectory.empty())
      files.changeDirectory(std::string(1, *options.currentDrive) + ":\\" + options.currentDirectory);
  }

  platform::VideoMemory video(options.mono ? platform::VideoConfig::monochrome()
                                           : platform::VideoConfig::colour());
  platform::TerminalSettings settings;
  settings.monochrome = options.mono;
  auto terminal = platform::Terminal::open(video, settings, error);
  if (!terminal) {
    std::cerr << "meldon: " << error << '\n';
    return 2;
  }
  platform::ActivityCounter activity;
  platform::TerminalKeyboard keyboard(*terminal, video, activity);
  platform::RealClock clock(terminal.get());
  platform::RealTone tone(clock, options.quiet, [&] { terminal->soundBell(); });
  const platform::ExitHandler exitProgram = platform::realExit([&] { terminal->restore(); });
  keyboard.onInputEnded = [&] { exitProgram(1); };

  platform::VideoConsole console(video);
  platform::CommandInterpreter commands(
      *drives, [](std::span<const std::uint8_t>) {}, [] { return platform::ConsoleInput::end(); });
  platform::Process process(options.tail, exitProgram);
  textscreen::TextScreen screen(video, keyboard, clock, exitProgram);
  textscreen::OsServices os({*drives, files, clock, tone, video, console, commands, process});

  meldon::Meldon program(screen, os);
  const std::int32_t status = program.run();
  terminal->present();
  terminal->restore();
  return status;
}
