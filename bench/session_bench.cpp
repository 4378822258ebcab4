// A recovery as the user works it: TRAMBIN's own listing and undelete (the disk layer the program
// calls) restore every deleted entry in the order the listing shows them, directory by directory
// down the tree, on one copy of each volume, listing again after each restore as the screen does
// (and keeping the guessed restores across listings, as the program's session does);
// a directory is restored by its letter, and what its tree brings back counts behind its row's
// rating. Beside it the same restores made independently, each on a fresh copy of the volume, and
// The Sleuth Kit's `icat -r` on every intact deleted file.
//
// Volumes: the seeded desktop day of the tests' builder (random bytes, and real formats written
// two and three at a time); folders of JPEG, PDF, ZIP and text files written and deleted by mtools
// (mkfs.fat FAT12 floppy, 64 MB FAT16, 512 MB FAT32 with 4 KB clusters), folders of several
// clusters removed with mdeltree and as Windows removes them; the same written by the Linux kernel's
// vfat driver under user-mode Linux (parallel copies, rm -r), where linux.uml is installed; and
// files written one after another, 2 s apart, and deleted together.
//
//   session_bench [--volumes N] [--seed S] [--only TEXT] [--no-kernel] [--keep DIR] [--why]
//                 [--copy-out [--trambin PATH]]
//
// --copy-out: instead of restoring, runs the built program's `--list --json` and `--recover-to`
// on each untouched volume and checks what they wrote against the disk layer's ratings and the
// volume's true contents (PATH: the program; default the build folder's trambin/trambin).
// --volumes: volumes of each kind (default 1); --only: the kinds whose name holds TEXT;
// --keep: leave the images (before any restore) in DIR; --why: on stderr, each wrong promise, each
// intact file the session did not bring back, each unclean check.
// Every figure counts deleted files whose 8.3 entry is still in place; "intact" ones are those
// whose clusters are all free and still hold their bytes. Wrong bytes behind a promise count over
// every restored file, intact or not.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/desktop_day.h"
#include "disk/disk_access.h"
#include "claims/guess_log.h"
#include "storage/block_device.h"
#include "storage/drives.h"
#include "tests/support/volume_builder.h"
#include "trambin/directory_lists.h"

namespace {

namespace fs = std::filesystem;

// ---- running the public tools ----

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int shell(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

bool have(const std::string& program) { return shell("command -v " + program + " >/dev/null 2>&1") == 0; }

bool explainWrong = false;

bool fsckClean(const fs::path& image) {
  if (shell("fsck.fat -n " + quoted(image) + " >/dev/null 2>&1") == 0) return true;
  if (explainWrong) std::fprintf(stderr, "  fsck.fat -n: %s", capture("fsck.fat -n " + quoted(image) + " 2>&1 | sed -n 2,4p").c_str());
  return false;
}

void copyImage(const fs::path& from, const fs::path& to) {
  if (shell("cp --sparse=always " + quoted(from) + " " + quoted(to)) != 0) {
    std::fprintf(stderr, "cannot copy %s\n", from.c_str());
    std::exit(1);
  }
}

// ---- the volume as seen from outside: this bench's own reading of the image ----

struct Node {
  std::string path;    // "/FOTOS/IMG_0001.JPG", by the long name where there is one
  std::string name11;  // the 8.3 name as stored
  std::uint64_t place = 0;  // the 8.3 entry's byte offset in the image
  std::vector<std::uint64_t> longNamePlaces;
  std::uint32_t start = 0, size = 0;
  bool isDirectory = false;
};

class Image {
 public:
  explicit Image(const fs::path& path, bool writable = false) {
    fd_ = ::open(path.c_str(), writable ? O_RDWR : O_RDONLY);
    if (fd_ < 0) {
      std::fprintf(stderr, "cannot open %s\n", path.c_str());
      std::exit(1);
    }
    auto b = read(0, 512);
    bps_ = u16(b, 11);
    spc_ = b[13];
    reserved_ = u16(b, 14);
    fats_ = b[16];
    rootEntries_ = u16(b, 17);
    std::uint32_t total = u16(b, 19) ? u16(b, 19) : u32(b, 32);
    spf_ = u16(b, 22) ? u16(b, 22) : u32(b, 36);
    const std::uint32_t rootSectors = (rootEntries_ * 32u + bps_ - 1) / bps_;
    firstData_ = reserved_ + fats_ * spf_ + rootSectors;
    const std::uint32_t clusters = (total - firstData_) / spc_;
    fatType_ = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    limit_ = clusters + 2;
    rootCluster_ = fatType_ == 32 ? u32(b, 44) : 0;
    auto table = read(std::uint64_t{reserved_} * bps_, std::size_t{spf_} * bps_);
    fat_ = std::move(table);
  }
  ~Image() {
    if (fatChanged_)
      for (std::uint32_t copy = 0; copy < fats_; ++copy) write((std::uint64_t{reserved_} + copy * spf_) * bps_, fat_);
    ::close(fd_);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t n) const {
    std::vector<std::uint8_t> out(n);
    if (::pread(fd_, out.data(), n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) out.assign(n, 0);
    return out;
  }
  void write(std::uint64_t offset, const std::vector<std::uint8_t>& data) {
    if (::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(data.size())) std::exit(1);
  }

  int fatType() const { return fatType_; }
  std::uint32_t bytesPerSector() const { return bps_; }
  std::uint32_t clusterBytes() const { return std::uint32_t{bps_} * spc_; }
  bool inside(std::uint32_t c) const { return c >= 2 && c < limit_; }
  std::uint64_t clusterOffset(std::uint32_t c) const { return (std::uint64_t{firstData_} + std::uint64_t{c - 2} * spc_) * bps_; }

  std::uint32_t fat(std::uint32_t c) const {
    if (fatType_ == 12) {
      const std::uint32_t v = u16(fat_, c * 3 / 2);
      return c & 1 ? v >> 4 : v & 0xFFF;
    }
    return fatType_ == 16 ? u16(fat_, c * 2) : u32(fat_, c * 4) & 0x0FFFFFFF;
  }
  // Every copy, as a writer would (written when the image is closed).
  void setFat(std::uint32_t c, std::uint32_t value) {
    if (fatType_ == 12) {
      std::uint32_t at = c * 3 / 2, v = u16(fat_, at);
      v = c & 1 ? (v & 0x000F) | (value << 4) : (v & 0xF000) | (value & 0xFFF);
      fat_[at] = static_cast<std::uint8_t>(v), fat_[at + 1] = static_cast<std::uint8_t>(v >> 8);
    } else {
      const std::uint32_t width = fatType_ / 8;
      if (fatType_ == 32) value = (u32(fat_, c * 4) & 0xF0000000) | (value & 0x0FFFFFFF);
      for (std::uint32_t k = 0; k < width; ++k) fat_[c * width + k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
    fatChanged_ = true;
  }
  // FAT32: the FS information sector's count of free clusters, as a writer keeps it.
  void updateFreeCount() {
    if (fatType_ != 32) return;
    std::uint32_t free = 0;
    for (std::uint32_t c = 2; c < limit_; ++c) free += fat(c) == 0;
    const std::uint64_t at = std::uint64_t{u16(read(0, 512), 48)} * bps_ + 488;
    write(at, {static_cast<std::uint8_t>(free), static_cast<std::uint8_t>(free >> 8), static_cast<std::uint8_t>(free >> 16),
               static_cast<std::uint8_t>(free >> 24)});
  }
  bool isEnd(std::uint32_t v) const { return v >= (fatType_ == 12 ? 0xFF8u : fatType_ == 16 ? 0xFFF8u : 0x0FFFFFF8u); }

  // The chain from start as the FAT links it, at most limit clusters.
  std::vector<std::uint32_t> chain(std::uint32_t start, std::size_t limit) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t c = start; inside(c) && out.size() < limit; c = fat(c)) {
      out.push_back(c);
      if (isEnd(fat(c)) || fat(c) == 0) break;
    }
    return out;
  }

  // The bytes a chain gives for a file of size bytes.
  std::string contentOf(const std::vector<std::uint32_t>& chain, std::uint32_t size) const {
    std::string out;
    for (std::uint32_t c : chain) {
      auto bytes = read(clusterOffset(c), clusterBytes());
      out.append(bytes.begin(), bytes.end());
    }
    out.resize(std::min<std::size_t>(out.size(), size));
    return out;
  }

  // The 32-byte slots of a directory (cluster 0: the root), with their places.
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> slots(std::uint32_t cluster) const {
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> out;
    auto take = [&](std::uint64_t at, std::size_t n) {
      auto bytes = read(at, n);
      for (std::size_t k = 0; k + 32 <= n; k += 32) out.emplace_back(at + k, std::vector<std::uint8_t>(bytes.begin() + k, bytes.begin() + k + 32));
    };
    if (cluster == 0 && fatType_ != 32) {
      take((std::uint64_t{reserved_} + fats_ * spf_) * bps_, rootEntries_ * 32u);
    } else {
      for (std::uint32_t c : chain(cluster == 0 ? rootCluster_ : cluster, 4096)) take(clusterOffset(c), clusterBytes());
    }
    return out;
  }

  // Every live entry below the root.
  std::vector<Node> walk() const {
    std::vector<Node> out;
    walkInto(0, "", out, 0);
    return out;
  }

 private:
  static std::uint32_t u16(const std::vector<std::uint8_t>& b, std::size_t at) { return at + 1 < b.size() ? b[at] | b[at + 1] << 8 : 0; }
  static std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

  void walkInto(std::uint32_t cluster, const std::string& path, std::vector<Node>& out, int depth) const {
    if (depth > 16) return;
    std::map<int, std::string> pieces;
    std::vector<std::uint64_t> longPlaces;
    for (const auto& [place, e] : slots(cluster)) {
      if (e[0] == 0) break;
      if (e[0] == 0xE5) {
        pieces.clear(), longPlaces.clear();
        continue;
      }
      if (e[11] == 0x0F) {
        std::string part;
        for (int at : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
          const std::uint32_t ch = u16(e, at);
          if (ch == 0 || ch == 0xFFFF) break;
          part += ch < 128 ? static_cast<char>(ch) : '?';
        }
        pieces[e[0] & 0x3F] = part;
        longPlaces.push_back(place);
        continue;
      }
      Node n;
      n.name11.assign(e.begin(), e.begin() + 11);
      std::string longName;
      for (const auto& [order, part] : pieces) longName += part;
      n.longNamePlaces = longPlaces;
      pieces.clear(), longPlaces.clear();
      if (e[11] & 0x08) continue;
      if (n.name11 == ".          " || n.name11 == "..         ") continue;
      std::string shortName = n.name11.substr(0, 8);
      shortName.erase(shortName.find_last_not_of(' ') + 1);
      std::string extension = n.name11.substr(8);
      extension.erase(extension.find_last_not_of(' ') + 1);
      if (!extension.empty()) shortName += "." + extension;
      n.path = path + "/" + (longName.empty() ? shortName : longName);
      n.place = place;
      n.start = u16(e, 26) | (fatType_ == 32 ? u16(e, 20) << 16 : 0);
      n.size = u32(e, 28);
      n.isDirectory = e[11] & 0x10;
      out.push_back(n);
      if (n.isDirectory && inside(n.start)) walkInto(n.start, n.path, out, depth + 1);
    }
  }

  int fd_ = -1;
  std::uint32_t bps_ = 512, spc_ = 1, reserved_ = 1, fats_ = 2, rootEntries_ = 0, spf_ = 0, firstData_ = 0;
  std::uint32_t limit_ = 0, rootCluster_ = 0;
  int fatType_ = 12;
  std::vector<std::uint8_t> fat_;
  bool fatChanged_ = false;
};

// Removes a directory's tree as Windows does: its entry (and long-name entries) marked E5h, every
// chain below freed, the entries inside left as they were.
void removeTreeAsWindows(const fs::path& image, const std::string& path) {
  Image img(image, true);
  const std::vector<Node> nodes = img.walk();
  auto top = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.path == path; });
  if (top == nodes.end()) return;
  for (const Node& n : nodes)
    if (n.path == path || n.path.starts_with(path + "/"))
      for (std::uint32_t c : img.chain(n.start, 1u << 20)) img.setFat(c, 0);
  for (std::uint64_t at : top->longNamePlaces) img.write(at, {0xE5});
  img.write(top->place, {0xE5});
  img.updateFreeCount();
}

// Deletes a file as Windows does on FAT32: E5h on its entries, its chain freed, and the high word
// of its start cluster cleared.
void deleteAsWindows(const fs::path& image, const std::string& path) {
  Image img(image, true);
  const std::vector<Node> nodes = img.walk();
  auto file = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.path == path; });
  if (file == nodes.end()) return;
  for (std::uint32_t c : img.chain(file->start, 1u << 20)) img.setFat(c, 0);
  for (std::uint64_t at : file->longNamePlaces) img.write(at, {0xE5});
  img.write(file->place, {0xE5});
  if (img.fatType() == 32) img.write(file->place + 20, {0, 0});
  img.updateFreeCount();
}

// A live file of zeros over the lowest free clusters, in the root: a card that holds much already,
// so that the files written after it lie high (on FAT32 past cluster 65,536).
void fillLowClusters(const fs::path& image, std::uint32_t clusters) {
  Image img(image, true);
  std::uint64_t slot = 0;
  for (const auto& [place, e] : img.slots(0))
    if (e[0] == 0 || e[0] == 0xE5) {
      slot = place;
      break;
    }
  std::vector<std::uint32_t> chain;
  for (std::uint32_t c = 2; img.inside(c) && chain.size() < clusters; ++c)
    if (img.fat(c) == 0) chain.push_back(c);
  if (slot == 0 || chain.empty()) return;
  for (std::size_t k = 0; k < chain.size(); ++k) img.setFat(chain[k], k + 1 < chain.size() ? chain[k + 1] : 0x0FFFFFFF);
  std::vector<std::uint8_t> e(32, 0);
  std::memcpy(e.data(), "FUELLER BIN", 11);
  e[11] = 0x20;
  const std::uint32_t start = chain[0], size = static_cast<std::uint32_t>(chain.size()) * img.clusterBytes();
  e[20] = static_cast<std::uint8_t>(start >> 16), e[21] = static_cast<std::uint8_t>(start >> 24);
  e[26] = static_cast<std::uint8_t>(start), e[27] = static_cast<std::uint8_t>(start >> 8);
  for (int k = 0; k < 4; ++k) e[28 + k] = static_cast<std::uint8_t>(size >> (8 * k));
  e[24] = 0x21, e[25] = 0x5A;  // 2025-01-01
  img.write(slot, e);
  img.updateFreeCount();
}

// ---- what a volume held: the deleted files and their bytes ----

struct TruthFile {
  std::string path;
  std::string name11;
  std::uint64_t place = 0;
  std::uint32_t start = 0;
  std::vector<std::uint32_t> chain;
  std::string content;
  bool intact = false;  // set on the volume before any restore
  int writtenAt = -1, deletedAt = -1;  // the generator's steps, where it keeps them (for --why)
};

struct Truth {
  std::vector<TruthFile> files;
  // The first character of every 8.3 name the writer made, files and directories, by place: the
  // letter the user types to restore it.
  std::map<std::uint64_t, std::uint8_t> letters;
};

// Whether the file's 8.3 entry still stands at its place (its first byte aside).
bool entryThere(const Image& img, const TruthFile& t) {
  auto e = img.read(t.place, 32);
  return std::equal(t.name11.begin() + 1, t.name11.end(), e.begin() + 1) && static_cast<std::uint32_t>(e[26] | e[27] << 8) == (t.start & 0xFFFF) &&
         e[11] != 0x0F;
}

bool intactOn(const Image& img, const TruthFile& t) {
  return !t.chain.empty() && std::all_of(t.chain.begin(), t.chain.end(), [&](std::uint32_t c) { return img.inside(c) && img.fat(c) == 0; }) &&
         img.contentOf(t.chain, static_cast<std::uint32_t>(t.content.size())) == t.content;
}

// What the file's entry says now: its first byte, its start and the start's FAT entry; a restore
// that brings the file back changes it.
std::array<std::uint32_t, 3> signatureOf(const Image& img, const TruthFile& t) {
  auto e = img.read(t.place, 32);
  const std::uint32_t start = (e[26] | e[27] << 8) | (img.fatType() == 32 ? (e[20] | e[21] << 8) << 16 : 0);
  return {e[0], start, img.inside(start) ? img.fat(start) : 0xFFFFFFFF};
}

// When the file is live again: whether its chain gives its bytes.
std::optional<bool> backExact(const Image& img, const TruthFile& t) {
  auto e = img.read(t.place, 32);
  const auto sig = signatureOf(img, t);
  if (e[0] == 0 || e[0] == 0xE5 || !entryThere(img, t) || !img.inside(sig[1]) || sig[2] == 0) return std::nullopt;
  const std::size_t need = (t.content.size() + img.clusterBytes() - 1) / img.clusterBytes();
  const auto chain = img.chain(sig[1], need);
  return chain.size() == need && img.contentOf(chain, static_cast<std::uint32_t>(t.content.size())) == t.content;
}

// ---- TRAMBIN's side: the disk layer on the image, as the program drives it ----

bool offersLetter(std::int32_t rating) { return rating == disk::startstate::restorable || rating == disk::startstate::fragmented; }

// Opens the image, lists the deleted entries of every directory of the tree in the screen's order
// (the tree by path, each listing by name, sorted as TRAMBIN sorts them) and hands each row to
// visit (which may restore it) until visit returns true.
using RowVisit = std::function<bool(disk::DiskAccess&, const disk::EntryLists&, std::int32_t row, std::uint64_t place)>;
// The bytes that writes replaced, in the order written.
using WriteLog = std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>;

// The image file with what the bench needs of it: the bytes each write replaced, so that the
// independent restores all start from the one image without a copy each; and no syncing, as the
// checks read the same page cache.
class BenchDevice : public platform::BlockDevice {
 public:
  BenchDevice(platform::BlockDevice& file, WriteLog* log) : file_(file), log_(log) {}
  std::uint64_t size() const override { return file_.size(); }
  bool writable() const override { return file_.writable(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) override { return file_.read(offset, out); }
  bool write(std::uint64_t offset, std::span<const std::uint8_t> in) override {
    if (log_) {
      std::vector<std::uint8_t> old(in.size());
      if (!file_.read(offset, old)) return false;
      log_->emplace_back(offset, std::move(old));
    }
    return file_.write(offset, in);
  }
  bool flush() override { return true; }

 private:
  platform::BlockDevice& file_;
  WriteLog* log_;
};

void undoWrites(const fs::path& image, const WriteLog& log) {
  Image img(image, true);
  for (auto it = log.rbegin(); it != log.rend(); ++it) img.write(it->first, it->second);
}

// guesses: where the restores' guesses are kept across listings, as the program keeps them for
// its session (a fresh DiskAccess alone forgets them).
void eachRow(const fs::path& image, const RowVisit& visit, WriteLog* log = nullptr, disk::GuessLog* guesses = nullptr) {
  auto opened = platform::openFileDevice(image.string(), true);
  if (!opened.device) {
    std::fprintf(stderr, "%s: %s\n", image.c_str(), opened.error.c_str());
    std::exit(1);
  }
  BenchDevice device(*opened.device, log);
  platform::Drives drives;
  drives.mapVolume('A', device);
  disk::DiskAccess access(drives);
  if (guesses) access.useGuessLog(guesses);
  disk::DirectoryTree tree;
  std::int32_t count = 100000;
  access.openDriveAndScanTree('A', tree, count);
  std::int32_t bps = 0, ignored = 0;
  access.getDriveParameters(ignored, ignored, bps, ignored, ignored, ignored, ignored, ignored, ignored, ignored, ignored,
                            ignored, ignored);
  trambin::sortByName<50>(count, std::span(tree.paths), std::span(tree.sectors));
  for (std::int32_t d = 0; d < count; ++d) {
    disk::EntryLists lists;
    std::int32_t n = 65535;
    access.listDirectoryEntries(0, tree.sectors[static_cast<std::size_t>(d)], n, lists);
    std::vector<platform::FixedText<12>> names(lists.names.begin(), lists.names.begin() + std::max(n, 0));
    std::vector<std::int32_t> order(names.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::int32_t>(k);
    trambin::sortByName<12>(n, std::span(names), std::span(order));
    for (std::int32_t k : order) {
      const std::uint64_t place = std::uint64_t(static_cast<std::uint32_t>(lists.chunkSectors[k])) * static_cast<std::uint32_t>(bps) +
                                  static_cast<std::uint32_t>(lists.offsets[k]);
      if (visit(access, lists, k, place)) return;
    }
  }
}

// The letter the user types: the entry's own first character where the entry lost it.
std::uint8_t letterFor(const fs::path& image, std::uint64_t place, const std::map<std::uint64_t, std::uint8_t>& letters) {
  const std::uint8_t first = Image(image).read(place, 1)[0];
  if (first != 0xE5) return first;
  auto found = letters.find(place);
  return found == letters.end() ? 'X' : found->second;
}

struct Figures {
  int volumes = 0, withEntry = 0, intact = 0, ratedRestorable = 0;
  int sessionExact = 0, sessionWrongPromised = 0, sessionRestores = 0, sessionUnclean = 0, sessionBroke = 0;
  int aloneExact = 0, aloneWrongPromised = 0, aloneRestores = 0, aloneUnclean = 0;
  int icatExact = 0;
  void add(const Figures& o) {
    volumes += o.volumes, withEntry += o.withEntry, intact += o.intact, ratedRestorable += o.ratedRestorable;
    sessionExact += o.sessionExact, sessionWrongPromised += o.sessionWrongPromised;
    sessionRestores += o.sessionRestores, sessionUnclean += o.sessionUnclean, sessionBroke += o.sessionBroke;
    aloneExact += o.aloneExact, aloneWrongPromised += o.aloneWrongPromised, aloneRestores += o.aloneRestores, aloneUnclean += o.aloneUnclean;
    icatExact += o.icatExact;
  }
};

// What the generator's record says of a chain given wrong: the true chain, the one given, and
// which deleted file each wrongly given cluster held.
void explainChain(const Image& img, const std::vector<TruthFile>& truth, std::size_t i) {
  const TruthFile& t = truth[i];
  auto list = [](const std::vector<std::uint32_t>& chain) {
    std::string out;
    for (std::uint32_t c : chain) out += " " + std::to_string(c);
    return out;
  };
  const auto given = img.chain(signatureOf(img, t)[1], t.chain.size());
  std::fprintf(stderr, "    %s written at %d, deleted at %d, intact %d\n    true: %s\n    given:%s\n", t.path.c_str(), t.writtenAt,
               t.deletedAt, t.intact, list(t.chain).c_str(), list(given).c_str());
  for (std::uint32_t c : given) {
    if (std::find(t.chain.begin(), t.chain.end(), c) != t.chain.end()) continue;
    for (const TruthFile& o : truth)
      if (std::find(o.chain.begin(), o.chain.end(), c) != o.chain.end())
        std::fprintf(stderr, "    cluster %u: %s (written at %d, deleted at %d, starts %u)\n", c, o.path.c_str(), o.writtenAt,
                     o.deletedAt, o.start);
  }
}

// Files that the last restore brought back: scored with the rating of the row that was restored.
void scoreChanges(const fs::path& image, const std::vector<TruthFile>& truth,
                  const std::vector<std::array<std::uint32_t, 3>>& before, std::int32_t rating, std::uint64_t restored,
                  std::vector<int>& exact, std::vector<int>& wrongPromised, const char* how) {
  Image img(image);
  for (std::size_t i = 0; i < truth.size(); ++i) {
    if (signatureOf(img, truth[i]) == before[i]) continue;
    const auto back = backExact(img, truth[i]);
    if (!back) continue;
    if (*back) exact[i] = 1;
    if (!*back && rating == disk::startstate::restorable) {
      if (!wrongPromised[i] && explainWrong) {
        std::fprintf(stderr, "  %s: wrong bytes behind \"regenerierbar!\": %s%s\n", how, truth[i].path.c_str(),
                     truth[i].place == restored ? "" : " (with its directory)");
        explainChain(img, truth, i);
      }
      wrongPromised[i] = 1;
    }
  }
}

std::vector<std::array<std::uint32_t, 3>> signatures(const fs::path& image, const std::vector<TruthFile>& truth) {
  Image img(image);
  std::vector<std::array<std::uint32_t, 3>> out;
  for (const TruthFile& t : truth) out.push_back(signatureOf(img, t));
  return out;
}

// The Sleuth Kit's copy-out of each intact deleted file, found by its name among the entries that
// fls lists (any of them that gives the bytes counts).
int icatExact(const fs::path& image, const std::vector<TruthFile>& truth) {
  // Lower-case name without its first character (a deleted entry's is lost) -> inode; every entry,
  // as the live-looking ones inside a tree removed by Windows' rule are not flagged deleted.
  std::multimap<std::string, std::string> inodes;
  std::string listing = capture("fls -r -p -f fat " + quoted(image) + " 2>/dev/null");
  for (std::size_t at = 0; at < listing.size();) {
    std::size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(at, end - at);
    at = end + 1;
    const std::size_t colon = line.find(':'), tab = line.find('\t');
    if (colon == std::string::npos || tab == std::string::npos || colon > tab) continue;
    std::string inode = line.substr(0, colon);
    inode = inode.substr(inode.find_last_of(' ') + 1);
    inode = inode.substr(0, inode.find('('));
    std::string name = line.substr(tab + 1);
    name = name.substr(name.find_last_of('/') + 1);
    if (name.size() < 2) continue;
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    inodes.emplace(name.substr(1), inode);
  }
  int n = 0;
  for (const TruthFile& t : truth) {
    if (!t.intact) continue;
    std::string name = t.path.substr(t.path.find_last_of('/') + 1);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    auto [from, to] = inodes.equal_range(name.substr(1));
    for (auto it = from; it != to; ++it)
      if (capture("icat -r -f fat " + quoted(image) + " " + it->second + " 2>/dev/null") == t.content) {
        ++n;
        break;
      }
  }
  return n;
}

// Both ways of restoring on the image (left as it was), and the copy-out beside them.
Figures measure(const fs::path& image, Truth volume, const fs::path& work) {
  std::vector<TruthFile> truth = std::move(volume.files);
  Figures f;
  f.volumes = 1;
  if (!fsckClean(image)) std::fprintf(stderr, "  the volume is unclean before any restore\n");
  {
    Image img(image);
    std::vector<TruthFile> kept;
    for (TruthFile& t : truth)
      if (entryThere(img, t) && !backExact(img, t)) {
        t.intact = intactOn(img, t);
        kept.push_back(std::move(t));
      }
    truth = std::move(kept);
  }
  std::map<std::uint64_t, std::size_t> byPlace;
  for (std::size_t i = 0; i < truth.size(); ++i) byPlace[truth[i].place] = i;
  const auto& letters = volume.letters;
  f.withEntry = static_cast<int>(truth.size());
  for (const TruthFile& t : truth) f.intact += t.intact;
  if (explainWrong) std::fprintf(stderr, "  %d with an entry, %d intact\n", f.withEntry, f.intact);

  // Independently: each row the first listing offers a letter for, on the image as it was.
  const fs::path session = work / "session.img";
  copyImage(image, session);
  std::vector<std::pair<std::uint64_t, std::int32_t>> rows;
  eachRow(image, [&](disk::DiskAccess&, const disk::EntryLists& lists, std::int32_t k, std::uint64_t place) {
    rows.emplace_back(place, lists.startStates[k]);
    return false;
  });
  for (const auto& [place, rating] : rows)
    if (auto found = byPlace.find(place); found != byPlace.end() && truth[found->second].intact)
      f.ratedRestorable += rating == disk::startstate::restorable;
  const auto untouched = signatures(image, truth);
  std::vector<int> aloneExact(truth.size()), aloneWrong(truth.size());
  for (const auto& [place, rating] : rows) {
    if (!offersLetter(rating)) continue;
    const std::uint8_t letter = letterFor(image, place, letters);
    bool restored = false;
    WriteLog log;
    eachRow(
        image,
        [&](disk::DiskAccess& access, const disk::EntryLists& lists, std::int32_t k, std::uint64_t at) {
          if (at != place) return false;
          std::int32_t status = -1;
          access.restoreDeletedEntry(letter, lists.chunkSectors[k], lists.offsets[k], status);
          restored = status == 0;
          return true;
        },
        &log);
    if (restored) {
      ++f.aloneRestores;
      f.aloneUnclean += !fsckClean(image);
      scoreChanges(image, truth, untouched, rating, place, aloneExact, aloneWrong, "independent");
    }
    undoWrites(image, log);
  }
  if (shell("cmp -s " + quoted(image) + " " + quoted(session)) != 0) {
    std::fprintf(stderr, "the independent restores were not undone\n");
    std::exit(1);
  }

  // In one session on one copy: the first row not yet tried, listing again after each restore.
  std::set<std::uint64_t> tried;
  bool clean = true;
  std::vector<int> sessionExact(truth.size()), sessionWrong(truth.size());
  disk::MemoryGuessLog guesses;
  for (;;) {
    const auto before = signatures(session, truth);
    std::int32_t rating = disk::startstate::overwritten;
    std::uint64_t restoredPlace = 0;
    bool restored = false, any = false;
    eachRow(session, [&](disk::DiskAccess& access, const disk::EntryLists& lists, std::int32_t k, std::uint64_t place) {
      if (!tried.insert(place).second || !offersLetter(lists.startStates[k])) return false;
      const std::uint8_t letter = letterFor(session, place, letters);
      rating = lists.startStates[k];
      restoredPlace = place;
      std::int32_t status = -1;
      access.restoreDeletedEntry(letter, lists.chunkSectors[k], lists.offsets[k], status);
      restored = status == 0;
      any = true;
      return true;
    }, nullptr, &guesses);
    if (!any) break;
    if (!restored) continue;
    if (auto found = byPlace.find(restoredPlace); explainWrong && found != byPlace.end()) {
      const Image img(session);
      const TruthFile& t = truth[found->second];
      std::string chain;
      for (std::uint32_t c : img.chain(signatureOf(img, t)[1], t.chain.size())) chain += " " + std::to_string(c);
      std::fprintf(stderr, "  session restores %s, rated %d:%s\n", t.path.c_str(), rating, chain.c_str());
    }
    ++f.sessionRestores;
    const bool cleanNow = fsckClean(session);
    f.sessionUnclean += !cleanNow;
    f.sessionBroke += clean && !cleanNow;
    clean = cleanNow;
    scoreChanges(session, truth, before, rating, restoredPlace, sessionExact, sessionWrong, "session");
  }

  for (std::size_t i = 0; i < truth.size(); ++i) {
    if (explainWrong && truth[i].intact && !sessionExact[i]) {
      auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.first == truth[i].place; });
      std::fprintf(stderr, "  session: not back: %s (first rated %d)\n", truth[i].path.c_str(), row == rows.end() ? 9 : row->second);
      if (const Image img(session); backExact(img, truth[i])) explainChain(img, truth, i);
    }
    f.sessionExact += truth[i].intact && sessionExact[i];
    f.aloneExact += truth[i].intact && aloneExact[i];
    f.sessionWrongPromised += sessionWrong[i];
    f.aloneWrongPromised += aloneWrong[i];
  }
  fs::remove(session);
  if (have("icat")) f.icatExact = icatExact(image, truth);
  return f;
}

// ---- the sample files: real formats made by Debian's tools, once per seed ----

class Samples {
 public:
  Samples(const fs::path& folder, unsigned seed) : folder_(folder), random_(seed) {
    fs::create_directories(folder);
    // Photos of several sizes; each use gets its own comment segment, so no two files are alike.
    const std::vector<std::pair<int, int>> sizes = {{96, 72}, {200, 150}, {320, 240}, {640, 480}, {1024, 768}, {1600, 1200}};
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      const fs::path p = folder / ("photo" + std::to_string(k) + ".jpg");
      if (!fs::exists(p))
        shell("/usr/bin/convert -seed " + std::to_string(seed + k) + " -size " + std::to_string(sizes[k].first) + "x" +
              std::to_string(sizes[k].second) + " plasma:fractal -quality 88 " + quoted(p) + " >/dev/null 2>&1");
      photos_.push_back(slurp(p));
    }
    for (int k = 0; k < 4; ++k) {
      const fs::path ps = folder / ("doc" + std::to_string(k) + ".ps"), pdf = folder / ("doc" + std::to_string(k) + ".pdf");
      if (!fs::exists(pdf)) {
        std::string text = "%!PS\n/Helvetica findfont 11 scalefont setfont\n";
        for (int page = 0; page <= k * 2; ++page) {
          for (int line = 0; line < 50; ++line)
            text += "72 " + std::to_string(740 - line * 13) + " moveto (" + words(8) + ") show\n";
          text += "showpage\n";
        }
        spit(ps, text);
        shell("SOURCE_DATE_EPOCH=1700000000 ps2pdf " + quoted(ps) + " " + quoted(pdf) + " >/dev/null 2>&1");
      }
      documents_.push_back(slurp(pdf));
    }
    for (int k = 0; k < 4; ++k) {
      const fs::path zip = folder / ("pack" + std::to_string(k) + ".zip");
      if (!fs::exists(zip)) {
        const fs::path inner = folder / ("pack" + std::to_string(k));
        fs::create_directories(inner);
        for (int file = 0; file < 3 + k * 3; ++file) {
          const fs::path t = inner / ("teil" + std::to_string(file) + ".txt");
          spit(t, text(2000 + 3000 * file));
          shell("touch -d @1700000000 " + quoted(t));
        }
        shell("cd " + quoted(inner) + " && zip -X -q -9 " + quoted(zip) + " *.txt");
      }
      archives_.push_back(slurp(zip));
    }
  }

  // A file of the kind for the extension, of about bytes (photos and documents come in the sizes
  // made), unlike any other.
  std::string make(const std::string& extension, std::size_t bytes) {
    if (extension == "TXT") return text(bytes);
    const std::vector<std::string>& pool = extension == "JPG" ? photos_ : extension == "PDF" ? documents_ : archives_;
    // The largest that fits, or the smallest.
    std::size_t best = 0;
    for (std::size_t k = 0; k < pool.size(); ++k) {
      const bool fits = pool[k].size() <= bytes, bestFits = pool[best].size() <= bytes;
      if ((fits && (!bestFits || pool[k].size() > pool[best].size())) || (!fits && !bestFits && pool[k].size() < pool[best].size())) best = k;
    }
    std::string out = pool[best];
    const std::string mark = "#" + std::to_string(serial_++) + " " + words(3 + pick(0, 40));
    if (extension == "JPG") {
      // A comment segment after the start marker.
      const std::size_t n = mark.size() + 2;
      out.insert(2, std::string{'\xFF', '\xFE', static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)} + mark);
    } else if (extension == "PDF") {
      out += "%" + mark + "\n";
    } else if (out.size() >= 22) {
      // The archive's comment, at its end.
      out[out.size() - 2] = static_cast<char>(mark.size() & 0xFF), out[out.size() - 1] = static_cast<char>(mark.size() >> 8);
      out += mark;
    }
    return out;
  }
  std::string randomKind() {
    static const char* kinds[] = {"JPG", "JPG", "PDF", "ZIP", "TXT"};
    return kinds[pick(0, 4)];
  }
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  std::mt19937& random() { return random_; }

 private:
  static std::string slurp(const fs::path& p) {
    std::string out;
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
      char buffer[65536];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
      std::fclose(f);
    }
    if (out.empty()) {
      std::fprintf(stderr, "could not make %s (ImageMagick, ghostscript and zip are needed)\n", p.c_str());
      std::exit(1);
    }
    return out;
  }
  static void spit(const fs::path& p, const std::string& s) {
    if (FILE* f = std::fopen(p.c_str(), "wb")) {
      std::fwrite(s.data(), 1, s.size(), f);
      std::fclose(f);
    }
  }
  std::string words(int n) {
    static const char* vocabulary[] = {"Angebot", "Rechnung", "Bericht", "Messung", "Kunde", "Termin", "Projekt", "Liste",
                                       "Datei", "Sicherung", "Jahr", "Summe", "und", "der", "mit", "fuer", "nach", "von"};
    std::string out;
    for (int k = 0; k < n; ++k) out += std::string(k ? " " : "") + vocabulary[pick(0, 17)];
    return out;
  }
  std::string text(std::size_t bytes) {
    std::string out = "#" + std::to_string(serial_++) + "\n";
    while (out.size() < bytes) out += words(pick(4, 12)) + (pick(0, 3) ? ".\n" : ", " + std::to_string(pick(1, 99999)) + "\n");
    return out;
  }

  fs::path folder_;
  std::mt19937 random_;
  int serial_ = 0;
  std::vector<std::string> photos_, documents_, archives_;
};

// ---- volume sources ----

void setWriteTime(const fs::path& file, long long seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// The desktop day of the tests' builder, with random bytes or real formats.
// One volume in four allocates as DOS does (lowest free), the others as today's systems do.
Truth desktopDay(const fs::path& image, bool fat12, bool formats, unsigned seed, int index, Samples& samples) {
  using namespace volumebuilder;
  std::mt19937 random(seed);
  VolumeBuilder v(fat12 ? Layout::floppy1440() : Layout::fat16(65536, 4));
  v.allocateBy(index % 4 == 3 ? VolumeBuilder::Allocation::LowestFree : VolumeBuilder::Allocation::NextFree);
  desktopday::ContentSource source;
  if (formats)
    source = [&](int clusters, std::uint32_t clusterBytes) {
      const std::string kind = samples.randomKind();
      return std::pair{kind, samples.make(kind, static_cast<std::size_t>(clusters) * clusterBytes)};
    };
  desktopday::Day day(v, random, source);
  day.run(fat12 ? 500 : 2000);
  Truth truth;
  const auto& records = day.records();
  auto hostName = [](const std::string& name11) {
    std::string base = name11.substr(0, 8), extension = name11.substr(8);
    base.erase(base.find_last_not_of(' ') + 1), extension.erase(extension.find_last_not_of(' ') + 1);
    return base + (extension.empty() ? "" : "." + extension);
  };
  // The path through the directories that hold the record.
  std::function<std::string(std::uint16_t)> folderOf = [&](std::uint16_t parent) -> std::string {
    if (parent >= records.size()) return "";
    return folderOf(records[parent].parentRecord) + "/" + hostName(records[parent].name);
  };
  for (const desktopday::FileRecord& r : records) {
    const std::uint64_t place = r.directory == 0 ? v.sectorOffset(v.firstRootSector()) + std::uint64_t{r.slot} * 32
                                                 : v.clusterOffset(r.directory) + std::uint64_t{r.slot} * 32;
    truth.letters[place] = static_cast<std::uint8_t>(r.name[0]);
    if (r.isDirectory || !r.deleted || r.content.empty()) continue;
    TruthFile t;
    t.path = folderOf(r.parentRecord) + "/" + hostName(r.name);
    t.name11 = r.name;
    t.place = place;
    t.start = r.chain[0];
    t.chain.assign(r.chain.begin(), r.chain.end());
    t.content = r.content;
    t.writtenAt = r.writtenAt, t.deletedAt = r.deletedAt;
    truth.files.push_back(std::move(t));
  }
  FILE* out = std::fopen(image.c_str(), "wb");
  std::fwrite(v.bytes().data(), 1, v.bytes().size(), out);
  std::fclose(out);
  return truth;
}

// A writer's work, in phases: between phases the bench looks at the volume (what each file held).
struct Operation {
  enum Kind { MakeDirectory, WriteTogether, Delete, RemoveTree, RemoveTreeAsWindows, DeleteAsWindows, FillLowClusters } kind;
  std::string path;                                       // on the volume, "/FOTOS"
  std::vector<std::pair<fs::path, std::string>> files;    // WriteTogether: host file -> path
  std::uint32_t clusters = 0;                             // FillLowClusters
};
using Phase = std::vector<Operation>;

// mtools: one file after another, whatever is asked to be written together.
void runMtools(const fs::path& image, const Phase& phase) {
  const std::string i = "MTOOLS_SKIP_CHECK=1 LC_ALL=C ";
  for (const Operation& op : phase) {
    const std::string target = quoted("::" + op.path);
    switch (op.kind) {
      case Operation::MakeDirectory: shell(i + "mmd -i " + quoted(image) + " " + target); break;
      case Operation::WriteTogether:
        for (const auto& [host, path] : op.files)
          shell(i + "mcopy -m -i " + quoted(image) + " " + quoted(host) + " " + quoted("::" + path));
        break;
      case Operation::Delete: shell(i + "mdel -i " + quoted(image) + " " + target); break;
      case Operation::RemoveTree: shell(i + "mdeltree -i " + quoted(image) + " " + target); break;
      case Operation::RemoveTreeAsWindows: removeTreeAsWindows(image, op.path); break;
      case Operation::DeleteAsWindows: deleteAsWindows(image, op.path); break;
      case Operation::FillLowClusters: fillLowClusters(image, op.clusters); break;
    }
  }
}

const char* umlKernel = "/usr/bin/linux.uml";

fs::path umlModules() {
  const fs::path root = "/usr/lib/uml/modules";
  if (fs::exists(root))
    for (const auto& e : fs::directory_iterator(root))
      if (fs::exists(e.path() / "kernel/fs/fat/vfat.ko")) return e.path();
  return {};
}

bool kernelAvailable() { return fs::exists(umlKernel) && !umlModules().empty() && have("insmod"); }

// The Linux kernel's vfat driver under user-mode Linux: the image as its block device, the host's
// files reached through hostfs; files written together are copied at the same time.
void runKernel(const fs::path& image, const Phase& phase, const fs::path& work) {
  const fs::path mount = work / "mnt", modules = umlModules() / "kernel/fs";
  fs::create_directories(mount);
  std::string script = "#!/bin/sh\nexport PATH=/usr/sbin:/usr/bin:/sbin:/bin\n";
  for (const char* m : {"fat/fat.ko", "fat/vfat.ko", "nls/nls_cp437.ko", "nls/nls_iso8859-1.ko"})
    script += "insmod " + quoted(modules / m) + " 2>/dev/null\n";
  script += "mount -t vfat /dev/ubda " + quoted(mount) + " || exec poweroff -f\n";
  std::vector<const Operation*> own;  // what the bench does to the image itself, after the kernel
  for (const Operation& op : phase) {
    const std::string target = quoted(mount.string() + op.path);
    switch (op.kind) {
      case Operation::MakeDirectory: script += "mkdir " + target + "\n"; break;
      case Operation::WriteTogether:
        for (const auto& [host, path] : op.files) script += "cp --preserve=timestamps " + quoted(host) + " " + quoted(mount.string() + path) + " &\n";
        script += "wait\n";
        break;
      case Operation::Delete: script += "rm -f " + target + "\n"; break;
      case Operation::RemoveTree: script += "rm -r " + target + "\n"; break;
      case Operation::RemoveTreeAsWindows:
      case Operation::DeleteAsWindows:
      case Operation::FillLowClusters: own.push_back(&op); break;
    }
  }
  script += "umount " + quoted(mount) + " && echo done > " + quoted(work / "uml.done") + "\npoweroff -f\n";
  const fs::path init = work / "uml-init.sh";
  FILE* f = std::fopen(init.c_str(), "w");
  std::fputs(script.c_str(), f);
  std::fclose(f);
  fs::permissions(init, fs::perms::owner_all);
  fs::remove(work / "uml.done");
  shell(std::string("timeout 300 ") + umlKernel + " mem=256M ubd0=" + quoted(image) + " rootfstype=hostfs rootflags=/ rw init=" +
        quoted(init) + " con=null con0=fd:0,fd:1 >" + quoted(work / "uml.log") + " 2>&1 </dev/null");
  if (!fs::exists(work / "uml.done")) {
    std::fprintf(stderr, "the kernel did not finish (see %s)\n", (work / "uml.log").c_str());
    std::exit(1);
  }
  for (const Operation* op : own) runMtools(image, {*op});
}

using Writer = std::function<void(const fs::path& image, const Phase& phase)>;

// Runs the phases, looking at the volume after each: a deleted file's truth is what it held the
// last time it was seen live.
Truth writeVolume(const fs::path& image, const std::vector<Phase>& phases, const Writer& writer) {
  std::map<std::string, TruthFile> seen;
  std::set<std::string> live;
  Truth truth;
  for (const Phase& phase : phases) {
    writer(image, phase);
    Image img(image);
    live.clear();
    for (const Node& n : img.walk()) {
      live.insert(n.path);
      truth.letters[n.place] = static_cast<std::uint8_t>(n.name11[0]);
      if (n.isDirectory || n.size == 0) continue;
      TruthFile t;
      t.path = n.path, t.name11 = n.name11, t.place = n.place, t.start = n.start;
      t.chain = img.chain(n.start, (n.size + img.clusterBytes() - 1) / img.clusterBytes());
      t.content = img.contentOf(t.chain, n.size);
      seen[n.path] = std::move(t);
    }
  }
  for (auto& [path, t] : seen)
    if (!live.count(path)) truth.files.push_back(std::move(t));
  return truth;
}

struct VolumeKind {
  const char* mkfs;        // mkfs.fat options and size in KB
  std::size_t maxBytes;    // the largest file
  int filesPerFolder;      // and a folder of several clusters twice that
};

// A desktop's folders: photos, documents, archives written two and three at a time (a few seconds
// apart), some deleted, more written into the gaps, a source folder of several clusters removed
// as a whole by the writer, an old folder removed as Windows removes it, and a few more deleted.
std::vector<Phase> desktopPhases(const VolumeKind& kind, Samples& samples, const fs::path& hostFiles, long long& clock) {
  std::vector<Phase> phases(5);
  int serial = 0;
  std::vector<std::string> written;
  auto file = [&](const std::string& folder, const std::string& kindName, const std::string& stem, std::size_t divisor) {
    const std::size_t bytes = static_cast<std::size_t>(samples.pick(1, 100)) * kind.maxBytes / 100 / divisor;
    const std::string name = stem + std::to_string(++serial) + "." + kindName;
    const fs::path host = hostFiles / name;
    FILE* f = std::fopen(host.c_str(), "wb");
    const std::string content = samples.make(kindName, bytes);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    clock += samples.pick(1, 3);
    setWriteTime(host, clock);
    return std::pair{host, folder + "/" + name};
  };
  auto batches = [&](Phase& phase, const std::string& folder, int count, const std::function<std::string()>& kindOf,
                     const std::string& stem, std::size_t divisor = 1) {
    for (int done = 0; done < count;) {
      Operation op{Operation::WriteTogether, folder, {}};
      for (int k = samples.pick(1, 3); k > 0 && done < count; --k, ++done) {
        op.files.push_back(file(folder, kindOf(), stem, divisor));
        written.push_back(op.files.back().second);
      }
      phase.push_back(std::move(op));
    }
  };
  const int n = kind.filesPerFolder;
  for (const char* folder : {"/Fotos", "/Fotos/Urlaub", "/Dokumente", "/Quellen", "/Alt"})
    phases[0].push_back({Operation::MakeDirectory, folder, {}});
  batches(phases[0], "/Fotos", n, [] { return std::string("JPG"); }, "IMG_");
  batches(phases[0], "/Fotos/Urlaub", n, [] { return std::string("JPG"); }, "Strand_und_Meer_");
  batches(phases[0], "/Dokumente", n, [&] { return samples.randomKind(); }, "Bericht_Kunde_");
  batches(phases[0], "/Quellen", 3 * n, [] { return std::string("TXT"); }, "modul_quelltext_", 10);
  batches(phases[0], "/Alt", 3 * n, [&] { return samples.randomKind(); }, "alte_Sicherung_");
  std::vector<std::string> loose;
  for (const std::string& p : written)
    if (!p.starts_with("/Quellen") && !p.starts_with("/Alt")) loose.push_back(p);
  std::shuffle(loose.begin(), loose.end(), samples.random());
  const std::size_t third = loose.size() / 3;
  for (std::size_t k = 0; k < third; ++k) phases[1].push_back({Operation::Delete, loose[k], {}});
  batches(phases[2], "/Fotos", n / 2, [] { return std::string("JPG"); }, "IMG_");
  batches(phases[2], "/Dokumente", n / 2, [&] { return samples.randomKind(); }, "Bericht_Kunde_");
  phases[3].push_back({Operation::RemoveTree, "/Quellen", {}});
  for (std::size_t k = third; k < 2 * third && k < loose.size(); ++k) phases[3].push_back({Operation::Delete, loose[k], {}});
  phases[4].push_back({Operation::RemoveTreeAsWindows, "/Alt", {}});
  return phases;
}

// A camera's folder: files written one after another, each a write 2 s after the last, all
// deleted together.
std::vector<Phase> sequencePhases(const VolumeKind& kind, Samples& samples, const fs::path& hostFiles, long long& clock,
                                  std::uint32_t filler, bool windows) {
  std::vector<Phase> phases(2);
  if (filler) phases.insert(phases.begin(), Phase{{Operation::FillLowClusters, "", {}, filler}});
  phases[phases.size() - 2].push_back({Operation::MakeDirectory, "/DCIM", {}});
  for (int k = 1; k <= 3 * kind.filesPerFolder; ++k) {
    const std::string name = "IMG_" + std::to_string(1000 + k) + ".JPG";
    const fs::path host = hostFiles / name;
    const std::string content = samples.make("JPG", static_cast<std::size_t>(samples.pick(30, 100)) * kind.maxBytes / 100);
    FILE* f = std::fopen(host.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    clock += 2;
    setWriteTime(host, clock);
    phases[phases.size() - 2].push_back({Operation::WriteTogether, "/DCIM", {{host, "/DCIM/" + name}}});
    phases.back().push_back({windows ? Operation::DeleteAsWindows : Operation::Delete, "/DCIM/" + name, {}});
  }
  return phases;
}

struct Row {
  std::string name;
  Figures figures;
};

void printTable(const std::vector<Row>& rows) {
  auto share = [](int a, int b) { return b ? 100.0 * a / b : 0.0; };
  std::printf("\n| volume | volumes | intact deleted files with an entry | rated \"regenerierbar!\" | in one session: byte-exact | "
              "wrong behind \"regenerierbar!\" | fsck unclean (restores that made it so) | each on a fresh copy: byte-exact | wrong behind "
              "\"regenerierbar!\" | fsck unclean | icat -r |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    const Figures& f = r.figures;
    std::printf("| %s | %d | %d | %d (%.0f %%) | %d (%.0f %%) | %d | %d of %d (%d) | %d (%.0f %%) | %d | %d of %d | %s |\n", r.name.c_str(),
                f.volumes, f.intact, f.ratedRestorable, share(f.ratedRestorable, f.intact), f.sessionExact,
                share(f.sessionExact, f.intact), f.sessionWrongPromised, f.sessionUnclean, f.sessionRestores, f.sessionBroke, f.aloneExact,
                share(f.aloneExact, f.intact), f.aloneWrongPromised, f.aloneUnclean, f.aloneRestores,
                have("icat") ? std::to_string(f.icatExact).c_str() : "-");
  }
}


// ---- the copy-out: the built program on the untouched volume ----

struct CopyFigures {
  int volumes = 0, rated = 0, listed = 0, written = 0, named = 0, timed = 0, intact = 0, exact = 0, wrongBytes = 0;
  int jsonBad = 0, shaChanged = 0, failed = 0;
  void add(const CopyFigures& o) {
    volumes += o.volumes, rated += o.rated, listed += o.listed, written += o.written, named += o.named, timed += o.timed;
    intact += o.intact, exact += o.exact, wrongBytes += o.wrongBytes, jsonBad += o.jsonBad, shaChanged += o.shaChanged;
    failed += o.failed;
  }
};

fs::path trambinProgram;

std::string sha256(const fs::path& file) { return capture("sha256sum " + quoted(file)).substr(0, 64); }

// Parses every line of the listing with python's json module; the count of file rows rated
// restorable, or -1 when a line is not a JSON object.
int restorableRows(const fs::path& listing) {
  const std::string out = capture("python3 -c " +
                                  quoted("import json,sys\n"
                                         "n=0\n"
                                         "for line in open(sys.argv[1], encoding='utf-8'):\n"
                                         "  row=json.loads(line)\n"
                                         "  assert isinstance(row, dict)\n"
                                         "  n+=row['kind']=='file' and row['rating']=='restorable'\n"
                                         "print(n)\n") +
                                  " " + quoted(listing) + " 2>/dev/null");
  return out.empty() ? -1 : std::atoi(out.c_str());
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Whether a name written on the host stands for the volume's name: the same, or, for a name that
// needs no long name, its 8.3 spelling with the lost first character as '_'.
bool sameName(const std::string& written, const std::string& truth) {
  if (written == truth) return true;
  const bool shortOnly = truth.size() <= 12 && std::none_of(truth.begin(), truth.end(), [](unsigned char c) { return std::islower(c); });
  return shortOnly && !written.empty() && written[0] == '_' && lower(written.substr(1)) == lower(truth.substr(1));
}

bool samePath(const std::string& written, const std::string& truth) {
  std::vector<std::string> a, b;
  for (const auto& [from, into] : {std::pair{&written, &a}, std::pair{&truth, &b}})
    for (const auto& part : fs::path(*from)) {
      const std::string s = part.string();
      if (!s.empty() && s != "/") into->push_back(s);
    }
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (!sameName(a[k], b[k])) return false;
  return true;
}

// The host time of a stored date and time, read as local time.
long long storedSeconds(const Image& img, std::uint64_t place) {
  const auto e = img.read(place, 32);
  const unsigned time = e[22] | e[23] << 8, date = e[24] | e[25] << 8;
  std::tm t{};
  t.tm_year = 80 + static_cast<int>(date >> 9), t.tm_mon = static_cast<int>(date >> 5 & 15) - 1, t.tm_mday = static_cast<int>(date & 31);
  t.tm_hour = static_cast<int>(time >> 11), t.tm_min = static_cast<int>(time >> 5 & 63), t.tm_sec = static_cast<int>(time & 31) * 2;
  t.tm_isdst = -1;
  return static_cast<long long>(std::mktime(&t));
}

CopyFigures measureCopyOut(const fs::path& image, Truth volume, const fs::path& work) {
  CopyFigures f;
  f.volumes = 1;
  std::vector<TruthFile> truth = std::move(volume.files);
  const std::string before = sha256(image);
  // What the disk layer rates restorable: every file row, and the bench's deleted files among them.
  std::set<std::uint64_t> restorablePlaces;
  eachRow(image, [&](disk::DiskAccess&, const disk::EntryLists& lists, std::int32_t k, std::uint64_t place) {
    const auto& attributes = lists.attributes[k].bytes;
    if (lists.startStates[k] == disk::startstate::restorable && std::find(attributes.begin(), attributes.end(), 'D') == attributes.end()) {
      ++f.rated;
      restorablePlaces.insert(place);
    }
    return false;
  });
  const std::string sha = sha256(image);

  const fs::path listing = work / "listing.jsonl", target = work / "copy-out";
  fs::remove_all(target);
  const std::string drive = " --drive " + quoted("A=" + image.string()) + " ";
  if (shell(quoted(trambinProgram) + drive + "--list --json >" + quoted(listing) + " 2>/dev/null") != 0 ||
      shell(quoted(trambinProgram) + drive + "--recover-to " + quoted(target) + " >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "  %s failed\n", trambinProgram.c_str());
    ++f.failed;
  }
  f.listed = restorableRows(listing);
  if (f.listed < 0) {
    ++f.jsonBad, f.listed = 0;
    if (explainWrong) std::fprintf(stderr, "  the listing does not parse as JSON Lines\n");
  }
  f.shaChanged = sha256(image) != before || sha != before;

  // What the copy-out wrote, by its path below the folder.
  std::vector<std::pair<std::string, fs::path>> files;
  if (fs::exists(target))
    for (const auto& e : fs::recursive_directory_iterator(target))
      if (e.is_regular_file() && e.path().filename() != "trambin-manifest.jsonl")
        files.emplace_back("/" + fs::relative(e.path(), target).string(), e.path());
  f.written = static_cast<int>(files.size());

  Image img(image);
  std::vector<bool> taken(files.size());
  for (const TruthFile& t : truth) {
    if (!restorablePlaces.count(t.place) || !entryThere(img, t)) continue;
    const bool intact = intactOn(img, t);
    f.intact += intact;
    std::size_t k = 0;
    while (k < files.size() && (taken[k] || !samePath(files[k].first, t.path))) ++k;
    if (k == files.size()) {
      if (explainWrong) std::fprintf(stderr, "  not under its path and name: %s\n", t.path.c_str());
      continue;
    }
    taken[k] = true;
    ++f.named;
    struct stat st{};
    const bool timed = ::stat(files[k].second.c_str(), &st) == 0 && st.st_mtime == storedSeconds(img, t.place);
    f.timed += timed;
    if (!timed && explainWrong) std::fprintf(stderr, "  wrong time: %s\n", files[k].first.c_str());
    if (!intact) continue;
    std::string bytes;
    if (FILE* in = std::fopen(files[k].second.c_str(), "rb")) {
      char buffer[65536];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
      std::fclose(in);
    }
    if (bytes == t.content) {
      ++f.exact;
    } else {
      ++f.wrongBytes;
      if (explainWrong) std::fprintf(stderr, "  wrong bytes: %s\n", files[k].first.c_str());
    }
  }
  if (explainWrong && f.listed != f.rated) std::fprintf(stderr, "  listed restorable %d, rated %d\n", f.listed, f.rated);
  fs::remove_all(target);
  fs::remove(listing);
  return f;
}

struct CopyRow {
  std::string name;
  CopyFigures figures;
};

void printCopyTable(const std::vector<CopyRow>& rows) {
  std::printf("\n| volume | volumes | files rated \"Datei regenerierbar!\" | listed restorable (JSON) | files written | "
              "the bench's restorable files: under their path and name | with their time | intact: byte-exact | intact: wrong bytes | "
              "JSON unparsed | SHA-256 changed | runs failed |\n|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const CopyRow& r : rows) {
    const CopyFigures& f = r.figures;
    std::printf("| %s | %d | %d | %d | %d | %d | %d | %d of %d | %d | %d | %d | %d |\n", r.name.c_str(), f.volumes, f.rated, f.listed,
                f.written, f.named, f.timed, f.exact, f.intact, f.wrongBytes, f.jsonBad, f.shaChanged, f.failed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int volumes = 1;
  unsigned seed = 1;
  std::string only;
  bool kernel = true, copyOut = false;
  fs::path keep;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--volumes" && k + 1 < argc) volumes = std::atoi(argv[++k]);
    else if (a == "--seed" && k + 1 < argc) seed = static_cast<unsigned>(std::atoi(argv[++k]));
    else if (a == "--only" && k + 1 < argc) only = argv[++k];
    else if (a == "--keep" && k + 1 < argc) keep = argv[++k];
    else if (a == "--no-kernel") kernel = false;
    else if (a == "--why") explainWrong = true;
    else if (a == "--copy-out") copyOut = true;
    else if (a == "--trambin" && k + 1 < argc) trambinProgram = argv[++k];
    else {
      std::fprintf(stderr,
                   "usage: session_bench [--volumes N] [--seed S] [--only TEXT] [--no-kernel] [--keep DIR] [--why] "
                   "[--copy-out [--trambin PATH]]\n");
      return 2;
    }
  }
  for (const char* tool : {"fsck.fat", "mkfs.fat", "mcopy", "mdeltree", "zip", "ps2pdf"})
    if (!have(tool)) {
      std::fprintf(stderr, "%s is needed (scripts/setup.sh installs it)\n", tool);
      return 1;
    }
  if (copyOut) {
    if (trambinProgram.empty()) trambinProgram = fs::absolute(argv[0]).parent_path().parent_path() / "trambin" / "trambin";
    if (!fs::exists(trambinProgram) || !have("python3") || !have("sha256sum")) {
      std::fprintf(stderr, "%s, python3 and sha256sum are needed (--trambin PATH names the program)\n", trambinProgram.c_str());
      return 1;
    }
  }
  if (!copyOut && !have("icat")) std::fprintf(stderr, "The Sleuth Kit is not installed: no icat -r column\n");
  if (kernel && !kernelAvailable()) {
    std::fprintf(stderr, "user-mode Linux (linux.uml with its vfat module, insmod) is not installed: no kernel volumes\n");
    kernel = false;
  }
  const char* tmp = std::getenv("TMPDIR");
  const fs::path work = fs::path(tmp ? tmp : "/tmp") / ("session_bench." + std::to_string(::getpid()));
  fs::create_directories(work);
  if (!keep.empty()) fs::create_directories(keep);
  Samples samples(fs::path(tmp ? tmp : "/tmp") / ("session_bench_samples." + std::to_string(seed)), seed);

  const VolumeKind floppy{"-F 12 -C %s 1440", 40000, 6}, fat16{"-F 16 -C %s 65536", 900000, 12},
      fat32{"-F 32 -s 8 -C %s 524288", 2000000, 16};
  std::vector<Row> rows;
  std::vector<CopyRow> copyRows;
  auto run = [&](const std::string& name, const std::function<Truth(const fs::path&, unsigned, int)>& make) {
    if (!only.empty() && name.find(only) == std::string::npos) return;
    Row row{name, {}};
    CopyRow copyRow{name, {}};
    for (int k = 0; k < volumes; ++k) {
      const unsigned volumeSeed = seed * 7919u + static_cast<unsigned>(k);
      const fs::path image = work / "volume.img";
      fs::remove(image);
      Truth truth = make(image, volumeSeed, k);
      if (!keep.empty()) {
        std::string file = name + "-" + std::to_string(volumeSeed) + ".img";
        std::replace(file.begin(), file.end(), ' ', '_');
        std::replace(file.begin(), file.end(), '/', '_');
        copyImage(image, keep / file);
      }
      std::fprintf(stderr, "%s, volume %d: %zu deleted files\n", name.c_str(), k + 1, truth.files.size());
      if (copyOut) copyRow.figures.add(measureCopyOut(image, std::move(truth), work));
      else row.figures.add(measure(image, std::move(truth), work));
    }
    rows.push_back(row);
    copyRows.push_back(copyRow);
  };
  auto mkfs = [](const VolumeKind& kind, const fs::path& image) {
    char options[128];
    std::snprintf(options, sizeof options, kind.mkfs, quoted(image).c_str());
    if (shell(std::string("mkfs.fat --invariant ") + options + " >/dev/null") != 0) std::exit(1);
  };
  auto toolVolume = [&](const VolumeKind& kind, bool sequence, const Writer& writer, std::uint32_t filler = 0,
                        bool windows = false) {
    return [&, kind, sequence, writer, filler, windows](const fs::path& image, unsigned volumeSeed, int) {
      mkfs(kind, image);
      const fs::path hostFiles = work / "files";
      fs::remove_all(hostFiles);
      fs::create_directories(hostFiles);
      std::mt19937 random(volumeSeed);
      samples.random().seed(volumeSeed);
      long long clock = 1700000000;
      auto phases =
          sequence ? sequencePhases(kind, samples, hostFiles, clock, filler, windows) : desktopPhases(kind, samples, hostFiles, clock);
      return writeVolume(image, phases, writer);
    };
  };
  const Writer mtools = runMtools;
  const Writer linux = [&](const fs::path& image, const Phase& phase) { runKernel(image, phase, work); };

  for (bool fat12 : {true, false})
    run(std::string("desktop day ") + (fat12 ? "FAT12" : "FAT16"),
        [&, fat12](const fs::path& image, unsigned s, int k) { return desktopDay(image, fat12, false, s, k, samples); });
  for (bool fat12 : {true, false})
    run(std::string("desktop day, formats ") + (fat12 ? "FAT12" : "FAT16"), [&, fat12](const fs::path& image, unsigned s, int k) {
      samples.random().seed(s);
      return desktopDay(image, fat12, true, s, k, samples);
    });
  for (const auto& [label, kind] : {std::pair{"FAT12", floppy}, std::pair{"FAT16", fat16}, std::pair{"FAT32", fat32}})
    run(std::string("mtools ") + label, toolVolume(kind, false, mtools));
  if (kernel)
    for (const auto& [label, kind] : {std::pair{"FAT12", floppy}, std::pair{"FAT16", fat16}, std::pair{"FAT32", fat32}})
      run(std::string("kernel ") + label, toolVolume(kind, false, linux));
  for (const auto& [label, kind] : {std::pair{"FAT12", floppy}, std::pair{"FAT16", fat16}, std::pair{"FAT32", fat32}})
    run(std::string("one after another ") + label, toolVolume(kind, true, mtools));
  run("one after another FAT32 past cluster 65,536", toolVolume(fat32, true, mtools, 70000));
  run("the same deleted as Windows deletes", toolVolume(fat32, true, mtools, 70000, true));

  if (copyOut) {
    printCopyTable(copyRows);
    std::printf("\nseed %u, %d volume(s) of each kind. The bench's restorable files: its deleted files whose entry is in place "
                "and that the disk layer rates so; time: the stored write time; intact: all clusters free and holding the "
                "file's bytes.\n",
                seed, volumes);
    fs::remove_all(work);
    return 0;
  }
  printTable(rows);
  std::printf("\nseed %u, %d volume(s) of each kind. Byte-exact: of the intact deleted files; wrong behind "
              "\"regenerierbar!\": restored files (tree restores included) whose row or tree was rated so; fsck "
              "unclean: of the restores made.\n",
              seed, volumes);
  fs::remove_all(work);
  return 0;
}
