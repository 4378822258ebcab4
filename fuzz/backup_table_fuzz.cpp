// MELDON's table reader and writer on an arbitrary backup file, through the file services on an
// in-memory FAT12 volume, with the whole toolkit on its in-memory backends.
//
// Input: SIZE (16-bit LE; 0: the length of CONTENT), RECORD (16-bit LE), SEED, KEYCOUNT, that
// many KEYS (64 at most), CONTENT. The backup file holds SIZE bytes of CONTENT repeated (zeros
// when it is empty), so short inputs reach 16-bit tables too.
//
// Checked against the FAT's own packing, computed here on the whole file:
//   - every record reads as the entries the file holds at its place;
//   - writing one record changes exactly its whole entries, never the bytes of a partial entry
//     at the end nor the file's length; a file opened for reading only reports the failure and
//     stays as it was;
//   - then the table view runs on KEYS (and keys that leave it) and keeps the file's length.
// SEED bit 7 opens the file for reading only; bit 6 reads it as the table of a FAT32 drive (32-bit
// entries of which 28 bits are shown and written, five a record); the other bits choose the
// values written.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "meldon/backup_table.h"
#include "meldon/meldon.h"
#include "meldon/table_view.h"
#include "storage/block_device.h"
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

namespace backuptablefuzz {

inline void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "backup table: %s\n", what);
  std::abort();
}

// A blank FAT12 volume: 400 sectors of 512 bytes, one sector a cluster, two FATs of two
// sectors, 64 root entries. Room for a 64 KB backup file.
inline std::vector<std::uint8_t> blankVolume() {
  std::vector<std::uint8_t> v(400 * 512);
  const std::uint8_t boot[] = {0xEB, 0x3C, 0x90, 'F', 'U',  'Z',  'Z',
                               ' ',  ' ',  ' ',  ' ', 0x00, 0x02,  // bytes per sector
                               0x01,                               // sectors per cluster
                               0x01, 0x00,                         // reserved sectors
                               0x02,                               // FATs
                               0x40, 0x00,                         // root entries
                               0x90, 0x01,                         // sectors
                               0xF8,                               // media
                               0x02, 0x00};                        // sectors per FAT
  std::copy(std::begin(boot), std::end(boot), v.begin());
  v[510] = 0x55;
  v[511] = 0xAA;
  for (std::size_t fat : {512u, 3 * 512u}) {
    v[fat] = 0xF8;
    v[fat + 1] = 0xFF;
    v[fat + 2] = 0xFF;
  }
  return v;
}

// The FAT's packing over the whole table, entries of 12, 16 or 32 bits.
inline bool hasEntry(int bits, std::size_t size, std::size_t k) {
  if (bits == 32) return 4 * k + 3 < size;
  return bits == 16 ? 2 * k + 1 < size : k * 3 / 2 + 1 < size;
}
inline std::int32_t entryAt(int bits, const std::vector<std::uint8_t>& t, std::size_t k) {
  if (bits == 32)
    return (t[4 * k] | t[4 * k + 1] << 8 | t[4 * k + 2] << 16 | t[4 * k + 3] << 24) & 0x0FFFFFFF;
  if (bits == 16) return t[2 * k] | t[2 * k + 1] << 8;
  const std::size_t at = k * 3 / 2;
  const std::int32_t word = t[at] | t[at + 1] << 8;
  return k % 2 == 0 ? word & 0xFFF : word >> 4;
}
// The top four bits of a 32-bit entry are not the entry's: they stay.
inline void setEntry(int bits, std::vector<std::uint8_t>& t, std::size_t k, std::int32_t value) {
  if (bits == 32) {
    for (int i = 0; i < 3; ++i) t[4 * k + i] = static_cast<std::uint8_t>(value >> (8 * i));
    t[4 * k + 3] = static_cast<std::uint8_t>((t[4 * k + 3] & 0xF0) | ((value >> 24) & 0x0F));
    return;
  }
  if (bits == 16) {
    t[2 * k] = static_cast<std::uint8_t>(value);
    t[2 * k + 1] = static_cast<std::uint8_t>(value >> 8);
    return;
  }
  const std::size_t at = k * 3 / 2;
  std::int32_t word = t[at] | t[at + 1] << 8;
  word = k % 2 == 0 ? (word & 0xF000) | value : (word & 0x000F) | value << 4;
  t[at] = static_cast<std::uint8_t>(word);
  t[at + 1] = static_cast<std::uint8_t>(word >> 8);
}

inline const std::array<platform::BiosKey, 32> keyTable = {platform::keys::character('0'),
                                                           platform::keys::character('1'),
                                                           platform::keys::character('2'),
                                                           platform::keys::character('4'),
                                                           platform::keys::character('7'),
                                                           platform::keys::character('9'),
                                                           platform::keys::character('-'),
                                                           platform::keys::character('x'),
                                                           platform::keys::Return,
                                                           platform::keys::Return,
                                                           platform::keys::Tab,
                                                           platform::keys::ShiftTab,
                                                           platform::keys::Up,
                                                           platform::keys::Down,
                                                           platform::keys::Down,
                                                           platform::keys::Left,
                                                           platform::keys::Right,
                                                           platform::keys::PgUp,
                                                           platform::keys::PgDn,
                                                           platform::keys::PgDn,
                                                           platform::keys::Home,
                                                           platform::keys::End,
                                                           platform::keys::End,
                                                           platform::keys::Backspace,
                                                           platform::keys::Del,
                                                           platform::keys::Ins,
                                                           platform::keys::F(3),
                                                           platform::keys::F(4),
                                                           platform::keys::F(5),
                                                           platform::keys::Escape,
                                                           platform::keys::CtrlC,
                                                           platform::keys::Space};

struct Rig {
  std::vector<std::uint8_t> volume = blankVolume();
  platform::Drives drives;
  platform::MemoryDevice device{volume};
  platform::FileServices files{drives,
                               [] { return platform::makeDosTimestamp(1993, 2, 1, 12, 0, 0); }};
  platform::VideoMemory video;
  platform::ScriptedKeyboard keyboard;
  platform::VirtualClock clock;
  platform::RecordingTone tone{&clock};
  textscreen::TextScreen screen{video, keyboard, clock, [](int) {}};
  platform::VideoConsole console{video};
  platform::CommandInterpreter commands{drives, [](std::span<const std::uint8_t>) {},
                                        platform::keyboardSource(keyboard)};
  platform::Process process{std::span<const std::string>(), [](int) {}};
  textscreen::OsServices os{{drives, files, clock, tone, video, console, commands, process}};
  meldon::Meldon program{screen, os};

  Rig() {
    drives.mapVolume('A', device);
    // An exhausted script answers Escape; a view that ignores it ends the run with an abort.
    keyboard.onExhausted = [] {};
    keyboard.exhaustedLimit = 100;
  }

  std::vector<std::uint8_t> fileBytes() {
    std::vector<std::uint8_t> bytes(70000);
    check(files.seek(program.tableHandle, 0, platform::SeekOrigin::Start).ok(),
          "seek to the start");
    const auto read = files.read(program.tableHandle, bytes);
    check(read.ok(), "the file can be read");
    bytes.resize(read.value);
    return bytes;
  }
};

inline int run(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  // Each page key scrolls the grid 18 times: a few dozen keys keep one input fast.
  const std::size_t keyCount = std::min<std::size_t>({data[5], 64, size - 6});
  const std::uint8_t* keys = data + 6;
  const std::uint8_t* content = keys + keyCount;
  const std::size_t contentLength = size - 6 - keyCount;
  std::size_t fileSize = data[0] | data[1] << 8;
  if (fileSize == 0) fileSize = std::min<std::size_t>(contentLength, 0xFFFF);
  if (fileSize == 0) return 0;
  const std::uint8_t seed = data[4];
  const bool readOnly = seed & 0x80;

  std::vector<std::uint8_t> table(fileSize, 0);
  for (std::size_t i = 0; contentLength > 0 && i < fileSize; ++i)
    table[i] = content[i % contentLength];

  Rig rig;
  const auto created = rig.files.create("A:\\TRAMBINA.FAT", platform::CreateMode::Truncate);
  check(created.ok(), "the backup file is created");
  check(rig.files.write(created.value, table).value == table.size(), "the backup file is written");
  rig.files.close(created.value);
  const auto opened = rig.files.open(
      "A:\\TRAMBINA.FAT", readOnly ? platform::OpenAccess::Read : platform::OpenAccess::ReadWrite);
  check(opened.ok(), "the backup file opens");

  meldon::Meldon& p = rig.program;
  p.tableHandle = opened.value;
  p.tableFileSize = static_cast<std::int32_t>(fileSize);
  p.driveLetters[0] = 'A';
  p.driveCount = 1;
  const std::string_view name = "A:\\TRAMBINA.FAT";
  std::copy(name.begin(), name.end(), p.tableFileName.bytes.begin());
  p.tableFileName[name.size()] = 0;
  p.fat32Table = (seed & 0x40) != 0;
  const meldon::TableLayout layout = p.tableLayout();
  const int bits = p.fat32Table ? 32 : layout.sixteenBit() ? 16 : 12;
  const std::int32_t perRecord = layout.recordCapacity();
  const std::int32_t records = layout.recordCount();

  meldon::TableView view(p);
  auto checkRecord = [&](std::int32_t r, const std::vector<std::uint8_t>& expected) {
    meldon::RowValues values{};
    std::int32_t count = -1;
    const std::int32_t status =
        view.readTableRow(r, meldon::firstTableRow, values, 1, p.tableFileSize, count);
    if (layout.recordEntries(r) == 0) {
      check(status == meldon::recordMissing, "a record without a whole entry is missing");
      return;
    }
    check(status == 0, "a record inside the file reads");
    std::int32_t n = 0;
    for (std::size_t k = static_cast<std::size_t>(r - 1) * perRecord;
         n < perRecord && hasEntry(bits, expected.size(), k); ++k, ++n)
      check(values[n] == entryAt(bits, expected, k), "a record holds the entries at its place");
    check(count == n, "a record holds every whole entry at its place");
  };
  for (std::int32_t r = 1; r <= records; ++r)
    if (r <= 24 || r > records - 24) checkRecord(r, table);
  {
    meldon::RowValues values{};
    std::int32_t count = 0;
    check(view.readTableRow(records + 1, 4, values, 0, p.tableFileSize, count) ==
              meldon::recordMissing,
          "no record past the end");
  }

  // One record written.
  const std::int32_t record = 1 + (data[2] | data[3] << 8) % records;
  meldon::RowValues values{};
  for (std::int32_t i = 0; i < 10; ++i) values[i] = (seed * 131 + i * 977) & layout.maximumValue();
  std::vector<std::uint8_t> expected = table;
  if (!readOnly) {
    for (std::int32_t i = 0; i < layout.recordEntries(record); ++i)
      setEntry(bits, expected, static_cast<std::size_t>(record - 1) * perRecord + i, values[i]);
  }
  const std::int32_t status = view.writeTableRow(record, values, p.tableFileSize);
  check((status == 0) == !readOnly, "a write is reported as it went");
  check(rig.fileBytes() == expected, "a write changes the record's whole entries only");
  if (layout.recordEntries(record) > 0) checkRecord(record, expected);

  // The view on the keys.
  for (std::size_t i = 0; i < keyCount; ++i) rig.keyboard.push(keyTable[keys[i] % keyTable.size()]);
  // The number field keeps the keys until it holds a number: clear it, type 0, leave.
  for (int i = 0; i < 12; ++i) rig.keyboard.push({platform::keys::Del, platform::keys::Backspace});
  rig.keyboard.push({platform::keys::character('0'), platform::keys::Escape});
  meldon::TableView(p).run();
  check(rig.fileBytes().size() == fileSize, "the view keeps the file's length");
  return 0;
}

}  // namespace backuptablefuzz

#ifndef FATRESCUE_FUZZ_ENTRY_ONLY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return backuptablefuzz::run(data, size);
}
#endif
