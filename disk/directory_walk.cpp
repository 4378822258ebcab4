#include "disk/directory_walk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#include "disk/drive.h"
#include "platform/little_endian.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace disk {

namespace {

using platform::load16;
using platform::load32;

// Each with the entry's start cluster (startClusterOf).
bool isLiveSubdirectory(std::span<const std::uint8_t> e, std::uint32_t start) {
  return (e[direntry::attribute] & direntry::directory) != 0 && e[0] != direntry::deletedMark &&
         e[0] != direntry::dotMark && load32(e, direntry::fileSize) == 0 && start != 0;
}

// A deleted directory's entry: one that names a cluster.
bool isDeletedSubdirectory(std::span<const std::uint8_t> e, std::uint32_t start) {
  return (e[direntry::attribute] & direntry::directory) != 0 && (e[direntry::attribute] & direntry::volumeLabel) == 0 &&
         e[0] == direntry::deletedMark && start != 0;
}

// A live directory entry with a size, as some systems write one: a directory when its first
// cluster says so (beginsWithItsDotEntry).
bool isSizedSubdirectory(std::span<const std::uint8_t> e, std::uint32_t start) {
  return (e[direntry::attribute] & direntry::directory) != 0 && (e[direntry::attribute] & direntry::volumeLabel) == 0 &&
         e[0] != direntry::deletedMark && e[0] != direntry::dotMark && load32(e, direntry::fileSize) != 0 && start != 0;
}

}  // namespace

namespace {

// Little-endian words of entry bytes: byte i of the text is bits 8i to 8i + 7.
std::uint64_t loadText64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

std::uint32_t loadText32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

void storeText64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

void storeText32(std::uint8_t* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, sizeof v);
}

constexpr std::uint64_t blanks = 0x2020202020202020;
#if !defined(__SSE2__)
constexpr std::uint64_t highBits = 0x8080808080808080;

// The high bit of each byte of w that is above 20h (the bytes a name keeps), no other bits.
// Bytes from 80h up keep theirs; below, adding 5Fh carries into bit 7 from 21h on, and never
// beyond the byte.
constexpr std::uint64_t keptBytes(std::uint64_t w) {
  return (((w & ~highBits) + 0x5F5F5F5F5F5F5F5F) | w) & highBits;
}

// For a field of 8 bytes: the number k of leading bytes above 20h when every byte after them is
// a blank (the usual, blank-padded name), else -1.
int paddedLength(std::uint64_t field) {
  std::uint64_t dropped = ~keptBytes(field) & highBits;
  // The bytes from the first one dropped on (none when every byte is kept) must be blanks.
  std::uint64_t firstDropped = dropped & (~dropped + 1);
  std::uint64_t fromThere = ~((firstDropped >> 7) - 1);
  if (((field ^ blanks) & fromThere) != 0) return -1;
  return std::countr_zero(dropped) / 8;
}
#endif

// The rule byte by byte, for names with bytes left out in the middle.
std::size_t displayNameByBytes(std::span<const std::uint8_t> entry, bool deletedForm, std::span<std::uint8_t, 12> out) {
  std::uint8_t text[16];
  storeText64(text, blanks);
  storeText64(text + 8, blanks);
  std::size_t length = 0;
  for (std::size_t i = 0; i < 11; ++i) {
    if (i == 8) text[length++] = '.';
    std::uint8_t b = i == 0 && deletedForm ? std::uint8_t{'?'} : entry[direntry::name + i];
    if (b > 0x20) text[length++] = b;
  }
  if (text[length - 1] == '.') text[--length] = ' ';
  std::memcpy(out.data(), text, 12);
  return length;
}

// Inlined into the listing loop.
// The lengths of the name and of the extension (k of 8, j of 3 bytes) of an entry whose fields are
// blank-padded at the end as DOS writes them: the leading bytes above 20h, then blanks only. False
// for any other shape. In deleted form the first byte counts as kept.
[[gnu::always_inline]] inline bool paddedFields(std::span<const std::uint8_t> entry, bool deletedForm, int& k, int& j) {
#if defined(__SSE2__)
  // One comparison of the 16 leading bytes for each class; bit i of a mask is byte i.
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry.data()));
  // Unsigned "above 20h" as a signed comparison with the sign bits flipped.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  unsigned kept = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpgt_epi8(_mm_xor_si128(bytes, flip), _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80)))));
  unsigned blank = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
  if (deletedForm) kept |= 1;
  unsigned nameKept = kept & 0xFF;
  unsigned extensionKept = (kept >> 8) & 0x07;
  // Every byte left out is a blank, and the kept ones of each field form its start.
  bool padded = ((~kept & ~blank & 0x7FF) | (nameKept & (nameKept + 1)) | (extensionKept & (extensionKept + 1))) == 0;
  k = std::countr_zero(nameKept + 1);
  j = std::countr_zero(extensionKept + 1);
  return padded;
#else
  std::uint64_t name = loadText64(entry.data() + direntry::name);
  if (deletedForm) name = (name & ~std::uint64_t{0xFF}) | '?';
  const std::uint8_t* x = entry.data() + direntry::name + 8;
  // The fourth byte and on of the extension's word are blanks, as after a short extension.
  std::uint64_t extension = x[0] | std::uint64_t{x[1]} << 8 | std::uint64_t{x[2]} << 16 | (blanks << 24);
  k = paddedLength(name);
  j = paddedLength(extension);
  return k >= 0 && j >= 0;
#endif
}

// Inlined into the listing loop.
[[gnu::always_inline]] inline std::size_t placeName(std::span<const std::uint8_t> entry, bool deletedForm,
                                                    std::span<std::uint8_t, 12> out) {
  // Runs for every entry listed. A name and an extension that are blank-padded at the end, as DOS
  // writes them, need no byte moved: the name is stored as it stands, blanks after it, and the
  // full stop with the extension over the name's padding. The stores overlap but nothing is read
  // back. Anything else goes byte by byte, and so does an extension ending in a full stop (the
  // end rule removes it).
  int k, j;
  if (!paddedFields(entry, deletedForm, k, j) || (j > 0 && entry[direntry::name + 7 + j] == '.'))
    return displayNameByBytes(entry, deletedForm, out);
  std::uint64_t name = loadText64(entry.data() + direntry::name);
  if (deletedForm) name = (name & ~std::uint64_t{0xFF}) | '?';
  storeText64(out.data(), name);
  storeText32(out.data() + 8, static_cast<std::uint32_t>(blanks));
  if (j > 0) {
    // The full stop and the extension's three bytes (the attribute byte is shifted out).
    std::uint32_t extension = loadText32(entry.data() + direntry::name + 8);
    storeText32(out.data() + k, '.' | extension << 8);
  }
  return static_cast<std::size_t>(k + (j == 0 ? 0 : 1 + j));
}

}  // namespace

std::size_t displayName(std::span<const std::uint8_t> entry, bool deletedForm, std::span<std::uint8_t, 12> out) {
  return placeName(entry, deletedForm, out);
}

std::int32_t packedDate(std::uint16_t d) {
  return 19800000 + 10000 * (d >> 9) + 100 * ((d >> 5) & 0x0F) + (d & 0x1F);
}

std::int32_t packedTime(std::uint16_t t) {
  return 10000 * (t >> 11) + 100 * ((t >> 5) & 0x3F) + (t & 0x1F);
}

// The lists written so far; a tree given as a DirectoryTree (grow) gains room as it fills, up to
// limit directories.
struct Drive::TreeOutput {
  std::span<platform::FixedText<50>> paths;
  std::span<std::int32_t> sectors;
  DirectoryTree* grow = nullptr;
  std::size_t limit = 0;
  std::vector<bool> deletedSeen;  // the deleted directories' clusters already walked
  std::vector<bool> gathered;     // the directory clusters whose entries were gathered
};

// The ten lists as plain element pointers, the next element to write, and what the entries are
// rated on. The listing loop works on a local copy, which stays in registers: the name bytes are
// stored through byte pointers, which may alias any record in memory, so fields read from one
// would be reloaded after every store.
struct Drive::EntryOutput {
  platform::FixedText<12>* names;
  platform::FixedText<6>* attributes;
  std::uint32_t* sizes;
  std::int32_t *dates, *times, *startClusters, *startSectors, *chunkSectors, *offsets, *startStates;
  std::size_t next = 0;
  DriveGeometry geometry;
  FatView fat;
};

namespace {

// The six attribute letters of each combination of the bits 20h to 01h, in the order A D V S H R.
constexpr auto attributeLetters = [] {
  std::array<std::array<std::uint8_t, 6>, 64> table{};
  constexpr std::uint8_t letters[6] = {'A', 'D', 'V', 'S', 'H', 'R'};
  for (int bits = 0; bits < 64; ++bits)
    for (int i = 0; i < 6; ++i) table[bits][i] = (bits >> (5 - i)) & 1 ? letters[i] : '-';
  return table;
}();

static_assert(direntry::archive == 0x20 && direntry::readOnly == 0x01, "the table's bit order");

}  // namespace

// The number of chunks of the directory whose first chunk is at sector: the root region's own
// count, or the number of distinct clusters of the chain, which stops short of a loop (Brent's
// cycle search on the FAT in memory), so a looping chain is read once round and no entry twice.
// On FAT32, whose chains can be millions of clusters long, no more than a directory can hold.
std::uint32_t Drive::chunkLimit(std::uint32_t sector) const {
  const std::uint32_t chunks = chainChunks(sector);
  if (context_.geometry.hasFixedRoot()) return chunks;
  const std::uint32_t most = direntry::maxPerDirectory / (context_.geometry.clusterBytes() / direntry::size);
  return std::min(chunks, std::max<std::uint32_t>(most, 1));
}

std::uint32_t Drive::chainChunks(std::uint32_t sector) const {
  const DriveGeometry& g = context_.geometry;
  if (sector < g.firstDataSector) return (g.firstDataSector - sector + g.sectorsPerCluster - 1) / g.sectorsPerCluster;
  auto next = [this](std::uint32_t& cluster) {
    const std::uint32_t after = nextChainCluster(cluster);
    if (after == 0) return false;
    cluster = after;
    return true;
  };
  std::uint32_t start = (sector - g.firstDataSector) / g.sectorsPerCluster + 2;
  std::uint32_t bound = context_.fat.entryCount() + 1;
  std::uint32_t cluster = start;
  std::uint32_t length = 1;
  while (length <= bound) {
    if (!next(cluster)) return length;
    ++length;
  }
  // Longer than the FAT: the chain loops. Cycle length lambda, then the lead-in mu.
  std::uint32_t power = 1, lambda = 1;
  std::uint32_t tortoise = start, hare = start;
  next(hare);
  while (tortoise != hare) {
    if (power == lambda) {
      tortoise = hare;
      power *= 2;
      lambda = 0;
    }
    next(hare);
    ++lambda;
  }
  tortoise = hare = start;
  for (std::uint32_t i = 0; i < lambda; ++i) next(hare);
  std::uint32_t mu = 0;
  while (tortoise != hare) {
    next(tortoise);
    next(hare);
    ++mu;
  }
  return mu + lambda;
}

// Reads the chunk at sector. One that starts in the root region stops at its end: only the
// root's sectors are read and the entry position after them marks the end of the directory.
bool Drive::readChunk(std::uint32_t sector, std::span<std::uint8_t> buffer) {
  const DriveGeometry& g = context_.geometry;
  std::uint32_t count = g.sectorsPerCluster;
  bool cut = sector < g.firstDataSector && sector + count > g.firstDataSector;
  if (cut) count = g.firstDataSector - sector;
  if (!readSectors(sector, count, buffer)) return false;
  if (cut) buffer[count * g.bytesPerSector] = direntry::endOfDirectory;
  return true;
}

// True when the first sector of data cluster `cluster` can be read and begins with a "." entry,
// a directory, naming that cluster.
bool Drive::beginsWithItsDotEntry(std::uint32_t cluster) {
  const DriveGeometry& g = context_.geometry;
  if (cluster < 2 || cluster >= context_.fat.entryCount()) return false;
  std::unique_ptr<std::uint8_t[]> buffer;
  if (!obtainBuffer(buffer, g.bytesPerSector)) return false;
  std::span<const std::uint8_t> sector(buffer.get(), g.bytesPerSector);
  if (!readSectors(g.firstSectorOf(cluster), 1, std::span<std::uint8_t>(buffer.get(), g.bytesPerSector))) return false;
  static constexpr std::uint8_t dotName[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  return std::equal(dotName, dotName + 11, sector.begin()) && (sector[direntry::attribute] & direntry::directory) != 0 &&
         startClusterOf(sector, !g.hasFixedRoot()) == cluster;
}

namespace {

// Every slot holds an entry: a directory that had room left ended in this cluster.
bool fullDirectoryCluster(std::span<const std::uint8_t> cluster) {
  for (std::size_t at = 0; at + direntry::size <= cluster.size(); at += direntry::size)
    if (cluster[at] == direntry::endOfDirectory) return false;
  return true;
}

bool soundNameByte(std::uint8_t b) {
  static constexpr std::string_view refused = "\"*+,./:;<=>?[\\]|";
  return b >= 0x20 && b != 0x7F && refused.find(static_cast<char>(b)) == std::string_view::npos;
}

// One entry as a system writes it: a long-name part, or an 8.3 entry with a sound name, attribute,
// date and time and a start inside the volume (0 only for an empty file). Never "." or "..",
// which only a directory's first cluster holds, and never a volume label.
bool soundEntry(std::span<const std::uint8_t> e, std::uint32_t lastCluster, bool fat32) {
  const std::uint8_t attribute = e[direntry::attribute];
  if (attribute == 0x0F) {
    const std::uint8_t ordinal = e[0];
    const bool ordinalSound = ordinal == direntry::deletedMark || ((ordinal & 0x3F) >= 1 && (ordinal & 0x3F) <= 20 && (ordinal & 0x80) == 0);
    return ordinalSound && e[12] == 0 && e[26] == 0 && e[27] == 0;
  }
  if ((attribute & 0xC0) != 0 || (attribute & direntry::volumeLabel) != 0) return false;
  const std::uint8_t first = e[0];
  if (first != direntry::deletedMark && first != 0x05 && (first == ' ' || !soundNameByte(first))) return false;
  for (std::size_t i = 1; i < 11; ++i)
    if (!soundNameByte(e[i])) return false;
  // Stored 8.3 names are upper case (small letters are the case bits of byte 12, and nothing else
  // is kept there): text that happens to fit the other fields fails here.
  if (std::any_of(e.begin(), e.begin() + 11, [](std::uint8_t b) { return b >= 'a' && b <= 'z'; }) || (e[12] & ~0x18) != 0)
    return false;
  const std::uint16_t date = platform::load16(e, direntry::date), time = platform::load16(e, direntry::time);
  const std::uint32_t month = (date >> 5) & 0x0F, day = date & 0x1F;
  if (date != 0 && (month < 1 || month > 12 || day < 1)) return false;
  if ((time >> 11) > 23 || ((time >> 5) & 0x3F) > 59 || (time & 0x1F) > 29) return false;
  const std::uint32_t start = startClusterOf(e, fat32);
  if (start == 1 || start > lastCluster) return false;
  if (start == 0) return (attribute & direntry::directory) == 0 && platform::load32(e, direntry::fileSize) == 0;
  return true;
}

}  // namespace

// A later cluster of a directory: sound entries from its first slot on, at least one of them an
// 8.3 entry, and after them (a 00h slot) nothing but zeros, as systems clear a directory's new
// cluster.
bool soundDirectoryContinuation(std::span<const std::uint8_t> cluster, std::uint32_t lastCluster, bool fat32) {
  bool shortEntry = false;
  std::size_t at = 0;
  for (; at + direntry::size <= cluster.size() && cluster[at] != direntry::endOfDirectory; at += direntry::size) {
    std::span<const std::uint8_t> e = cluster.subspan(at, direntry::size);
    if (e[0] == direntry::dotMark || !soundEntry(e, lastCluster, fat32)) return false;
    shortEntry = shortEntry || e[direntry::attribute] != 0x0F;
  }
  return shortEntry && std::all_of(cluster.begin() + static_cast<std::ptrdiff_t>(at), cluster.end(), [](std::uint8_t b) { return b == 0; });
}

std::uint32_t Drive::nextChainCluster(std::uint32_t cluster) const {
  const FatEntry e = getFatEntry(cluster);
  // Clusters 0 and 1 hold no data: a link to them ends the chain like a free entry.
  if (e.status == FatEntryStatus::Used) return e.value < 2 ? 0 : e.value;
  if (e.status != FatEntryStatus::Free) return 0;
  auto found = context_.foundChains.next.find(cluster);
  return found == context_.foundChains.next.end() ? 0 : found->second;
}

// The FAT no longer says where a deleted directory went on, but its later clusters still hold
// its entries. While a cluster is full, the next is the first free cluster above it (going on
// from the volume's start at its end, as allocators hand them out) that holds a directory's
// later cluster and belongs to no other chain found; at most continuationSearch free clusters
// are looked at for each, and a chain holds no more clusters than a directory's entries fill.
const std::vector<std::uint32_t>& Drive::foundDirectoryChain(std::uint32_t first) {
  DriveContext::FoundChains& found = context_.foundChains;
  if (auto known = found.byFirst.find(first); known != found.byFirst.end()) return known->second;
  const DriveGeometry& g = context_.geometry;
  const std::uint32_t last = lastUsableCluster(g, context_.fat);
  auto isFree = [&](std::uint32_t c) { return c >= 2 && c <= last && getFatEntry(c).status == FatEntryStatus::Free; };
  std::vector<std::uint32_t> chain;
  std::unique_ptr<std::uint8_t[]> buffer;
  if (isFree(first) && obtainBuffer(buffer, g.clusterBytes()) && beginsWithItsDotEntry(first) &&
      readChunk(g.firstSectorOf(first), {buffer.get(), g.clusterBytes()})) {
    std::span<std::uint8_t> cluster(buffer.get(), g.clusterBytes());
    const std::uint32_t most = std::max<std::uint32_t>(1, direntry::maxPerDirectory / (g.clusterBytes() / direntry::size));
    std::vector<std::uint8_t> head(g.bytesPerSector);
    // A cluster's content does not change while the chains are kept: each is read once.
    if (found.unavailable.empty()) found.unavailable.assign(std::size_t{last} + 1, false);
    chain.push_back(first);
    found.unavailable[first] = true;
    // All steps together go round the volume at most twice: a crafted one cannot make each step
    // go round it.
    std::uint64_t steps = 0;
    const std::uint64_t stepBudget = 2 * std::uint64_t{last} + continuationSearch;
    while (chain.size() < most && fullDirectoryCluster(cluster) && steps < stepBudget) {
      std::uint32_t next = 0;
      std::uint32_t c = chain.back();
      for (std::uint32_t looked = 0; looked < continuationSearch && next == 0 && ++steps <= stepBudget;) {
        c = c >= last ? 2 : c + 1;
        if (c == chain.back()) break;
        if (!isFree(c)) continue;
        ++looked;
        if (found.unavailable[c]) continue;
        // The first sector tells most clusters apart; the whole one decides.
        if (readSectors(g.firstSectorOf(c), 1, head) && head[0] != direntry::endOfDirectory && head[0] != direntry::dotMark &&
            soundEntry({head.data(), direntry::size}, last, !g.hasFixedRoot()) && readChunk(g.firstSectorOf(c), cluster) &&
            soundDirectoryContinuation(cluster, last, !g.hasFixedRoot()))
          next = c;
        found.unavailable[c] = true;
      }
      if (next == 0) break;
      found.next[chain.back()] = next;
      chain.push_back(next);
    }
  }
  return found.byFirst.emplace(first, std::move(chain)).first->second;
}

std::vector<bool> broughtWithTheirDirectory(const std::vector<GatheredEntry>& entries) {
  std::vector<bool> liveInside(entries.size(), false), brought(entries.size(), false);
  for (const GatheredEntry& e : entries)
    if (!e.markedDeleted && e.parent >= 0) liveInside[static_cast<std::size_t>(e.parent)] = true;
  for (std::size_t j = 0; j < entries.size(); ++j)
    brought[j] = entries[j].parent >= 0 && (!entries[j].markedDeleted || !liveInside[static_cast<std::size_t>(entries[j].parent)]);
  return brought;
}

std::uint32_t Drive::directoryChunkBefore(std::uint32_t directorySector, std::uint32_t chunkSector) {
  const DriveGeometry& g = context_.geometry;
  if (chunkSector < g.firstDataSector)
    return g.hasFixedRoot() && chunkSector >= g.firstRootSector + g.sectorsPerCluster ? chunkSector - g.sectorsPerCluster : 0;
  if (chunkSector == directorySector || g.sectorsPerCluster == 0) return 0;
  const std::uint32_t last = lastUsableCluster(g, context_.fat);
  auto clusterOf = [&](std::uint32_t sector) { return (sector - g.firstDataSector) / g.sectorsPerCluster + 2; };
  const std::uint32_t target = clusterOf(chunkSector);
  if (directorySector < g.firstDataSector) {
    if (directorySector != 0) return 0;
    for (std::uint32_t c = 2; c <= last; ++c)
      if (getFatEntry(c).status == FatEntryStatus::Used && getFatEntry(c).value == target) return g.firstSectorOf(c);
    for (const auto& [from, to] : context_.foundChains.next)
      if (to == target) return g.firstSectorOf(from);
    return 0;
  }
  const std::uint32_t first = clusterOf(directorySector);
  if (first < 2 || first > last) return 0;
  if (getFatEntry(first).status == FatEntryStatus::Free) foundDirectoryChain(first);
  // Bounded by the volume's clusters: a chain that loops ends.
  for (std::uint32_t c = first, steps = 0; steps < last; ++steps) {
    const std::uint32_t next = nextChainCluster(c);
    if (next == target) return g.firstSectorOf(c);
    if (next == 0 || next == first) return 0;
    c = next;
  }
  return 0;
}

// Moves the level's slot to the directory's next chunk and reads it; false when there is none
// or it cannot be read (the directory then ends).
bool Drive::nextDirectoryChunk(int level, std::span<std::uint8_t> buffer) {
  DriveContext& c = context_;
  const DriveGeometry& g = c.geometry;
  std::uint32_t sector = c.sectorStack[level];
  std::uint32_t next;
  if (sector < g.firstDataSector) {
    next = sector + g.sectorsPerCluster;
    if (next >= g.firstDataSector) return false;
  } else {
    const std::uint32_t cluster = nextChainCluster((sector - g.firstDataSector) / g.sectorsPerCluster + 2);
    if (cluster == 0) return false;
    next = g.firstSectorOf(cluster);
  }
  c.sectorStack[level] = next;
  return readChunk(next, buffer);
}

void Drive::emitTreeEntry(int level, TreeOutput& out) {
  DriveContext& c = context_;
  if (c.listed >= out.paths.size() && out.grow && c.listed < out.limit) {
    const std::size_t size = std::min(out.limit, std::max<std::size_t>(2 * out.paths.size(), 64));
    out.grow->paths.resize(size);
    out.grow->sectors.resize(size);
    out.paths = out.grow->paths;
    out.sectors = out.grow->sectors;
  }
  if (c.listed >= out.paths.size() || c.listed >= out.sectors.size()) return;
  platform::FixedText<50>& path = out.paths[c.listed];
  std::size_t length = c.pathLength > 0 ? c.pathLength - 1 : 0;  // without the final backslash
  path.assign(std::span<const std::uint8_t>(c.directoryPath.data(), std::min<std::size_t>(length, 50)));
  out.sectors[c.listed] = static_cast<std::int32_t>(c.sectorStack[level]);
  ++c.listed;
  --c.remaining;
}

// Whether the chunk holds an entry the claims gather (Drive::gatherChunk).
bool Drive::holdsDeletedEntries(std::span<const std::uint8_t> chunk, bool insideDeleted) const {
  const FatView fat = context_.fat.view();
  for (std::size_t at = 0; at + direntry::size <= chunk.size(); at += direntry::size) {
    const std::uint8_t* e = chunk.data() + at;
    if (e[0] == direntry::endOfDirectory) return false;
    const std::uint8_t attribute = e[direntry::attribute];
    if (e[0] == direntry::dotMark || (attribute & direntry::volumeLabel)) continue;  // long names carry the label bit
    const std::uint32_t start = startClusterOf({e, direntry::size}, fat.fatType == 32);
    if (start == 0) continue;
    if (insideDeleted || e[0] == direntry::deletedMark || fat.get(start).status == FatEntryStatus::Free) return true;
  }
  return false;
}

// A deleted directory (or one inside a deleted tree) is looked into while its first cluster is
// free and still begins with its own "." entry; only that cluster is read (its chain is gone),
// and each such cluster once.
bool Drive::deletedDirectoryReadable(std::uint32_t cluster, TreeOutput& out) {
  if (cluster < 2 || cluster >= context_.fat.entryCount() || getFatEntry(cluster).status != FatEntryStatus::Free)
    return false;
  if (out.deletedSeen.empty()) out.deletedSeen.assign(context_.fat.entryCount(), false);
  if (out.deletedSeen[cluster] || !beginsWithItsDotEntry(cluster)) return false;
  out.deletedSeen[cluster] = true;
  return true;
}

void Drive::walkDirectoryTree(int level, TreeOutput& out, bool insideDeleted, std::int64_t parentPlace) {
  DriveContext& c = context_;
  const DriveGeometry& g = c.geometry;
  std::uint32_t clusterBytes = g.clusterBytes();
  std::unique_ptr<std::uint8_t[]> buffer;
  if (!obtainBuffer(buffer, clusterBytes)) {
    c.failed = true;
    return;
  }
  std::span<std::uint8_t> chunk(buffer.get(), clusterBytes);
  // An unreadable subdirectory ends there; only an unreadable root fails the scan.
  if (!readChunk(c.sectorStack[level], chunk)) {
    if (level == 0) c.failed = true;
    return;
  }
  std::uint32_t clusterLimit = c.fat.entryCount();
  // A deleted directory goes on where its content shows, no longer where the FAT says.
  if (insideDeleted && c.sectorStack[level] >= g.firstDataSector)
    foundDirectoryChain((c.sectorStack[level] - g.firstDataSector) / g.sectorsPerCluster + 2);
  std::uint32_t chunkCount = chunkLimit(c.sectorStack[level]);
  for (std::uint32_t chunks = 1; chunks <= chunkCount; ++chunks) {
    // The walk notes the chunks that hold deleted entries (each directory cluster once), so that
    // the claims read those again and no other.
    const std::uint32_t sector = c.sectorStack[level];
    const std::uint32_t dataCluster = sector < g.firstDataSector ? 0 : (sector - g.firstDataSector) / g.sectorsPerCluster + 2;
    if (dataCluster == 0 || (dataCluster < out.gathered.size() && !out.gathered[dataCluster])) {
      if (dataCluster != 0) out.gathered[dataCluster] = true;
      if (holdsDeletedEntries(chunk, insideDeleted)) c.scannedChunks.push_back({sector, insideDeleted, parentPlace});
    }
    const std::uint8_t* const end = chunk.data() + clusterBytes / direntry::size * direntry::size;
    for (const std::uint8_t* p = chunk.data(); p != end; p += direntry::size) {
      if (p[0] == direntry::endOfDirectory) return;
      // Most entries are files: the attribute byte alone passes them over.
      if ((p[direntry::attribute] & direntry::directory) == 0) continue;
      std::span<const std::uint8_t> e(p, direntry::size);
      // A deleted directory is listed, named "?...", after its parent, and so is the tree below it.
      const bool markedDeleted = p[0] == direntry::deletedMark;
      const std::uint32_t cluster = markedDeleted ? deletedDirectoryStart(e) : startClusterOf(e, !g.hasFixedRoot());
      // A live directory whose cluster is free (left by another tool) is read as a deleted one.
      bool deletedHere = markedDeleted || insideDeleted;
      if (deletedHere) {
        const bool looksLikeDirectory = markedDeleted ? isDeletedSubdirectory(e, cluster)
                                                      : isLiveSubdirectory(e, cluster) || isSizedSubdirectory(e, cluster);
        if (!looksLikeDirectory || !deletedDirectoryReadable(cluster, out)) continue;
      } else if (!isLiveSubdirectory(e, cluster) && !(isSizedSubdirectory(e, cluster) && beginsWithItsDotEntry(cluster))) {
        continue;
      } else {
        deletedHere = cluster < clusterLimit && getFatEntry(cluster).status == FatEntryStatus::Free &&
                      deletedDirectoryReadable(cluster, out);
      }

      std::uint32_t first = g.firstSectorOf(cluster);
      std::uint8_t name[12];
      std::size_t nameLength = displayName(e, markedDeleted, name);
      bool tooDeep = level + 1 >= sectorStackSlots;
      bool outsideFat = cluster < 2 || cluster >= clusterLimit;
      bool tooLong = c.pathLength + nameLength + 1 > directoryPathBytes - 1;
      bool backToAncestor =
          std::find(c.levelFirstSector.begin(), c.levelFirstSector.begin() + level + 1, first) !=
          c.levelFirstSector.begin() + level + 1;
      // What the bounds leave out is counted, so the screen can say so.
      if ((tooDeep || tooLong) && !outsideFat && !backToAncestor && nameLength != 0) ++c.leftOut;
      if (tooDeep || outsideFat || tooLong || backToAncestor || nameLength == 0) continue;

      std::size_t parentLength = c.pathLength;
      std::copy_n(name, nameLength, c.directoryPath.begin() + c.pathLength);
      c.pathLength += nameLength;
      c.directoryPath[c.pathLength++] = '\\';
      c.directoryPath[c.pathLength] = 0;
      c.sectorStack[level + 1] = first;
      c.levelFirstSector[level + 1] = first;
      emitTreeEntry(level + 1, out);
      if (c.remaining == 0) return;
      // Inside a deleted directory, its own gathered entry is the parent of what it holds.
      const std::int64_t below =
          deletedHere ? static_cast<std::int64_t>(std::uint64_t{sector} << 32 | static_cast<std::uint64_t>(p - chunk.data())) : -1;
      walkDirectoryTree(level + 1, out, deletedHere, below);
      if (c.failed || c.remaining == 0) return;
      c.pathLength = parentLength;
      c.directoryPath[c.pathLength] = 0;
    }
    if (chunks == chunkCount || !nextDirectoryChunk(level, chunk)) return;
  }
}

void Drive::openDriveAndScanTree(const std::uint8_t& letter, std::span<platform::FixedText<50>> paths,
                                 std::span<std::int32_t> sectors, std::int32_t& count) {
  std::size_t capacity = std::min({static_cast<std::size_t>(count & 0xFFFF), paths.size(), sectors.size()});
  TreeOutput out{paths.first(capacity), sectors.first(capacity), nullptr, capacity, {}, {}};
  const std::optional<std::uint32_t> listed = scanTree(letter, out);
  count = listed ? static_cast<std::int32_t>(*listed) : -1;
}

void Drive::openDriveAndScanTree(const std::uint8_t& letter, DirectoryTree& tree, std::int32_t& count) {
  const std::size_t limit = count > 0 ? static_cast<std::size_t>(count) : 0;
  const std::size_t start = std::min(limit, tree.paths.size());
  TreeOutput out{std::span(tree.paths).first(start), std::span(tree.sectors).first(std::min(start, tree.sectors.size())),
                 &tree, limit, {}, {}};
  const std::optional<std::uint32_t> listed = scanTree(letter, out);
  count = listed ? static_cast<std::int32_t>(*listed) : -1;
  tree.leftOut = context_.leftOut;
}

std::optional<std::uint32_t> Drive::scanTree(std::uint8_t letter, TreeOutput& out) {
  DriveContext& c = context_;
  forgetClaims();
  c.listed = 0;
  c.leftOut = 0;
  c.failed = false;
  auto fail = [&]() -> std::optional<std::uint32_t> {
    closeDrive();
    return std::nullopt;
  };
  if (c.state != DriveState::Closed) return fail();
  selectDrive(letter);
  c.directoryPath.fill(0);
  c.directoryPath[0] = c.driveLetter;
  c.directoryPath[1] = ':';
  c.directoryPath[2] = '\\';
  c.pathLength = 3;
  c.remaining = static_cast<std::uint32_t>(out.limit);

  readBootSector();
  if (c.failed) return fail();
  c.sectorStack[0] = c.geometry.firstRootSector;
  c.levelFirstSector[0] = c.geometry.firstRootSector;
  // The root is listed before the FAT is loaded (and kept when the load fails), if there is room.
  if (c.remaining > 0) emitTreeEntry(0, out);
  decideFatType();
  loadFat();
  if (c.failed) return fail();
  out.gathered.assign(c.fat.entryCount(), false);
  if (c.remaining > 0) walkDirectoryTree(0, out, false, -1);
  if (c.failed) return fail();
  // Lists that filled, or directories passed over, leave entries ungathered: the claims then
  // gather on their own when first needed.
  c.gatheredAtScan = c.remaining > 0 && c.leftOut == 0;
  if (!c.gatheredAtScan) c.scannedChunks.clear();
  c.state = DriveState::TreeScanned;
  return c.listed;
}

// Inlined into the listing's loop (its only caller), so that the lists' pointers stay in registers.
template <bool deleted>
[[gnu::always_inline]] inline void Drive::emitDirectoryEntry(std::span<const std::uint8_t> e,
                                                                  std::uint32_t chunkSector, std::uint32_t offset,
                                                                  EntryOutput& out) {
  const std::size_t k = out.next++;
  const std::uint32_t cluster = startClusterOf(e, out.fat.fatType == 32);
  placeName(e, deleted && e[0] == direntry::deletedMark, out.names[k].bytes);
  std::memcpy(out.attributes[k].data(), attributeLetters[e[direntry::attribute] & 0x3F].data(), 6);
  out.dates[k] = packedDate(load16(e, direntry::date));
  out.times[k] = packedTime(load16(e, direntry::time));
  out.sizes[k] = load32(e, direntry::fileSize);
  out.startClusters[k] = static_cast<std::int32_t>(cluster);
  out.startSectors[k] = cluster == 0 ? 0 : static_cast<std::int32_t>(out.geometry.firstSectorOf(cluster));
  out.chunkSectors[k] = static_cast<std::int32_t>(chunkSector);
  out.offsets[k] = static_cast<std::int32_t>(offset);
  out.startStates[k] = !deleted ? 1 : out.fat.get(cluster).status == FatEntryStatus::Free ? 0 : -1;
}

// Lists the selected entries of the chunk in slot 0 of the sector stack; true when the directory
// ends in it or the lists are full. The mode is a template argument so that the selection is
// decided once per chunk rather than per entry.
template <bool deleted>
bool Drive::listChunk(std::span<const std::uint8_t> chunk, std::size_t capacity, EntryOutput& out) {
  const std::uint32_t chunkSector = context_.sectorStack[0];
  const std::uint8_t* const start = chunk.data();
  const std::uint8_t* const end = start + chunk.size() / direntry::size * direntry::size;
  EntryOutput local = out;
  // The high word of the start cluster counts on FAT32 only.
  const std::uint8_t highMask = local.fat.fatType == 32 ? 0xFF : 0;
  auto highWord = [highMask](const std::uint8_t* p) {
    return (p[direntry::startClusterHigh] | p[direntry::startClusterHigh + 1]) & highMask;
  };
  bool ended = false;
  for (const std::uint8_t* p = start; p != end; p += direntry::size) {
    const std::uint8_t first = p[0];
    if (first == direntry::endOfDirectory) {
      ended = true;
      break;
    }
    // Deleted entries with a start cluster; live files (empty ones too) and live directories with
    // one. Volume labels (and long-name entries, which carry the label bit) never.
    const std::uint8_t attribute = p[direntry::attribute];
    const bool noCluster = (p[direntry::startCluster] | p[direntry::startCluster + 1] | highWord(p)) == 0;
    // Among the deleted ones also a live entry whose start cluster is free (left behind by another
    // tool, or inside a tree removed as a whole), under its own name.
    bool selected = deleted ? !noCluster && (first == direntry::deletedMark ||
                                             (first != direntry::dotMark &&
                                              local.fat.get(startClusterOf({p, direntry::size}, local.fat.fatType == 32))
                                                      .status == FatEntryStatus::Free))
                            : first != direntry::deletedMark && first != direntry::dotMark &&
                                  !(noCluster && (attribute & direntry::directory));
    if (!selected || (attribute & direntry::volumeLabel)) continue;
    emitDirectoryEntry<deleted>(std::span<const std::uint8_t>(p, direntry::size), chunkSector,
                                static_cast<std::uint32_t>(p - start), local);
    if (local.next == capacity) {
      ended = true;
      break;
    }
  }
  out.next = local.next;
  return ended;
}

void Drive::listDirectoryEntries(const std::int32_t& mode, const std::int32_t& firstSector,
                                 std::int32_t& count, std::span<platform::FixedText<12>> names,
                                 std::span<platform::FixedText<6>> attributes,
                                 std::span<std::int32_t> dates, std::span<std::int32_t> times,
                                 std::span<std::uint32_t> sizes, std::span<std::int32_t> startClusters,
                                 std::span<std::int32_t> startSectors, std::span<std::int32_t> chunkSectors,
                                 std::span<std::int32_t> offsets, std::span<std::int32_t> startStates) {
  std::size_t capacity = std::min({static_cast<std::size_t>(count & 0xFFFF), names.size(), attributes.size(),
                                   dates.size(), times.size(), sizes.size(), startClusters.size(),
                                   startSectors.size(), chunkSectors.size(), offsets.size(), startStates.size()});
  EntryOutput out{names.data(),         attributes.data(),   sizes.data(),   dates.data(),
                  times.data(),         startClusters.data(), startSectors.data(),
                  chunkSectors.data(),  offsets.data(),      startStates.data(),
                  0,                    context_.geometry,   context_.fat.view()};
  const std::optional<std::uint32_t> listed = listEntries(mode, firstSector, out, capacity, capacity, nullptr);
  count = listed ? static_cast<std::int32_t>(*listed) : -1;
}

void Drive::listDirectoryEntries(const std::int32_t& mode, const std::int32_t& firstSector,
                                 std::int32_t& count, EntryLists& l) {
  const std::size_t limit = count > 0 ? static_cast<std::size_t>(count) : 0;
  EntryOutput out{l.names.data(),         l.attributes.data(),   l.sizes.data(),   l.dates.data(),
                  l.times.data(),         l.startClusters.data(), l.startSectors.data(),
                  l.chunkSectors.data(),  l.offsets.data(),      l.startStates.data(),
                  0,                      context_.geometry,     context_.fat.view()};
  const std::optional<std::uint32_t> listed =
      listEntries(mode, firstSector, out, std::min<std::size_t>(limit, l.capacity()), limit, &l);
  count = listed ? static_cast<std::int32_t>(*listed) : -1;
}

// Lists into out, which has room for room entries; lists given as EntryLists (grow) gain room
// before each chunk, so that a chunk never fills them, up to limit entries.
std::optional<std::uint32_t> Drive::listEntries(std::int32_t mode, std::int32_t firstSector, EntryOutput& out,
                                                std::size_t room, std::size_t limit, EntryLists* grow) {
  DriveContext& c = context_;
  auto fail = [&]() -> std::optional<std::uint32_t> {
    closeDrive();
    return std::nullopt;
  };
  if (c.state == DriveState::Closed) return fail();
  c.listed = 0;
  c.failed = false;
  c.mode = static_cast<std::uint8_t>(mode & 0xFF);
  c.sectorStack[0] = static_cast<std::uint32_t>(firstSector);
  c.levelFirstSector[0] = static_cast<std::uint32_t>(firstSector);
  c.remaining = static_cast<std::uint32_t>(room);
  // The view was taken before the checks; the held FAT is the one to rate with.
  out.geometry = c.geometry;
  out.fat = c.fat.view();

  std::uint32_t clusterBytes = c.geometry.clusterBytes();
  const std::size_t perChunk = clusterBytes / direntry::size;
  auto makeRoom = [&] {
    // Room for a whole chunk and one entry more: a chunk that filled the lists would end the listing.
    if (!grow || room >= limit || room - out.next > perChunk) return;
    room = std::min(limit, std::max({2 * room, out.next + perChunk + 1, std::size_t{64}}));
    grow->resize(room);
    out.names = grow->names.data();
    out.attributes = grow->attributes.data();
    out.sizes = grow->sizes.data();
    out.dates = grow->dates.data();
    out.times = grow->times.data();
    out.startClusters = grow->startClusters.data();
    out.startSectors = grow->startSectors.data();
    out.chunkSectors = grow->chunkSectors.data();
    out.offsets = grow->offsets.data();
    out.startStates = grow->startStates.data();
  };
  std::unique_ptr<std::uint8_t[]> buffer;
  if (!obtainBuffer(buffer, clusterBytes)) return fail();
  std::span<std::uint8_t> chunk(buffer.get(), clusterBytes);
  makeRoom();
  if (const std::uint32_t first = c.sectorStack[0]; first >= c.geometry.firstDataSector) {
    const std::uint32_t cluster = (first - c.geometry.firstDataSector) / c.geometry.sectorsPerCluster + 2;
    if (cluster < c.fat.entryCount() && getFatEntry(cluster).status == FatEntryStatus::Free) foundDirectoryChain(cluster);
  }
  // A first chunk that cannot be read ends the directory at once.
  bool done = room == 0 || !readChunk(c.sectorStack[0], chunk);
  std::uint32_t chunkCount = chunkLimit(c.sectorStack[0]);
  for (std::uint32_t chunks = 1; !done && chunks <= chunkCount; ++chunks) {
    makeRoom();
    done = c.mode == 0 ? listChunk<true>(chunk, room, out) : listChunk<false>(chunk, room, out);
    if (!done && (chunks == chunkCount || !nextDirectoryChunk(0, chunk))) done = true;
  }
  c.listed = static_cast<std::uint32_t>(out.next);
  c.remaining = static_cast<std::uint32_t>(room - out.next);
  if (c.mode == 0 && out.next > 0 && !ratesLater())
    rateByClaims(out, out.next);
  c.state = DriveState::EntriesListed;
  return c.listed;
}

// The listing has rated each deleted entry by its start cluster alone; the claims rate it by its
// whole chain, and give the start that a cleared high word left to be worked out. An entry the
// gathering did not reach keeps the start-cluster rating.
void Drive::rateByClaims(std::span<ListedRating> rows) {
  const VolumeClaims& claims = volumeClaims();
  // A directory's letter brings back its tree: one that would bring back undetermined files is
  // rated as they are. Worked out at the first such directory, once for the listing.
  std::vector<bool> guessedBelow;
  auto treeGuesses = [&](std::size_t directory) {
    if (guessedBelow.empty()) {
      const std::vector<GatheredEntry>& all = claims.gathered.entries;
      const std::vector<bool> brought = broughtWithTheirDirectory(all);
      guessedBelow.assign(all.size(), false);
      for (std::size_t j = 0; j < all.size(); ++j) {
        if (all[j].facts.directory || !brought[j] || claims.startStateOf(static_cast<std::int64_t>(j)) != startstate::fragmented)
          continue;
        // Up through the directories whose restore takes it along.
        for (std::int32_t p = all[j].parent, depth = 0; p >= 0 && depth < 64; ++depth) {
          const auto at = static_cast<std::size_t>(p);
          if (guessedBelow[at]) break;
          guessedBelow[at] = true;
          if (!brought[at]) break;
          p = all[at].parent;
        }
      }
    }
    return guessedBelow[directory];
  };
  std::int64_t previous = -1;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    ListedRating& row = rows[k];
    const bool sameChunk = k > 0 && row.chunkSector == rows[k - 1].chunkSector && row.offset > rows[k - 1].offset;
    std::int64_t i = claims.find(static_cast<std::uint32_t>(row.chunkSector), static_cast<std::uint32_t>(row.offset),
                                 sameChunk ? previous : -1);
    previous = i;
    if (i < 0) continue;
    row.startState = claims.startStateOf(i);
    const GatheredEntry& e = claims.gathered.entries[static_cast<std::size_t>(i)];
    if (e.facts.directory && row.startState == startstate::restorable && treeGuesses(static_cast<std::size_t>(i)))
      row.startState = startstate::fragmented;
    if (e.startCandidates != 0 && static_cast<std::uint32_t>(row.startCluster) != e.facts.startCluster) {
      row.startCluster = static_cast<std::int32_t>(e.facts.startCluster);
      row.startSector = static_cast<std::int32_t>(context_.geometry.firstSectorOf(e.facts.startCluster));
    }
  }
}

}  // namespace disk
