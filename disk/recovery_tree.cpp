/*
 * Turns a drive's directories into a flat list of entries with host names, ratings and cluster
 * chains, then reads file data through those chains. open() takes the directories in the order of
 * the scan, lists the deleted and live entries of each, and appends them with a parent that is an
 * index into the same list. That index is looked up by the directory's first sector, so a
 * directory's entry must be added before its contents are listed. path() climbs these indices, and
 * read() uses the geometry and chains open() stored, so both need a successful open() first.
 */
#include "disk/recovery_tree.h"

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <unordered_set>

#include "disk/drive.h"
#include "disk/entry_restore.h"
#include "disk/long_names.h"
#include "platform/little_endian.h"

namespace disk {

namespace {

std::string utf16ToUtf8(const std::u16string& text) {
  std::string out;
  // Each branch adds one UTF-8 sequence of one to four bytes, six bits per trailing byte: U+00FC
  // gives C3 (C0 | 3) and BC (80 | 3C).
  auto put = [&](char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    // A high surrogate counts only with a low one right after it, and ++i then consumes both: D83D
    // DE00 gives 10000 + F400 + 200 = 1F600. A surrogate without its partner becomes U+FFFD, since
    // UTF-8 has no form for it.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      put(0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00));
    } else if (c >= 0xD800 && c < 0xE000) {
      put(0xFFFD);
    } else {
      put(c);
    }
  }
  return out;
}

// Folds only A-Z and leaves the bytes of multi-byte UTF-8 characters alone, so names differing in
// the case of an umlaut still count as different.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  return s;
}

// A state other than the three named ones falls to Overwritten, the rating that promises least.
Rating ratingOf(std::int32_t startState) {
  switch (startState) {
    case startstate::restorable: return Rating::Restorable;
    case startstate::fragmented: return Rating::Fragmented;
    case startstate::live: return Rating::Live;
    default: return Rating::Overwritten;
  }
}

// The sector fills the high 32 bits and the offset the low 32, so two different places never share
// a key.
std::uint64_t placeKey(std::uint32_t chunkSector, std::uint32_t offset) {
  return std::uint64_t{chunkSector} << 32 | offset;
}

}  // namespace

std::string_view ratingWord(Rating rating) {
  switch (rating) {
    case Rating::Restorable: return "restorable";
    case Rating::Fragmented: return "fragmented";
    case Rating::Overwritten: return "overwritten";
    case Rating::Live: return "live";
  }
  // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
  // when a new rating lacks its word.
  return "overwritten";
}

std::string_view originWord(ChainOrigin origin) {
  switch (origin) {
    case ChainOrigin::Claims: return "claims";
    case ChainOrigin::Likeliest: return "likeliest";
    case ChainOrigin::NextFree: return "next-free";
    case ChainOrigin::Fat: return "fat";
    case ChainOrigin::None: return "none";
  }
  return "none";
}

// Needs at least 11 bytes; the case bits count as zero when byte 12 is not there. Base and
// extension have separate bits: README and TXT with 08h in byte 12 give "readme.TXT".
std::string hostShortName(std::span<const std::uint8_t> entry) {
  constexpr std::uint8_t smallBase = 0x08, smallExtension = 0x10;
  const std::uint8_t caseBits = entry.size() > 12 ? entry[12] : 0;
  auto small = [](std::uint8_t c, bool lower) {
    return lower && c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + 0x20) : c;
  };
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < 8 && entry[i] != ' '; ++i) bytes.push_back(small(entry[i], caseBits & smallBase));
  // The two tests must stay exclusive and in this order: a stored 05h becomes E5h here, and a
  // later test for the deleted mark would turn that real character into '_'.
  if (!bytes.empty() && bytes[0] == direntry::deletedMark) bytes[0] = '_';
  else if (!bytes.empty() && bytes[0] == direntry::escapedE5) bytes[0] = direntry::deletedMark;
  if (entry[8] != ' ') {
    bytes.push_back('.');
    for (std::size_t i = 8; i < 11 && entry[i] != ' '; ++i) bytes.push_back(small(entry[i], caseBits & smallExtension));
  }
  return platform::cp437ToUtf8(bytes);
}

std::string safeHostName(std::string name) {
  // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be negative
  // there, fall below 20h and be replaced.
  for (char& c : name)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  // The prefix gives "_", "_." and "_..", none of which a host takes for the current or parent
  // directory.
  if (name.empty() || name == "." || name == "..") name = "_" + name;
  return name;
}

std::string numberedName(std::string_view name, int n) {
  const std::size_t dot = name.rfind('.');
  // A dot in first place starts the name rather than an extension: ".cfg" becomes ".cfg (2)", not
  // " (2).cfg".
  const bool extension = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = extension ? name.substr(0, dot) : name;
  const std::string_view rest = extension ? name.substr(dot) : std::string_view{};
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(rest);
}

RecoveryTree::RecoveryTree(platform::Drives& drives) : drive_(std::make_unique<Drive>(drives)) {}

// Defined here, where Drive is a complete type; the header only declares it, and unique_ptr cannot
// delete an incomplete type.
RecoveryTree::~RecoveryTree() = default;

std::string RecoveryTree::path(std::size_t index) const {
  std::vector<const std::string*> names;
  // The index is signed so that the root's parent, -1, ends the climb; names are gathered from the
  // leaf up and joined in reverse.
  for (std::int64_t k = static_cast<std::int64_t>(index); k >= 0; k = entries_[static_cast<std::size_t>(k)].parent)
    names.push_back(&entries_[static_cast<std::size_t>(k)].name);
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) out += "/" + **it;
  return out;
}

bool RecoveryTree::open(char letter, bool live, std::string& error) {
  // The old tree goes first, so a failed open leaves no entries of the drive opened before.
  entries_.clear();
  drive_->closeDrive();
  const std::string drive = std::string("drive ") + static_cast<char>(letter & ~0x20) + ": ";
  DirectoryTree tree;
  std::int32_t directories = INT32_MAX;
  drive_->openDriveAndScanTree(static_cast<std::uint8_t>(letter), tree, directories);
  if (directories < 0) {
    error = drive + "cannot be read (no FAT volume, or a sector could not be read)";
    return false;
  }
  const DriveContext& c = drive_->context();
  const DriveGeometry& g = c.geometry;
  bytesPerSector_ = g.bytesPerSector;
  sectorsPerCluster_ = g.sectorsPerCluster;
  clusterBytes_ = g.clusterBytes();
  // Data clusters are numbered from 2, so 100 of them end at cluster 101.
  const std::uint32_t lastCluster = g.dataClusters + 1;

  // The directory chunk last read, for the entries' stored bytes and long names.
  std::uint32_t chunkSector = 0;
  std::vector<std::uint8_t> chunk;
  auto entryAt = [&](std::uint32_t sector, std::uint32_t offset) -> std::span<const std::uint8_t> {
    // The size is tested too: a failed read leaves the chunk empty, and a shortened one may end
    // before this entry. The returned span points into chunk and holds only until the next call
    // that reads.
    if (sector != chunkSector || chunk.size() < offset + direntry::size) {
      const std::uint32_t needed = offset / g.bytesPerSector + 1;
      chunk.assign(std::size_t{std::max<std::uint32_t>(needed, g.sectorsPerCluster)} * g.bytesPerSector, 0);
      chunkSector = sector;
      if (!drive_->readSectors(sector, static_cast<std::uint32_t>(chunk.size() / g.bytesPerSector), chunk)) {
        // The cluster-sized read failed, so only the sectors up to the entry are tried: offset 544
        // with 512-byte sectors needs 544 / 512 + 1 = 2. An unreadable sector further on then does
        // not lose this entry.
        chunk.assign(std::size_t{needed} * g.bytesPerSector, 0);
        if (!drive_->readSectors(sector, needed, chunk)) {
          chunk.clear();
          return {};
        }
      }
    }
    return std::span<const std::uint8_t>(chunk).subspan(offset, direntry::size);
  };
  // Stopping at needed clusters also ends a FAT chain that loops. A cluster is added before its
  // FAT entry is looked at, so the last one of the file is included.
  auto liveChain = [&](std::uint32_t start, std::uint64_t needed) {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t cur = start; chain.size() < needed && cur >= 2 && cur <= lastCluster;) {
      chain.push_back(cur);
      const FatEntry e = drive_->getFatEntry(cur);
      if (e.status != FatEntryStatus::Used) break;
      cur = e.value;
    }
    return chain;
  };
  // Empty when the start itself is not free. Used clusters are stepped over: start 5, three needed
  // and 6 in use gives 5, 7, 8. At the volume's end the chain may come out shorter than needed.
  auto nextFreeChain = [&](std::uint32_t start, std::uint64_t needed) {
    std::vector<std::uint32_t> chain;
    if (start < 2 || start > lastCluster || drive_->getFatEntry(start).status != FatEntryStatus::Free) return chain;
    for (std::uint32_t cur = start; chain.size() < needed && cur <= lastCluster; ++cur)
      if (drive_->getFatEntry(cur).status == FatEntryStatus::Free) chain.push_back(cur);
    return chain;
  };

  std::unordered_map<std::uint32_t, std::int32_t> directoryBySector;
  // Names already given out, in lower case, per parent index; -1 stands for the root.
  std::unordered_map<std::int32_t, std::unordered_set<std::string>> namesIn;
  const std::size_t count = static_cast<std::size_t>(directories);
  for (std::size_t d = 0; d < count; ++d) {
    const std::int32_t sector = tree.sectors[d];
    std::int32_t parent = -1;
    if (d > 0) {
      auto found = directoryBySector.find(static_cast<std::uint32_t>(sector));
      if (found == directoryBySector.end()) continue;  // its entry is not listed: no path to it
      parent = found->second;
    }
    EntryLists deleted, present;
    std::int32_t deletedCount = INT32_MAX, liveCount = INT32_MAX;
    drive_->listDirectoryEntries(0, sector, deletedCount, deleted);
    if (deletedCount >= 0) drive_->listDirectoryEntries(1, sector, liveCount, present);
    // One unreadable directory fails the whole open, and the entries gathered so far are dropped
    // rather than left as a partial tree.
    if (deletedCount < 0 || liveCount < 0) {
      error = drive + "a directory cannot be read";
      entries_.clear();
      return false;
    }
    const VolumeClaims& claims = drive_->volumeClaims();
    // Places of the deleted entries, so that one which the live listing returns as well is not
    // added a second time.
    std::unordered_set<std::uint64_t> listedDeleted;
    for (std::int32_t k = 0; k < deletedCount; ++k)
      listedDeleted.insert(placeKey(static_cast<std::uint32_t>(deleted.chunkSectors[k]),
                                    static_cast<std::uint32_t>(deleted.offsets[k])));

    auto add = [&](const EntryLists& lists, std::int32_t k, bool isDeleted) {
      const auto at = static_cast<std::uint32_t>(lists.offsets[k]);
      const auto inChunk = static_cast<std::uint32_t>(lists.chunkSectors[k]);
      std::span<const std::uint8_t> raw = entryAt(inChunk, at);
      // An entry whose bytes cannot be read is left out, and the open goes on.
      if (raw.empty()) return;
      TreeEntry e;
      e.parent = parent;
      e.deleted = isDeleted;
      e.directory = (raw[direntry::attribute] & direntry::directory) != 0;
      e.size = e.directory ? 0 : platform::load32(raw, direntry::fileSize);
      e.time = platform::load16(raw, direntry::time);
      e.date = platform::load16(raw, direntry::date);
      e.startCluster = static_cast<std::uint32_t>(lists.startClusters[k]);
      e.firstSector = static_cast<std::uint32_t>(lists.startSectors[k]);
      std::string listed(reinterpret_cast<const char*>(lists.names[k].data()), lists.names[k].size());
      while (!listed.empty() && listed.back() == ' ') listed.pop_back();
      e.shortName = platform::cp437ToUtf8(std::span(reinterpret_cast<const std::uint8_t*>(listed.data()), listed.size()));
      // Relies on entryAt having just loaded this chunk: it passes the bytes from the chunk's
      // start through this entry, as long-name parts stand before their 8.3 entry.
      std::optional<EntryLongName> longName =
          entryLongName(*drive_, std::span<const std::uint8_t>(chunk).first(at + direntry::size), inChunk, at,
                        static_cast<std::uint32_t>(sector));
      e.hasLongName = longName.has_value();
      e.name = safeHostName(e.hasLongName ? utf16ToUtf8(longName->name) : hostShortName(raw));
      // Rounded up in 64 bits, as a size near 4 GiB would overflow 32: 1025 bytes in 512-byte
      // clusters need 3, an empty file 0. For a directory only the first cluster is kept.
      const std::uint64_t needed = e.directory ? 1 : (std::uint64_t{e.size} + clusterBytes_ - 1) / clusterBytes_;
      if (!isDeleted) {
        e.rating = Rating::Live;
        e.origin = ChainOrigin::Fat;
        e.chain = liveChain(e.startCluster, needed);
      } else {
        e.rating = ratingOf(lists.startStates[k]);
        const std::int64_t i = claims.worked ? claims.find(inChunk, at) : -1;
        if (i >= 0) {
          const Claim& claim = claims.claims[static_cast<std::size_t>(i)];
          e.chain = std::vector<std::uint32_t>(claim.chain);
          e.origin = claim.verdict == ClaimVerdict::Determined ? ChainOrigin::Claims
                     : claim.verdict == ClaimVerdict::Ambiguous ? ChainOrigin::Likeliest
                                                                : ChainOrigin::None;
        } else {
          e.chain = nextFreeChain(e.startCluster, needed);
          // An empty file needs no clusters, so its empty chain is not reported as None.
          e.origin = e.chain.empty() && needed > 0 ? ChainOrigin::None : ChainOrigin::NextFree;
        }
        if (e.directory && e.chain.empty() && e.rating != Rating::Overwritten) e.chain = {e.startCluster};
      }
      std::unordered_set<std::string>& taken = namesIn[parent];
      std::string name = e.name;
      // Numbers are put on the original name, not the last attempt, so a third "A.TXT" becomes "A
      // (3).TXT" and not "A (2) (3).TXT".
      for (int n = 2; !taken.insert(lowerAscii(name)).second; ++n) name = numberedName(e.name, n);
      e.name = std::move(name);
      const auto index = static_cast<std::int32_t>(entries_.size());
      // When two entries lead to the same first sector, the first one added stays the parent of
      // what is found there.
      if (e.directory) directoryBySector.try_emplace(e.firstSector, index);
      entries_.push_back(std::move(e));
    };
    // Live entries first, so that they keep their names.
    for (std::int32_t k = 0; k < liveCount; ++k) {
      const bool isDirectory = present.attributes[k][1] == 'D';
      // Live directories are kept even without live, because deleted entries inside them need a
      // parent for their path.
      if ((!live && !isDirectory) ||
          listedDeleted.contains(placeKey(static_cast<std::uint32_t>(present.chunkSectors[k]),
                                          static_cast<std::uint32_t>(present.offsets[k]))))
        continue;
      add(present, k, false);
    }
    for (std::int32_t k = 0; k < deletedCount; ++k) add(deleted, k, true);
  }
  return true;
}

bool RecoveryTree::read(std::size_t index, std::uint64_t offset, std::span<std::uint8_t> out) {
  if (index >= entries_.size() || clusterBytes_ == 0) return false;
  const TreeEntry& e = entries_[index];
  // At or past the end only an empty request succeeds; directories have size 0 and so yield no
  // data.
  if (offset >= e.size) return out.empty();
  // A request past the end is shortened and still succeeds; the caller's bytes beyond the size
  // stay untouched.
  if (out.size() > e.size - offset) out = out.first(static_cast<std::size_t>(e.size - offset));
  std::vector<std::uint8_t> buffer;
  while (!out.empty()) {
    const std::uint64_t k = offset / clusterBytes_;
    // A chain too short for the size fails only here, when the missing cluster is reached; bytes
    // before it may already be in out.
    if (k >= e.chain.size()) return false;
    // Neighbouring clusters in one read, up to 1 MiB.
    std::uint64_t run = 1;
    const std::uint64_t within = offset % clusterBytes_;
    // Clusters the rest of the request touches, counting the skipped start: 100 bytes in and 1000
    // wanted, with 512-byte clusters, gives 1611 / 512 = 3.
    const std::uint64_t wanted = (within + out.size() + clusterBytes_ - 1) / clusterBytes_;
    while (run < wanted && k + run < e.chain.size() && e.chain[k + run] == e.chain[k] + run &&
           run * clusterBytes_ < (1u << 20))
      ++run;
    const std::uint32_t first = drive_->context().geometry.firstSectorOf(e.chain[k]);
    const auto sectors = static_cast<std::uint32_t>(run * sectorsPerCluster_);
    const std::size_t runBytes = static_cast<std::size_t>(run * clusterBytes_);
    std::size_t n = 0;
    if (within == 0 && runBytes <= out.size()) {
      // Whole clusters straight into the caller's bytes.
      if (!drive_->readSectors(first, sectors, out.first(runBytes))) return false;
      n = runBytes;
    } else {
      // A run that starts inside a cluster or ends past the request goes through buffer, since
      // sectors are read whole; from two 512-byte clusters entered at 100, at most 924 bytes are
      // copied.
      buffer.resize(runBytes);
      if (!drive_->readSectors(first, sectors, buffer)) return false;
      n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), runBytes - within));
      std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(within), n, out.begin());
    }
    out = out.subspan(n);
    offset += n;
  }
  return true;
}

}  // namespace disk
