// The DOS file services on an arbitrary image, driven by a script of operations.
//
// Input: IMAGE, SCRIPT, then a 16-bit little-endian word: bits 0-14 the script's length, bit 15
// a read-only drive. The image is drive A: (in memory), B: is a drive without medium. Paths
// are either raw bytes from the script or built from a small dictionary of names, wildcards,
// separators and drive prefixes, so that the fuzzer reaches existing files and directories.
//
// Nothing may crash or run unbounded. One property is checked as well, on an image whose tree
// is sound (every directory and file chain ends, no cluster is used twice or marked free while
// in use, nothing stands after a directory's end mark): on a file this run created, bytes written read back as written and a gap left by a
// seek past the end reads as zeros. On a broken image a new file may be given a cluster of its
// own directory, as on DOS; and once a raw sector write has changed the volume under the
// services, the check is no longer made.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "storage/block_device.h"
#include "storage/drives.h"
#include "storage/fat_codec.h"
#include "storage/fat_volume.h"
#include "storage/file_services.h"

namespace fileservicesfuzz {

inline void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "file services: %s\n", what);
  std::abort();
}

class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
  std::uint32_t dword() { return word() | static_cast<std::uint32_t>(word()) << 16; }
  std::string raw(std::size_t length) {
    std::string s;
    while (length-- > 0 && !done()) s.push_back(static_cast<char>(byte()));
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Names of the seed images and what DOS programs type.
// clang-format off
constexpr std::array<const char*, 20> names = {
    "SUB", "DEEP", "README.TXT", "A.DAT", "NEW.TXT", "X", "*.*", "*", "????????.???", "..", ".",
    "TRAMBINA.FAT", "LONGNAMEFILE.EXTENSION", "HIDDEN.SYS", "b.dat", "\x81" "BER.TXT",
    "\xE5" "X.TXT", "A*.D?T", "NEW", "LABEL"};
// clang-format on
constexpr std::array<const char*, 8> prefixes = {"", "", "\\", "A:", "A:\\", "a:/", "B:", "C:"};

inline std::string path(Script& s) {
  const std::uint8_t p = s.byte();
  if (p & 0x80) return s.raw(p & 0x1F);
  std::string text = prefixes[p & 7];
  const int components = 1 + (p >> 3 & 3);
  for (int k = 0; k < components; ++k) {
    const std::uint8_t n = s.byte();
    if (k > 0) text += n & 0x80 ? '/' : '\\';
    text += names[n % names.size()];
  }
  if (p & 0x40) text += s.byte() & 1 ? "\\" : " ";
  return text;
}

// Whether every chain of the tree is sound, read here on the bytes without the services.
inline bool soundTree(const std::vector<std::uint8_t>& image) {
  const auto parsed = platform::parseFatBootSector(image, image.size());
  if (!parsed.ok()) return false;
  const platform::FatGeometry& g = parsed.value;
  const platform::FatCodec codec(g.kind);
  const std::uint64_t fat = std::uint64_t{g.reservedSectors} * g.bytesPerSector;
  auto next = [&](std::uint32_t c) -> std::uint32_t {
    const std::uint64_t at = fat + codec.byteOffset(c);
    if (at + codec.windowBytes() > image.size()) return 0;
    return codec.decode(c, image.data() + at);
  };
  // FAT32 may claim far more clusters than the image holds: those past it count as broken.
  const std::uint32_t last = g.hasFixedRoot() ? g.lastCluster() : g.usableClusters + 1;
  std::vector<std::uint8_t> used(last + 1, 0);
  // The clusters of a chain, or empty when it is broken or meets a used cluster.
  auto chain = [&](std::uint32_t start) {
    std::vector<std::uint32_t> clusters;
    for (std::uint32_t c = start;;) {
      if (c < 2 || c > last || used[c]) return std::vector<std::uint32_t>{};
      used[c] = 1;
      clusters.push_back(c);
      c = next(c);
      if (codec.isEndOfChain(c)) return clusters;
    }
  };
  // Directories as byte ranges of their slots.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  if (g.hasFixedRoot()) {
    ranges.emplace_back(std::uint64_t{g.firstRootSector} * g.bytesPerSector, std::uint64_t{g.rootEntries} * 32);
  } else {
    const auto root = chain(g.rootCluster);
    if (root.empty()) return false;
    for (std::uint32_t c : root) ranges.emplace_back(g.clusterOffset(c), g.bytesPerCluster());
  }
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    if (ranges.size() > 512) return false;
    const auto [from, length] = ranges[k];
    if (from + length > image.size()) return false;
    bool ended = false;
    for (std::uint64_t at = from; at < from + length; at += 32) {
      const std::uint8_t* e = image.data() + at;
      // An entry after the end mark comes back when a new entry takes the mark's slot.
      if (ended && e[0] != 0) return false;
      ended = ended || e[0] == 0;
      if (ended) continue;
      if (e[0] == 0xE5 || e[0] == '.' || (e[11] & 0x0F) == 0x0F || (e[11] & 0x08)) continue;
      const std::uint32_t start = e[26] | e[27] << 8 | (g.hasFixedRoot() ? 0 : (e[20] | e[21] << 8) << 16);
      const bool directory = e[11] & 0x10;
      if (start == 0 && !directory) continue;
      const auto clusters = chain(start);
      if (clusters.empty()) return false;
      if (directory)
        for (std::uint32_t c : clusters)
          ranges.emplace_back(g.clusterOffset(c), g.bytesPerCluster());
    }
  }
  return true;
}

struct Run {
  Run(std::vector<std::uint8_t>& image, bool writable)
      : device(image, writable), trusted(soundTree(image)) {
    drives.mapVolume('A', device);
    drives.mapNoMedium('B');
  }

  platform::Drives drives;
  platform::MemoryDevice device;
  bool trusted;  // a sound tree, and no raw write has changed the volume yet
  platform::FileServices files{drives,
                               [] { return platform::makeDosTimestamp(1993, 5, 17, 15, 18, 30); }};
  std::int32_t lastHandle = 0;
  std::set<std::int32_t> created;  // handles of files this run created
  std::array<platform::SearchArea, 2> areas;
  std::vector<std::uint8_t> buffer;

  std::int32_t handle(Script& s) {
    const std::uint8_t b = s.byte();
    return b < 0x80 ? lastHandle : static_cast<std::int32_t>(b % 24) - 2;
  }
  std::span<const std::uint8_t> pattern(std::size_t length, std::uint8_t seed) {
    buffer.resize(length);
    for (std::size_t i = 0; i < length; ++i)
      buffer[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return buffer;
  }

  void writeAndReadBack(Script& s);
  void pokeSector(Script& s);
  void step(Script& s);
};

void Run::writeAndReadBack(Script& s) {
  const std::int32_t h = handle(s);
  const std::uint8_t how = s.byte();
  const std::uint32_t length = s.word() % 5000;
  const std::uint32_t gap = how & 1 ? s.word() % 3000 : 0;
  if (!trusted || !created.count(h)) return;
  const auto end = files.seek(h, 0, platform::SeekOrigin::End);
  if (!end.ok()) return;
  const std::uint32_t at = how & 2 ? end.value / 2 : end.value + gap;
  if (!files.seek(h, static_cast<std::int32_t>(at), platform::SeekOrigin::Start).ok()) return;
  const auto bytes = pattern(length, how);
  const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  const auto written = files.write(h, data);
  if (!written.ok()) return;
  check(written.value <= length, "no more written than given");

  std::vector<std::uint8_t> back(written.value);
  if (!files.seek(h, static_cast<std::int32_t>(at), platform::SeekOrigin::Start).ok()) return;
  const auto read = files.read(h, back);
  if (!read.ok()) return;  // the write overwrote the file's own entry on a broken volume
  check(read.value == written.value, "what was written can be read");
  check(std::equal(back.begin(), back.end(), data.begin()), "data reads back as written");

  if (at > end.value && written.value == length && length > 0) {
    std::vector<std::uint8_t> hole(at - end.value, 0xAA);
    if (!files.seek(h, static_cast<std::int32_t>(end.value), platform::SeekOrigin::Start).ok())
      return;
    const auto holeRead = files.read(h, hole);
    if (!holeRead.ok()) return;
    check(holeRead.value == hole.size(), "the gap can be read");
    check(std::all_of(hole.begin(), hole.end(), [](std::uint8_t b) { return b == 0; }),
          "a gap reads as zeros");
  }
}

// Changes a few bytes of one sector through the absolute services, under open files and
// searches: what the disk layer does while the programs run.
void Run::pokeSector(Script& s) {
  const std::uint32_t sector = s.word() % 64;
  const std::uint32_t offset = s.word();
  const std::string bytes = s.raw(s.byte() % 16);
  const std::uint32_t sectorSize = drives.sectorSize(0);
  if (sectorSize == 0) return;
  std::vector<std::uint8_t> data(sectorSize);
  if (!drives.absoluteRead(0, platform::SectorForm::Packet, sector, 1, data)) return;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    data[(offset + i) % sectorSize] = static_cast<std::uint8_t>(bytes[i]);
  if (drives.absoluteWrite(0, platform::SectorForm::Packet, sector, 1, data)) trusted = false;
}

void Run::step(Script& s) {
  switch (s.byte() % 20) {
    case 0: {
      const std::string p = path(s);
      const std::uint8_t flags = s.byte();
      const auto r = files.create(
          p, flags & 0x80 ? platform::CreateMode::NewOnly : platform::CreateMode::Truncate,
          flags & 0x3F);
      if (r.ok()) {
        check(r.value >= platform::FileServices::firstHandle, "file handles start at 5");
        lastHandle = r.value;
        created.insert(r.value);
      }
      break;
    }
    case 1: {
      const std::string p = path(s);
      const auto r = files.open(p, static_cast<platform::OpenAccess>(s.byte() % 4));
      if (r.ok()) {
        lastHandle = r.value;
        created.erase(r.value);
      }
      break;
    }
    case 2: {
      const std::int32_t h = handle(s);
      buffer.assign(s.word() % 9000, 0);
      const auto r = files.read(h, buffer);
      if (r.ok()) check(r.value <= buffer.size(), "no more read than asked");
      break;
    }
    case 3: {
      const std::int32_t h = handle(s);
      const std::uint32_t length = s.word() % 9000;
      const auto r = files.write(h, pattern(length, s.byte()));
      if (r.ok()) check(r.value <= length, "no more written than given");
      break;
    }
    case 4: {
      const std::int32_t h = handle(s);
      const std::uint8_t how = s.byte();
      const auto offset = static_cast<std::int32_t>(how & 0x80 ? s.dword() : s.word());
      files.seek(h, offset, static_cast<platform::SeekOrigin>(how % 3));
      break;
    }
    case 5: {
      const std::int32_t h = handle(s);
      if (files.close(h) == platform::DosError::None) created.erase(h);
      break;
    }
    case 6:
      files.remove(path(s));
      break;
    case 7:
      files.getAttributes(path(s));
      break;
    case 8: {
      const std::string p = path(s);
      files.setAttributes(p, s.byte());
      break;
    }
    case 9: {
      const std::string p = path(s);
      const std::uint8_t mask = s.byte();
      files.findFirst(p, mask, areas[mask >> 7]);
      break;
    }
    case 10: {
      platform::SearchArea& area = areas[s.byte() & 1];
      // A search ends: DOS directories hold at most 65,536 entries.
      for (int k = 0; k < 70000 && files.findNext(area) == platform::DosError::None; ++k)
        check(k < 65536, "a search ends");
      break;
    }
    case 11: {
      static constexpr char letters[] = {0, 'A', 'a', 'B', 'C', 'Z', '@', '['};
      const auto r = files.freeSpace(letters[s.byte() % 8]);
      if (r.ok())
        check(r.value.freeClusters <= r.value.totalClusters, "no more free than there is");
      break;
    }
    case 12:
      files.setCurrentDrive(static_cast<char>(s.byte()));
      break;
    case 13:
      files.changeDirectory(path(s));
      break;
    case 14:
      files.currentDirectory(static_cast<char>(s.byte() % 4 == 0 ? 0 : 'A'));
      break;
    case 15:
      pokeSector(s);
      break;
    case 16:
      writeAndReadBack(s);
      break;
    case 17:
      drives.resetDisk();
      break;
    case 18: {
      // Clusters to spare: a run of them (or none) somewhere in the first 4,096.
      const std::uint32_t from = s.word() % 4096, length = s.word() % 4096;
      std::vector<std::uint8_t> claimed(from + length, 0);
      std::fill(claimed.begin() + from, claimed.end(), 1);
      files.spareClusters(static_cast<char>(s.byte() & 1 ? 'A' : 'a'), claimed);
      break;
    }
    case 19: {
      const std::string p = path(s);
      files.forecastClusters(p, s.dword());
      break;
    }
  }
}

inline int run(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint16_t footer = static_cast<std::uint16_t>(data[size - 2] | data[size - 1] << 8);
  const std::size_t scriptLength = std::min<std::size_t>(footer & 0x7FFF, size - 2);
  const std::size_t imageLength = size - 2 - scriptLength;
  std::vector<std::uint8_t> image(data, data + imageLength);
  Run r(image, !(footer & 0x8000));
  Script s(data + imageLength, scriptLength);
  for (int k = 0; k < 256 && !s.done(); ++k) r.step(s);
  return 0;
}

}  // namespace fileservicesfuzz

#ifndef FATRESCUE_FUZZ_ENTRY_ONLY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fileservicesfuzz::run(data, size);
}
#endif
