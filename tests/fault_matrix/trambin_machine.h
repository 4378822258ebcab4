#pragma once
// TRAMBIN headless on in-memory FAT drives (and host folders), for the fault matrix: the fault
// injector sits on every FAT drive only while the operation under test runs (from the key that
// starts it to a later key, or to the first tone after that key), and every tone notes the
// screen as it stood, so the messages a user saw are known even when they were cleared before
// the next key.
//
//   TrambinMachine m({{'A', volume}}, 'A');
//   m.injectDuring(injector, 0, 1, true);   // key 0 until its tone
//   m.run({letter('b')});
//   m.heard[0].tone, m.heard[0].row(24) ... m.volume('A') ... m.image('A') for mtype, fsck.fat

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "storage/block_device.h"
#include "terminal/clock.h"
#include "system/command_interpreter.h"
#include "storage/drives.h"
#include "storage/file_services.h"
#include "journal/journal.h"
#include "system/process.h"
#include "terminal/teletype.h"
#include "terminal/tone.h"
#include "terminal/video_memory.h"
#include "tests/fault_matrix/fault_plan.h"
#include "tests/support/fat_tools.h"
#include "tests/support/trambin_session.h"
#include "programhost/os_services.h"
#include "textscreen/text_screen.h"
#include "trambin/trambin.h"

namespace faultmatrix {

// One tone and the screen (rows 1-25, UTF-8) when it sounded.
struct Heard {
  platform::ToneRecord tone;
  std::vector<std::string> rows;  // rows[0] is row 1
  std::string row(int r, int from = 1, int to = 80) const;
};

struct MachineDrive {
  char letter;
  std::vector<std::uint8_t> volume;  // a FAT volume's bytes, or empty for a host folder
  std::filesystem::path folder = {};
  bool readOnly = false;  // the volume refuses every write
};

class TrambinMachine {
 public:
  // journalled: the FAT drives are journalled into memory, and the injector fails the journal's
  // own steps in turn too.
  TrambinMachine(std::vector<MachineDrive> drives, char currentDrive, bool journalled = false);
  ~TrambinMachine();

  // The injector's hook is on every FAT drive from the delivery of key number fromKey (0-based,
  // Escapes of the exhausted script counted) until the delivery of key untilKey, or the first
  // tone after fromKey when untilTone.
  void injectDuring(faultplan::Injector& injector, std::size_t fromKey, std::size_t untilKey,
                    bool untilTone);
  // Plays the keys (then Escape to every wait) and returns the exit status.
  int run(const std::vector<platform::BiosKey>& keys);

  // The tones sounded while the injector was on or after it (all of them without an injector),
  // with their screens.
  std::vector<Heard> heard;
  // The drive's bytes when the injector came off (the whole run if it never did).
  const std::vector<std::uint8_t>& volume(char letter) const;
  // Those bytes in a file, for the FAT tools.
  std::filesystem::path image(char letter);
  // The state of the drive's newest journal; nullopt when it has none.
  std::optional<platform::JournalState> newestJournal(char letter);

 private:
  void arm();
  void disarm();

  fattools::TempDir dir_;
  std::map<char, std::vector<std::uint8_t>> volumes_;
  std::map<char, std::vector<std::uint8_t>> snapshots_;
  std::map<char, std::unique_ptr<platform::MemoryDevice>> devices_;

  faultplan::Injector* injector_ = nullptr;
  std::size_t fromKey_ = 0, untilKey_ = 0, keysDelivered_ = 0;
  bool untilTone_ = false, armed_ = false, done_ = true;  // done_: tones are noted
  bool disarmed_ = false;  // the injector came off: volume() is what it left
  std::uint64_t activity_ = 0;

  class NotingTone;
  platform::MemoryJournalFiles journalFiles_;
  platform::JournalStore journal_{journalFiles_, "/state/fatrescue/journals"};
  platform::Drives drives_;
  platform::VideoMemory video_;
  trambintest::TypistKeyboard keyboard_;
  platform::VirtualClock clock_;
  std::unique_ptr<NotingTone> tone_;
  std::unique_ptr<textscreen::TextScreen> screen_;
  std::unique_ptr<platform::FileServices> files_;
  std::unique_ptr<platform::VideoConsole> console_;
  std::unique_ptr<platform::CommandInterpreter> commands_;
  std::unique_ptr<platform::Process> process_;
  std::unique_ptr<textscreen::OsServices> os_;
  std::unique_ptr<disk::DiskAccess> disk_;
  std::unique_ptr<trambin::Trambin> program_;
  std::optional<int> exitStatus_;
};

}  // namespace faultmatrix
