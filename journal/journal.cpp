/*
 * Turns the old contents of volume blocks into journal bytes and back, and keeps such journals as
 * numbered files in a folder for each volume identity. Encoding writes a header, the identity, a
 * note, a checksum of that head, the units and a checksum of the whole; decoding checks the same
 * layout and refuses at the first mismatch. A journal is added with its state in one header byte,
 * which is later patched in place to committed. Both checksums count that byte as 0, so the patch
 * leaves them valid. Listing notes, pruning and clearing up undos rest on the head alone where
 * they can, without the units.
 */
#include "journal/journal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "platform/little_endian.h"

namespace platform {

namespace {

constexpr std::array<std::uint8_t, 8> magic = {'F', 'A', 'T', 'R', 'J', 'R', 'N', 'L'};
// The version written. Reading takes 1 to 3: from 2 on a note follows the identity, from 3 on the
// head ends in its own checksum.
constexpr std::uint16_t version = 3;
// Magic 8, version 2, state 1, kind 1, unit size 4, unit count 4, volume size 8, identity length
// 2, zero 2: together 32.
constexpr std::size_t headerBytes = 32;
// Offset 8, length 4, checksum of the new contents 4; the old contents follow.
constexpr std::size_t unitHeaderBytes = 16;
constexpr std::size_t identityLimit = 255;
constexpr const char* suffix = ".journal";

// CRC-32 (the zlib polynomial), eight bytes a step from eight tables.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

// t[0] is the usual table for one byte. t[k][i] is the effect of byte i with k zero bytes after
// it, which lets eight bytes be looked up apart and combined by XOR.
CrcTables crcTables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  // Needs t[0] complete, because the low byte of the previous entry can pick any of its 256
  // places.
  for (std::uint32_t i = 0; i < 256; ++i)
    for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

// Takes and returns the raw register, without the inversion at start and end, so that a checksum
// can be carried over several pieces as fileCrc does.
std::uint32_t crcUpdate(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  static const CrcTables t = crcTables();
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    // The register overlaps the first four bytes only. The first byte has seven after it in this
    // step and so uses t[7]; the eighth has none and uses t[0].
    const std::uint32_t low = crc ^ load32(p);
    const std::uint32_t high = load32(p + 4);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  // The last 0 to 7 bytes, one at a time.
  for (; n > 0; --n, ++p) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}

void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, as put64 writes it. The high half is widened before the shift, since shifting a
// 32-bit value by 32 is undefined.
std::uint64_t load64(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint64_t{load32(b, at)} | (std::uint64_t{load32(b, at + 4)} << 32);
}

// The checksum of everything before the trailer, the state byte taken as 0.
std::uint32_t fileCrc(std::span<const std::uint8_t> body) {
  // The body must reach past the state byte, or the slices below run out of bounds. Callers hold
  // at least the 32 header bytes by then.
  const std::uint8_t zero = 0;
  std::uint32_t crc = crcUpdate(0xFFFFFFFFu, body.first(journalStateOffset));
  crc = crcUpdate(crc, std::span(&zero, 1));
  crc = crcUpdate(crc, body.subspan(journalStateOffset + 1));
  return crc ^ 0xFFFFFFFFu;
}

// Admits no slash and neither "." nor "..", so the identity can serve as a single folder name. The
// ranges are spelled out to stay independent of the locale.
bool identityIsPlain(std::string_view identity) {
  return !identity.empty() && identity != "." && identity != ".." &&
         std::all_of(identity.begin(), identity.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
         });
}

// Takes exactly eight digits and the suffix: "00000012.journal" gives 12, "12.journal" nothing.
// Eight digits cannot overflow, and "00000000.journal" is a valid 0, distinct from no result.
std::optional<std::uint64_t> numberOf(const std::string& name) {
  if (!name.ends_with(suffix) || name.size() != 8 + std::strlen(suffix)) return std::nullopt;
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(name[i] - '0');
  }
  return n;
}

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  return crcUpdate(0xFFFFFFFFu, bytes) ^ 0xFFFFFFFFu;
}

// With an identity of 5 bytes, no note and one unit of 100 bytes the file has 32 + 5 + 4 + 4 + 16
// + 100 + 4 = 165 bytes.
std::vector<std::uint8_t> encodeJournal(const Journal& journal) {
  std::vector<std::uint8_t> out(magic.begin(), magic.end());
  put16(out, version);
  out.push_back(static_cast<std::uint8_t>(journal.state));
  out.push_back(static_cast<std::uint8_t>(journal.kind));
  put32(out, journal.unitSize);
  put32(out, static_cast<std::uint32_t>(journal.units.size()));
  put64(out, journal.volumeSize);
  put16(out, static_cast<std::uint16_t>(journal.identity.size()));
  // Decoding refuses anything but 0 here.
  put16(out, 0);
  out.insert(out.end(), journal.identity.begin(), journal.identity.end());
  put32(out, static_cast<std::uint32_t>(journal.note.size()));
  out.insert(out.end(), journal.note.begin(), journal.note.end());
  // Must come before the units: it covers just what is in out so far, and decodeHead checks it
  // over the same range.
  put32(out, fileCrc(out));
  for (const JournalUnit& unit : journal.units) {
    put64(out, unit.offset);
    put32(out, static_cast<std::uint32_t>(unit.old.size()));
    put32(out, unit.newCrc);
    out.insert(out.end(), unit.old.begin(), unit.old.end());
  }
  put32(out, fileCrc(out));
  return out;
}

namespace {

// The header, the identity and the note, checked against bytes (the body, or the head of a file
// read alone); at ends past them, count is the unit count the header gives.
std::optional<Journal> decodeHead(std::span<const std::uint8_t> bytes, std::uint32_t& count, std::size_t& at,
                                  std::string& error) {
  auto refuse = [&](const char* why) {
    error = why;
    return std::nullopt;
  };
  if (bytes.size() < headerBytes || !std::equal(magic.begin(), magic.end(), bytes.begin()))
    return refuse("not a journal");
  const std::uint16_t fileVersion = load16(bytes, 8);
  if (fileVersion < 1 || fileVersion > version) return refuse("a journal of an unknown version");
  Journal j;
  const std::uint8_t state = bytes[journalStateOffset];
  const std::uint8_t kind = bytes[11];
  // Checked before the casts below, so that the enums hold known values only.
  if (state != 1 && state != 2) return refuse("bad state");
  if (kind != 1 && kind != 2) return refuse("bad kind");
  j.state = static_cast<JournalState>(state);
  j.kind = static_cast<JournalKind>(kind);
  j.unitSize = load32(bytes, 12);
  count = load32(bytes, 16);
  j.volumeSize = load64(bytes, 20);
  const std::size_t identityLength = load16(bytes, 28);
  if (j.unitSize != journalUnit) return refuse("bad unit size");
  if (load16(bytes, 30) != 0) return refuse("bad header");
  if (identityLength > identityLimit || headerBytes + identityLength > bytes.size()) return refuse("bad identity");
  j.identity.assign(reinterpret_cast<const char*>(bytes.data() + headerBytes), identityLength);
  if (!identityIsPlain(j.identity)) return refuse("bad identity");
  at = headerBytes + identityLength;
  if (fileVersion >= 2) {
    // at never passes the end, so this subtraction cannot wrap. Lengths are compared with what
    // remains instead of being added to at first.
    if (bytes.size() - at < 4) return refuse("truncated");
    const std::size_t noteLength = load32(bytes, at);
    at += 4;
    if (noteLength > journalNoteLimit || bytes.size() - at < noteLength) return refuse("bad note");
    j.note.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + noteLength));
    at += noteLength;
  }
  // Its own checksum lets the head be trusted without reading the old contents after it.
  if (fileVersion >= 3) {
    if (bytes.size() - at < 4 || fileCrc(bytes.first(at)) != load32(bytes, at))
      return refuse("bad checksum (the journal is damaged)");
    at += 4;
  }
  return j;
}

// The journal without its units: from the head alone where it carries a checksum of its own,
// else (older versions) from the whole file.
std::optional<Journal> readHeadOnly(JournalFiles& files, const std::string& path, std::string& error) {
  // 32 + 255 + 4 = 291 bytes reach the note length even behind the longest identity.
  const std::vector<std::uint8_t> start = files.readHead(path, headerBytes + identityLimit + 4);
  if (start.size() < headerBytes + 4 || !std::equal(magic.begin(), magic.end(), start.begin())) {
    error = "not a journal";
    return std::nullopt;
  }
  // Versions 1 and 2 have no head checksum, so the one at the end of the file has to vouch for the
  // head. The units are then dropped to give the same result as the short way.
  if (load16(start, 8) < 3) {
    auto bytes = files.read(path, journalSizeLimit, error);
    auto journal = bytes ? decodeJournal(*bytes, error) : std::nullopt;
    if (journal) journal->units.clear();
    return journal;
  }
  // These lengths are not yet covered by a checksum. They only size the second read, and are held
  // to their limits first so that a damaged one cannot ask for a huge read; decodeHead then checks
  // everything again.
  const std::size_t noteAt = headerBytes + load16(start, 28);
  if (noteAt > identityLimit + headerBytes || start.size() < noteAt + 4) {
    error = "bad identity";
    return std::nullopt;
  }
  const std::size_t noteLength = load32(start, noteAt);
  if (noteLength > journalNoteLimit) {
    error = "bad note";
    return std::nullopt;
  }
  const std::vector<std::uint8_t> head = files.readHead(path, noteAt + 4 + noteLength + 4);
  std::uint32_t count = 0;
  std::size_t at = 0;
  return decodeHead(head, count, at, error);
}

}  // namespace

std::optional<Journal> decodeJournal(std::span<const std::uint8_t> bytes, std::string& error) {
  auto refuse = [&](const char* why) {
    error = why;
    return std::nullopt;
  };
  if (bytes.size() < headerBytes + 4 || !std::equal(magic.begin(), magic.end(), bytes.begin()))
    return refuse("not a journal");
  const std::uint16_t fileVersion = load16(bytes, 8);
  if (fileVersion < 1 || fileVersion > version) return refuse("a journal of an unknown version");
  if (bytes.size() > journalSizeLimit) return refuse("too large for a journal");
  const std::span<const std::uint8_t> body = bytes.first(bytes.size() - 4);
  // Comes before the fields are read, so damage is reported as such and not as some odd field.
  if (fileCrc(body) != load32(bytes, body.size())) return refuse("bad checksum (the journal is damaged)");

  std::uint32_t count = 0;
  std::size_t at = 0;
  std::optional<Journal> head = decodeHead(body, count, at, error);
  if (!head) return std::nullopt;
  Journal& j = *head;
  // Each unit takes at least its header: a count that cannot fit is refused before any allocation.
  if (count > (body.size() - at) / unitHeaderBytes) return refuse("bad unit count");
  // With 40 bytes left, 40 / 16 allows a count of 2 at most, which bounds this reservation by the
  // file's size.
  j.units.reserve(count);
  // The lowest offset the next unit may have. It moves on by a whole unit even after a short one,
  // which rules out repeats and overlaps.
  std::uint64_t next = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Measured against body, not bytes, so that no unit reaches into the final checksum.
    if (body.size() - at < unitHeaderBytes) return refuse("truncated");
    JournalUnit unit;
    unit.offset = load64(bytes, at);
    const std::uint32_t length = load32(bytes, at + 8);
    unit.newCrc = load32(bytes, at + 12);
    at += unitHeaderBytes;
    // The offset is compared with the volume size first, so the subtraction cannot wrap. In a
    // volume of 8192 bytes, offset 8192 passes that test but leaves room for 0 bytes, and any
    // length is refused.
    if (unit.offset % j.unitSize != 0 || unit.offset < next || length == 0 || length > j.unitSize ||
        unit.offset > j.volumeSize || length > j.volumeSize - unit.offset)
      return refuse("a unit out of order or outside the volume");
    if (body.size() - at < length) return refuse("truncated");
    unit.old.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    next = unit.offset + j.unitSize;
    j.units.push_back(std::move(unit));
  }
  if (at != body.size()) return refuse("trailing bytes");
  return head;
}

// A null, empty or relative path is passed over. The empty result means no place for journals:
// entries then finds nothing and add fails with a message.
std::string journalRoot(const char* stateHome, const char* home) {
  auto trimmed = [](std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // "/" becomes empty so that the joined path starts with one slash, not two.
    return path == "/" ? std::string() : path;
  };
  if (stateHome && stateHome[0] == '/') return trimmed(stateHome) + "/fatrescue/journals";
  if (home && home[0] == '/') return trimmed(home) + "/.local/state/fatrescue/journals";
  return {};
}

// Files with other names are ignored. The ascending order matters: add takes the last number as
// the highest, and prune removes from the front as the oldest.
std::vector<JournalEntry> JournalStore::entries(const std::string& identity) {
  std::vector<JournalEntry> found;
  if (root_.empty()) return found;
  const std::string folder = folderOf(identity);
  for (const std::string& name : files_.list(folder))
    if (auto n = numberOf(name)) found.push_back({*n, folder + "/" + name});
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  return found;
}

std::string JournalStore::add(const Journal& journal, std::string& error) {
  if (root_.empty()) {
    error = "no home folder for the journal (set HOME or XDG_STATE_HOME)";
    return {};
  }
  const std::string folder = folderOf(journal.identity);
  if (!files_.makeFolder(folder, error)) return {};
  const auto existing = entries(journal.identity);
  // One past the highest, so gaps are not filled: after 3 and 7 comes 8. An emptied folder starts
  // at 1 again.
  const std::uint64_t number = existing.empty() ? 1 : existing.back().number + 1;
  // A ninth digit would make a name that numberOf does not recognise.
  if (number > 99999999) {
    error = "too many journals in " + folder;
    return {};
  }
  char name[32];
  std::snprintf(name, sizeof name, "%08llu%s", static_cast<unsigned long long>(number), suffix);
  const std::string path = folder + "/" + name;
  if (!files_.create(path, encodeJournal(journal), error)) return {};
  return path;
}

bool JournalStore::markCommitted(const std::string& path, std::string& error) {
  const std::uint8_t committed = static_cast<std::uint8_t>(JournalState::Committed);
  return files_.patch(path, journalStateOffset, std::span(&committed, 1), error);
}

// Gives pending and committed journals alike, for whatever identity they carry; the caller has to
// look at both.
std::optional<Journal> JournalStore::read(const std::string& path, std::string& error) {
  auto bytes = files_.read(path, journalSizeLimit, error);
  if (!bytes) return std::nullopt;
  return decodeJournal(*bytes, error);
}

void JournalStore::prune(const std::string& identity, std::size_t keep) {
  auto all = entries(identity);
  std::vector<std::string> committed;
  // With no more files than keep there cannot be too many committed ones, so no header needs
  // reading.
  if (all.size() <= keep) return;
  // The header says enough; a journal that is not a committed one is never counted or removed.
  for (const JournalEntry& entry : all) {
    const auto head = files_.readHead(entry.path, headerBytes);
    if (head.size() == headerBytes && std::equal(magic.begin(), magic.end(), head.begin()) &&
        head[journalStateOffset] == static_cast<std::uint8_t>(JournalState::Committed) &&
        head[11] == static_cast<std::uint8_t>(JournalKind::Operation))
      committed.push_back(entry.path);
  }
  // The sum on the left avoids wrapping when there are fewer than keep. Of 5 committed with keep
  // 2, the first three go.
  for (std::size_t i = 0; i + keep < committed.size(); ++i) files_.remove(committed[i]);
}

namespace {

// Without a slash, rfind gives npos, and npos + 1 is 0: the whole string.
std::string fileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

// A committed undo carries the file name of the operation it reversed as its note, and that
// operation's note is left out. Given operations 1 and 2 and an undo 3 noting "00000001.journal",
// only the note of 2 is returned. Matching waits until all entries are read, since an undo can
// come after its operation.
std::vector<std::vector<std::uint8_t>> JournalStore::committedNotes(const std::string& identity) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> operations;
  std::vector<std::string> undone;
  for (const JournalEntry& entry : entries(identity)) {
    std::string error;
    auto journal = readHeadOnly(files_, entry.path, error);
    if (!journal || journal->state != JournalState::Committed || journal->identity != identity) continue;
    if (journal->kind == JournalKind::Undo) undone.emplace_back(journal->note.begin(), journal->note.end());
    else operations.emplace_back(fileName(entry.path), std::move(journal->note));
  }
  std::vector<std::vector<std::uint8_t>> notes;
  for (auto& [name, note] : operations)
    if (std::find(undone.begin(), undone.end(), name) == undone.end()) notes.push_back(std::move(note));
  return notes;
}

// A failure does not stop the loop; the other undos are still tried and the result is false.
bool JournalStore::finishUndos(const std::string& identity) {
  bool ok = true;
  const std::string folder = folderOf(identity);
  for (const JournalEntry& entry : entries(identity)) {
    std::string error;
    auto journal = readHeadOnly(files_, entry.path, error);
    if (!journal || journal->kind != JournalKind::Undo || journal->state != JournalState::Committed) continue;
    const std::string undone(journal->note.begin(), journal->note.end());
    // The note is a bare file name of this folder, nothing else.
    const bool plain = !undone.empty() && undone.find('/') == std::string::npos && numberOf(undone);
    // The operation goes before its undo. Were the undo removed first and the work cut short, the
    // operation would count as committed again in committedNotes. If this removal fails, the undo
    // stays for a later call.
    if (plain && !remove(folder + "/" + undone)) {
      ok = false;
      continue;
    }
    // remove stands on the left so that it runs even after an earlier failure.
    ok = remove(entry.path) && ok;
  }
  return ok;
}

}  // namespace platform
