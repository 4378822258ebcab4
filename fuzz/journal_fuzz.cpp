// The journal reader on arbitrary files: an unfinished-operation journal found at start for an
// in-memory volume of 8 KB (drive A, serial 0).
//
// Input: FLAGS, then the journal file. FLAGS bit 0 sets the file's checksum right before it is
// read, so that hostile files that a checksum does not stop reach the field checks too.
//
// Checked:
//   - a file the reader refuses gives one line naming it and leaves the volume as it was;
//   - a file it takes writes exactly its units' old contents and nothing else, and encodes
//     back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "storage/block_device.h"
#include "storage/drives.h"
#include "journal/journal.h"
#include "journal/journal_files.h"
#include "platform/little_endian.h"
#include "storage/transaction.h"

namespace journalfuzz {

inline void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "journal fuzz: %s\n", what);
    std::abort();
  }
}

inline int run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool fixChecksum = data[0] & 1;
  std::vector<std::uint8_t> file(data + 1, data + size);
  if (fixChecksum && file.size() >= 4) {
    std::vector<std::uint8_t> body(file.begin(), file.end() - 4);
    if (body.size() > platform::journalStateOffset) body[platform::journalStateOffset] = 0;
    platform::store32(file.data() + file.size() - 4, platform::crc32(body));
  }

  std::vector<std::uint8_t> volume(8192, 0x5A);
  const std::vector<std::uint8_t> before = volume;
  platform::MemoryDevice device(volume);
  platform::MemoryJournalFiles files;
  platform::JournalStore store(files, "/state/fatrescue/journals");
  platform::Drives drives;
  drives.mapVolume('A', device);
  drives.useJournal(store);
  const std::string identity = *drives.journalDevice(0)->journalIdentity();
  const std::string path = store.folderOf(identity) + "/00000001.journal";
  files.files[path] = file;

  std::string error;
  const auto journal = platform::decodeJournal(file, error);
  const platform::JournalReport report = platform::rollBackUnfinished(drives);
  const bool applies = journal && journal->state == platform::JournalState::Pending &&
                       journal->identity == identity && journal->volumeSize == volume.size();
  if (!applies) {
    check(volume == before, "a refused or committed journal changed the volume");
    const bool committed = file.size() > platform::journalStateOffset && file[platform::journalStateOffset] == 2;
    if (!committed) {
      check(!report.ok && report.lines.size() == 1, "a refused journal without exactly one line");
      check(report.lines[0].find(path) != std::string::npos, "the line does not name the journal");
      check(report.lines[0].find('\n') == std::string::npos, "more than one line");
    }
    return 0;
  }
  check(report.ok && report.lines.size() == 1, "a good journal was not rolled back with one line");
  std::vector<std::uint8_t> expected = before;
  for (const platform::JournalUnit& unit : journal->units)
    std::copy(unit.old.begin(), unit.old.end(), expected.begin() + static_cast<std::ptrdiff_t>(unit.offset));
  check(volume == expected, "the rollback wrote something else than the old contents");
  check(platform::encodeJournal(*journal) == file, "the journal does not encode back to its bytes");
  check(files.files.count(path) == 0, "a rolled-back journal was kept");
  return 0;
}

}  // namespace journalfuzz

#ifndef FATRESCUE_FUZZ_ENTRY_ONLY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return journalfuzz::run(data, size);
}
#endif
