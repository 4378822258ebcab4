#pragma once
// The in-memory machine under a full-screen program: on the caller's drive table, keyboard,
// video memory, clock and tone it builds the DOS file services, the console, the command
// interpreter, the process and the toolkit, handed over as one TextScreen and one OsServices.
// Every exit (the toolkit's Ctrl-C and the program's own) goes to the caller's hook.
//
//   testsupport::HeadlessMachine machine({*drives, keyboard, video, clock, tone,
//                                         [&](int status) { exits.push_back(status); }});
//   trambin::Trambin program(disk, machine.screen, machine.os);

#include "terminal/clock.h"
#include "system/command_interpreter.h"
#include "storage/drives.h"
#include "storage/file_services.h"
#include "terminal/keyboard.h"
#include "system/process.h"
#include "terminal/pty_session.h"
#include "terminal/teletype.h"
#include "terminal/tone.h"
#include "terminal/video_memory.h"
#include "programhost/os_services.h"
#include "textscreen/text_screen.h"

namespace testsupport {

struct MachineParts {
  platform::Drives& drives;
  platform::Keyboard& keyboard;
  platform::VideoMemory& video;
  platform::Clock& clock;
  platform::Tone& tone;
  platform::ExitHandler exit;
  // The checker's keys; when set, its output goes into the console on the screen too. Without
  // it the checker is silent and reads no keys.
  platform::KeySource checkerKeys = {};
  // The file services' clock for the stamps of what they create or write.
  platform::TimestampSource timestamps = platform::hostLocalTimestamp;
};

class HeadlessMachine {
 public:
  explicit HeadlessMachine(MachineParts parts);
  HeadlessMachine(const HeadlessMachine&) = delete;
  HeadlessMachine& operator=(const HeadlessMachine&) = delete;

  // Sets the current drive and, when given, its current directory (without "X:\").
  void setCurrent(char drive, const std::string& directory = {});

  platform::FileServices files;
  platform::VideoConsole console;
  platform::CommandInterpreter commands;
  platform::Process process;
  textscreen::TextScreen screen;
  textscreen::OsServices os;
};

}  // namespace testsupport
