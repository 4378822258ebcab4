/*
 * Builds the machine's members in the order the header declares them, because later ones are given
 * earlier ones: the checker's output writes to console, and os takes files, console, commands and
 * process.
 */
#include "tests/support/headless_machine.h"

#include <string>
#include <utility>

namespace testsupport {

namespace {

platform::ConsoleSink checkerOutput(const MachineParts& parts, platform::VideoConsole& console) {
  if (!parts.checkerKeys) return [](std::span<const std::uint8_t>) {};
  return [&console](std::span<const std::uint8_t> bytes) { console.writeUtf8(bytes); };
}

platform::KeySource checkerInput(const MachineParts& parts) {
  if (parts.checkerKeys) return parts.checkerKeys;
  return [] { return platform::ConsoleInput{}; };
}

}  // namespace

// The exit hook is passed without a move because both process and screen need it.
HeadlessMachine::HeadlessMachine(MachineParts parts)
    : files(parts.drives, std::move(parts.timestamps)),
      console(parts.video),
      commands(parts.drives, checkerOutput(parts, console), checkerInput(parts)),
      process(std::span<const std::string>{}, parts.exit),
      screen(parts.video, parts.keyboard, parts.clock, parts.exit),
      os({parts.drives, files, parts.clock, parts.tone, parts.video, console, commands, process}) {}

void HeadlessMachine::setCurrent(char drive, const std::string& directory) {
  files.setCurrentDrive(drive);
  // Drive 'A' with "SUB" gives "A:\SUB"; an empty directory leaves the drive's current one as it
  // was.
  if (!directory.empty()) files.changeDirectory(std::string(1, drive) + ":\\" + directory);
}

}  // namespace testsupport
