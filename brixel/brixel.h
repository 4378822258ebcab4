#pragma once
// BRIXEL: saves the FAT of each drive named on the command line into that drive's backup file
// TRAMBIN<d>.FAT, one line per drive, and ends with exit status 0 (every drive saved) or 1 (no
// or no acceptable drive letters, or a drive failed). The file takes free clusters that no
// deleted entry claims; when only claimed ones are left it takes them, and the drive's line says
// how many deleted files lose data by it.
//
// The program is a plain line program: it writes CP437 lines to a sink and reaches the machine
// only through the disk layer and the toolkit's operating-system services.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>

#include "disk/disk_access.h"
#include "language/messages.h"
#include "programhost/os_services.h"

namespace brixel {

// One output line, CP437, without its line end.
using LineSink = std::function<void(std::span<const std::uint8_t>)>;
// A text that stands in place of the one before it until the next line (CP437); an empty text
// takes it away.
using ProgressSink = std::function<void(std::span<const std::uint8_t>)>;

class Brixel {
 public:
  // texts: the language of the lines (German when none is given).
  Brixel(textscreen::OsServices& os, disk::DiskAccess& disk, LineSink lines,
         platform::Messages texts = {})
      : os_(os), disk_(disk), lines_(std::move(lines)), texts_(std::move(texts)) {}

  // The whole run. Returns the exit status, after handing a failure status to exitProgram.
  std::int32_t run();
  // A drive whose save has taken a second shows how far it has got on sink, until its line.
  void showProgressOn(ProgressSink sink) { progress_ = std::move(sink); }

 private:
  void line(std::span<const std::uint8_t> text) { lines_(text); }
  template <std::size_t N>
  void line(const platform::Message<N>& text, std::initializer_list<std::string_view> values = {}) {
    line(platform::bytesOf(texts_.line(text, values)));
  }
  template <std::size_t N>
  std::int32_t refuse(const platform::Message<N>& reason);
  bool saveDrive(std::uint8_t letter, std::uint32_t& entriesLosingData);

  textscreen::OsServices& os_;
  disk::DiskAccess& disk_;
  LineSink lines_;
  ProgressSink progress_;
  platform::Messages texts_;
};

// BRIXEL as the binary runs it: the host options (--drive, DOSDRIVES, --help, --version ...)
// taken out of args (the words after the program name), the drive table and the real platform
// built, the program run. Lines go to out as UTF-8, option and drive errors to err as one line
// (status 2). Returns the exit status. The progress of a long save is shown on standard output
// when that is a terminal.
int runBrixel(std::span<const std::string> args, const char* dosDrives, const char* home,
              std::ostream& out, std::ostream& err);

}  // namespace brixel
