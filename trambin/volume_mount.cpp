// Serves the recovery tree of one drive as a read-only FUSE file system. mountDrive opens the
// tree, decides which entries are shown, and builds the path table, the child lists and the
// ratings text before the session starts. The callbacks then share that state through the
// session's private data: each turns its path into a node number and, where needed, the node into
// a tree entry. File contents are not held here; they are fetched from the tree at each read
// request.
#define FUSE_USE_VERSION 35
#include "trambin/volume_mount.h"

#include <fuse.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "disk/recovery_tree.h"
#include "trambin/recovery_cli.h"
#include "trambin/recovery_listing.h"

namespace trambin {

namespace {

constexpr const char* ratingsName = ".trambin-ratings";

// Node 0 is the root, node k + 1 entry k of the tree; the ratings file is ratingsNode.
constexpr std::int64_t ratingsNode = -1;

// One instance lives on mountDrive's stack for the whole session; the tree is borrowed, not owned.
// byPath and children hold node numbers, not entry indexes, and only of shown entries.
struct MountedTree {
  disk::RecoveryTree* tree = nullptr;
  char drive = 0;
  std::unordered_map<std::string, std::int64_t> byPath;
  std::vector<std::vector<std::int64_t>> children;  // by node
  std::string ratings;
  std::timespec rootTime{};
};

// Valid only inside a callback, where FUSE's context carries the pointer given to fuse_new.
MountedTree& mounted() { return *static_cast<MountedTree*>(fuse_get_context()->private_data); }

// Which entries are shown: every live one, and the deleted ones whose data can be read (folders
// when anything inside is shown); with deletedOnly only deleted ones and the folders above them.
std::vector<bool> shownEntries(const disk::RecoveryTree& tree, bool deletedOnly) {
  const auto& entries = tree.entries();
  std::vector<bool> shown(entries.size(), false);
  // Setting an entry always sets its whole chain of parents too, so the climb below may stop at
  // the first folder already shown.
  for (std::size_t i = entries.size(); i-- > 0;) {
    const disk::TreeEntry& e = entries[i];
    if (!e.directory) {
      // A deleted file must pass both tests, the rating and the readability; a live one depends on
      // deletedOnly alone.
      shown[i] = e.deleted ? e.rating != disk::Rating::Overwritten && e.readable(tree.clusterBytes()) : !deletedOnly;
    } else if (!e.deleted && !deletedOnly) {
      // Live folders appear even when empty. A deleted folder, or a live one under deletedOnly, is
      // set only by the climb from something shown inside it.
      shown[i] = true;
    }
    // Children come after their parents: a shown one shows the folders above it.
    if (shown[i])
      for (std::int32_t p = e.parent; p >= 0 && !shown[static_cast<std::size_t>(p)]; p = entries[static_cast<std::size_t>(p)].parent)
        shown[static_cast<std::size_t>(p)] = true;
  }
  return shown;
}

// Null stands for both the root and the ratings file, so a caller that treats them differently
// must look at the node number first.
const disk::TreeEntry* entryOf(std::int64_t node) {
  return node > 0 ? &mounted().tree->entries()[static_cast<std::size_t>(node - 1)] : nullptr;
}

// Gives -2 for an unknown path, because -1 is already the ratings file; a plain test for a
// negative result would refuse that file as well.
std::int64_t nodeOf(const char* path) {
  MountedTree& m = mounted();
  if (std::strcmp(path, "/") == 0) return 0;
  if (std::strcmp(path + 1, ratingsName) == 0) return ratingsNode;
  auto found = m.byPath.find(path);
  return found == m.byPath.end() ? -2 : found->second;
}

int getattr(const char* path, struct stat* st, fuse_file_info*) {
  const std::int64_t node = nodeOf(path);
  if (node == -2) return -ENOENT;
  MountedTree& m = mounted();
  std::memset(st, 0, sizeof *st);
  st->st_uid = ::getuid();
  st->st_gid = ::getgid();
  // The root and the ratings file have no date of their own and keep the time of mounting.
  st->st_atim = st->st_mtim = st->st_ctim = m.rootTime;
  if (node == ratingsNode) {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(m.ratings.size());
    return 0;
  }
  const disk::TreeEntry* e = entryOf(node);
  if (e) st->st_atim = st->st_mtim = st->st_ctim = hostTime(e->date, e->time);
  if (!e || e->directory) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
  } else {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = e->size;
    // Counted in 512-byte units, rounded up: 513 bytes make 2 blocks, an empty file 0.
    st->st_blocks = (e->size + 511) / 512;
  }
  return 0;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  const std::int64_t node = nodeOf(path);
  if (node < 0) return -ENOENT;
  const disk::TreeEntry* e = entryOf(node);
  if (e && !e->directory) return -ENOTDIR;
  MountedTree& m = mounted();
  // Offset 0 in each fill call makes FUSE collect the whole listing in one go, which is why the
  // offset parameter is ignored.
  fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
  fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
  if (node == 0) fill(buffer, ratingsName, nullptr, 0, fuse_fill_dir_flags{});
  for (std::int64_t child : m.children[static_cast<std::size_t>(node)])
    fill(buffer, entryOf(child)->name.c_str(), nullptr, 0, fuse_fill_dir_flags{});
  return 0;
}

int open(const char* path, fuse_file_info* info) {
  const std::int64_t node = nodeOf(path);
  if (node == -2) return -ENOENT;
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const disk::TreeEntry* e = entryOf(node);
  if (e && e->directory) return -EISDIR;
  // Lets the kernel keep cached pages from one open to the next; the ratings text, for one, is
  // fixed before the session starts.
  info->keep_cache = 1;
  return 0;
}

int read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
  const std::int64_t node = nodeOf(path);
  if (node == -2) return -ENOENT;
  MountedTree& m = mounted();
  if (offset < 0) return -EINVAL;
  if (node == ratingsNode) {
    if (static_cast<std::size_t>(offset) >= m.ratings.size()) return 0;
    const std::size_t n = std::min(size, m.ratings.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, m.ratings.data() + offset, n);
    return static_cast<int>(n);
  }
  const disk::TreeEntry* e = entryOf(node);
  if (!e || e->directory) return -EISDIR;
  if (static_cast<std::uint64_t>(offset) >= e->size) return 0;
  // The check above keeps the subtraction from wrapping. For a file of 1000 bytes, a request of
  // 4096 at offset 900 is cut to 100.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, e->size - static_cast<std::uint64_t>(offset)));
  // FUSE takes a short count as the end of the file, so a failed read must be reported as an
  // error.
  if (!m.tree->read(static_cast<std::size_t>(node - 1), static_cast<std::uint64_t>(offset),
                    std::span(reinterpret_cast<std::uint8_t*>(buffer), n)))
    return -EIO;
  return static_cast<int>(n);
}

// The attributes of an entry, in the order listxattr gives them.
std::vector<std::pair<std::string, std::string>> attributesOf(const disk::TreeEntry& e) {
  // Runs of consecutive clusters are folded, in chain order: 5, 6, 7, 9 becomes "5-7,9", and 9, 5,
  // 6 becomes "9,5-6". An empty chain gives an empty text.
  std::string clusters;
  for (std::size_t k = 0; k < e.chain.size();) {
    std::size_t end = k + 1;
    while (end < e.chain.size() && e.chain[end] == e.chain[end - 1] + 1) ++end;
    if (!clusters.empty()) clusters += ",";
    clusters += std::to_string(e.chain[k]);
    if (end - k > 1) clusters += "-" + std::to_string(e.chain[end - 1]);
    k = end;
  }
  return {{"user.trambin.rating", std::string(disk::ratingWord(e.rating))},
          {"user.trambin.chain", std::string(disk::originWord(e.origin))},
          {"user.trambin.clusters", clusters},
          {"user.trambin.short-name", e.shortName}};
}

int getxattr(const char* path, const char* name, char* value, size_t size) {
  const std::int64_t node = nodeOf(path);
  if (node == -2) return -ENOENT;
  const disk::TreeEntry* e = entryOf(node);
  if (!e) return -ENODATA;
  for (const auto& [key, text] : attributesOf(*e)) {
    if (key != name) continue;
    // Size 0 asks only for the length, so the caller can provide a buffer; the value is copied
    // without a closing NUL.
    if (size == 0) return static_cast<int>(text.size());
    if (size < text.size()) return -ERANGE;
    std::memcpy(value, text.data(), text.size());
    return static_cast<int>(text.size());
  }
  return -ENODATA;
}

int listxattr(const char* path, char* list, size_t size) {
  const std::int64_t node = nodeOf(path);
  if (node == -2) return -ENOENT;
  const disk::TreeEntry* e = entryOf(node);
  std::string names;
  // Each name ends in its own NUL, the last one too, as the listxattr format requires. The root
  // and the ratings file yield an empty list.
  if (e)
    for (const auto& [key, text] : attributesOf(*e)) names += key + '\0';
  if (size == 0) return static_cast<int>(names.size());
  if (size < names.size()) return -ERANGE;
  std::memcpy(list, names.data(), names.size());
  return static_cast<int>(names.size());
}

int statfs(const char*, struct statvfs* st) {
  // The block and file counts stay zero; only the cluster size and the name limit are reported.
  std::memset(st, 0, sizeof *st);
  st->f_bsize = st->f_frsize = mounted().tree->clusterBytes();
  st->f_namemax = 255;
  return 0;
}

}  // namespace

int mountDrive(platform::Drives& drives, char drive, const RecoveryOptions& options, std::ostream& err) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    err << "trambin: --mount: FUSE is not available here (/dev/fuse: " << std::strerror(errno)
        << "); --recover-to DIR copies the files out instead\n";
    return 1;
  }
  // The tree, and m below, must outlive the session, since the callbacks reach them by pointer.
  disk::RecoveryTree tree(drives);
  std::string error;
  if (!tree.open(drive, !options.deletedOnly, error)) {
    err << "trambin: " << error << "\n";
    return 1;
  }
  MountedTree m;
  m.tree = &tree;
  m.drive = drive;
  m.rootTime = {::time(nullptr), 0};
  const auto& entries = tree.entries();
  const std::vector<bool> shown = shownEntries(tree, options.deletedOnly);
  // One slot per node: the root's at 0, then one for each entry.
  m.children.resize(entries.size() + 1);
  m.ratings = "# path\t8.3 name\tkind\tsize\twritten\tstart cluster\trating\tchain\tshown\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Written before the skip below, so the ratings file also names the deleted entries that are
    // not shown.
    if (entries[i].deleted) m.ratings += textLine(tree, i, drive) + (shown[i] ? "\tshown\n" : "\tnot shown\n");
    if (!shown[i]) continue;
    m.byPath.emplace(tree.path(i), static_cast<std::int64_t>(i) + 1);
    // A parent of -1 means the root and lands in slot 0; entry 4 with parent 2 is stored as node 5
    // in slot 3.
    m.children[static_cast<std::size_t>(entries[i].parent + 1)].push_back(static_cast<std::int64_t>(i) + 1);
  }

  fuse_operations operations{};
  operations.getattr = getattr;
  operations.readdir = readdir;
  operations.open = open;
  operations.read = read;
  operations.getxattr = getxattr;
  operations.listxattr = listxattr;
  operations.statfs = statfs;
  const std::string mountOptions = std::string("fsname=trambin-") + drive + ",subtype=trambin,ro,default_permissions";
  std::vector<std::string> words = {"trambin", "-o", mountOptions};
  std::vector<char*> argv;
  // argv points into the strings of words, which must not be changed or moved while args is in
  // use.
  for (std::string& w : words) argv.push_back(w.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  fuse* session = fuse_new(&args, &operations, sizeof operations, &m);
  if (!session) {
    err << "trambin: --mount: FUSE refused the options\n";
    return 1;
  }
  if (fuse_mount(session, options.target.c_str()) != 0) {
    fuse_destroy(session);
    err << "trambin: --mount " << options.target << ": cannot mount there (is it an empty folder?)\n";
    return 1;
  }
  // A shell that starts the mount in the background ignores SIGINT for it; Ctrl-C, SIGTERM
  // and SIGHUP must still end it with an unmount.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
  // FUSE installs its handlers only for signals at their default action, so the reset above has to
  // come first.
  fuse_set_signal_handlers(fuse_get_session(session));
  err << "trambin: drive " << drive << ": mounted read-only on " << options.target
      << "; fusermount3 -u " << options.target << " or Ctrl-C ends it\n";
  err.flush();
  // Single-threaded: the drive's reads share one context.
  const int ended = fuse_loop(session);
  // The handlers refer to the session and must be gone before it is destroyed; unmounting also
  // needs it alive.
  fuse_remove_signal_handlers(fuse_get_session(session));
  fuse_unmount(session);
  fuse_destroy(session);
  fuse_opt_free_args(&args);
  // 0: unmounted from outside; a signal number: ended by a signal, unmounted here.
  return ended >= 0 ? 0 : 1;
}

}  // namespace trambin
