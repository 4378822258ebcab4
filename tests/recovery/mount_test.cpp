// --mount as a user works it: cp -a of the mount gives the files --recover-to gives, a photo
// opens in an image tool, getfattr shows the ratings, a read error is EIO for that file, and
// each way out (fusermount3 -u, Ctrl-C, SIGTERM) unmounts and ends with 0.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/recovery/recovery_support.h"

// Starts the program as a child process on a FAT image and checks the mounted folder through
// ordinary file calls and tools. A Mount object owns the child: its constructor waits for the
// ratings file to appear, the test asserts up(), and end() unmounts or signals and collects the
// exit status. The tests share one fixture builder, and the first one compares the mount with a
// --recover-to run on the same image. Hosts without FUSE or the tools skip the mount tests, and
// the last test covers a missing /dev/fuse.
extern char** environ;

namespace {

using namespace recovery;
namespace fs = std::filesystem;

// getline swallows the rest of each line, so the next round starts at a device name again. The
// path must hold no space, which the kernel writes there as \040.
bool mounted(const fs::path& at) {
  std::ifstream mounts("/proc/mounts");
  for (std::string device, point, rest; mounts >> device >> point && std::getline(mounts, rest);)
    if (point == at.string()) return true;
  return false;
}

// The mount running in the background until it is ended.
class Mount {
 public:
  Mount(const fs::path& image, const fs::path& at, std::vector<std::string> extra = {}) : at_(at) {
    std::vector<std::string> words = {trambin(), "--drive", "C=" + image.string(), "--mount", at.string()};
    words.insert(words.end(), extra.begin(), extra.end());
    // argv points into the strings of words, so words must not change from here until the spawn.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A failed spawn leaves pid_ unspecified; -1 makes the wait loop, up() and the destructor pass
    // it by.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Waits at most 100 times 50 ms, about 5 seconds, and reports no timeout itself; that is why
    // each test asserts up() first.
    for (int i = 0; i < 100 && pid_ > 0 && !fs::exists(at / ".trambin-ratings"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Cleans up after a test that stopped early at a failed assertion. After a successful end(),
  // pid_ is -1 and only the check for a left-over mount remains.
  ~Mount() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (mounted(at_)) fattools::run("fusermount3", {"-u", at_.string()});
  }
  bool up() const { return pid_ > 0 && fs::exists(at_ / ".trambin-ratings"); }
  // Ends it by sending signal (0: fusermount3 -u); the exit status, or -1 when it did not end.
  int end(int signal) {
    // Needs a running child: kill with pid -1 would signal every process the user may reach.
    if (signal == 0) fattools::run("fusermount3", {"-u", at_.string()});
    else ::kill(pid_, signal);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped and its number may be reused, so the destructor must not signal or
        // wait for it. After a timeout pid_ stays set and the destructor takes over.
        pid_ = -1;
        // Death by the signal itself also gives -1, so a result of 0 shows that the program caught
        // the signal and left in order.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

 private:
  fs::path at_;
  pid_t pid_ = -1;
};

bool fuseHere() {
  return ::access("/dev/fuse", R_OK | W_OK) == 0 && fattools::available("fusermount3") &&
         fattools::available("mkfs.fat") && fattools::available("mcopy");
}

// The key joins relative path and modification time, so comparing two maps checks names, times and
// contents at once. Folders are not entered, so an empty one makes no difference.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      files[fs::relative(e.path(), root).string() + " @" + std::to_string(modified(e.path()))] = readText(e.path());
  return files;
}

TEST(Mount, CpOfTheMountGivesTheFilesOfRecoverToWithRatingsInAttributes) {
  if (!fuseHere()) GTEST_SKIP() << "no /dev/fuse here (or fusermount3, dosfstools, mtools missing): the mount is not tried";
  fattools::TempDir dir;
  const Fixture f = makeFixture(dir);
  const std::string before = sha256(f.image);
  fs::create_directory(dir / "mnt");
  {
    Mount mount(f.image, dir / "mnt", {"--deleted-only"});
    ASSERT_TRUE(mount.up());
    // The "/." copies what is in the mount, dot files included, and -a keeps the times that
    // filesBelow puts in its keys.
    ASSERT_TRUE(fattools::run("cp", {"-a", (dir / "mnt").string() + "/.", (dir / "copy").string()}).ok());
    const auto attributes = fattools::run("getfattr", {"-d", (dir / "mnt/Notizen für später.txt").string()});
    if (fattools::available("getfattr")) {
      EXPECT_NE(attributes.output.find("user.trambin.rating=\"restorable\""), std::string::npos) << attributes.output;
      EXPECT_NE(attributes.output.find("user.trambin.chain=\"claims\""), std::string::npos) << attributes.output;
    }
    // FF D8 opens every JPEG; without it the fixture's photo is no real picture and identify has
    // nothing to show.
    if (fattools::available("identify") && f.deleted[0].content.starts_with("\xFF\xD8")) {
      const auto shown = fattools::run("identify", {(dir / "mnt/DCIM/100CAM/Sommerfest am See.jpg").string()});
      EXPECT_TRUE(shown.ok() && shown.output.find("JPEG 160x120") != std::string::npos) << shown.output;
    }
    EXPECT_NE(readText(dir / "mnt/.trambin-ratings").find("C:/SUB/_LD.TXT\t?LD.TXT\tfile\t6000\t"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "mnt/keep.txt")) << "--deleted-only shows no live file";
    EXPECT_EQ(mount.end(0), 0) << "fusermount3 -u";
  }
  EXPECT_FALSE(mounted(dir / "mnt"));
  // The ratings file exists only in the mount and the manifest only in the recovery folder, so
  // both go before the comparison.
  fs::remove(dir / "copy/.trambin-ratings");
  const auto out = runTrambin({"--drive", "C=" + f.image.string(), "--recover-to", (dir / "out").string(), "--only", "all"});
  ASSERT_EQ(out.exitStatus, 0) << out.output;
  fs::remove(dir / "out/trambin-manifest.jsonl");
  EXPECT_EQ(filesBelow(dir / "copy"), filesBelow(dir / "out"));
  // Two empty maps would be equal as well, so the count is checked too.
  EXPECT_EQ(filesBelow(dir / "copy").size(), f.deleted.size());

  // With the live files beside them, then Ctrl-C and SIGTERM as the ways out.
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    // Both rounds use the same mount point, so the first must be fully unmounted before the second
    // can start.
    Mount mount(f.image, dir / "mnt");
    ASSERT_TRUE(mount.up());
    EXPECT_EQ(readText(dir / "mnt/keep.txt"), fattools::pattern('k', 700));
    EXPECT_EQ(readText(dir / "mnt/Tree/Inner/Tiefer Text.txt"), f.deleted[3].content);
    EXPECT_EQ(mount.end(signal), 0);
    EXPECT_FALSE(mounted(dir / "mnt"));
  }
  EXPECT_EQ(sha256(f.image), before);
}

TEST(Mount, AnUnreadableClusterIsEioForThatFileAndTheMountGoesOn) {
  if (!fuseHere()) GTEST_SKIP() << "no /dev/fuse here (or fusermount3, dosfstools, mtools missing): the mount is not tried";
  fattools::TempDir dir;
  const Fixture f = makeFixture(dir);
  // The image cut behind the photo's first cluster: its data lies partly beyond the end.
  const auto listed = runTrambin({"--drive", "C=" + f.image.string(), "--list", "--json", "C:/DCIM/100CAM"});
  const auto at = listed.output.find("\"start_cluster\":");
  ASSERT_NE(at, std::string::npos) << listed.output;
  // The key with its quotes and colon is 16 characters long; stoull reads the digits after it and
  // stops at the next character.
  const std::uint64_t start = std::stoull(listed.output.substr(at + 16));
  const auto boot = fattools::readFile(f.image);
  // Little-endian fields of the boot sector in the FAT12/16 layout, where a root directory of
  // fixed size lies between the FATs and the data.
  const std::uint64_t reserved = boot[14] | boot[15] << 8, fats = boot[16], perFat = boot[22] | boot[23] << 8;
  const std::uint64_t rootEntries = boot[17] | boot[18] << 8, perCluster = boot[13];
  // With 1 reserved sector, 2 FATs of 9 sectors and 224 root entries of 32 bytes, this is 1 + 18 +
  // 14 = 33.
  const std::uint64_t firstData = reserved + fats * perFat + rootEntries * 32 / 512;
  // Clusters count from 2, so start - 2 + 1 keeps everything up to and including the first one.
  // For start 5, 4 clusters per the formula stay, numbers 2 to 5.
  fs::resize_file(f.image, (firstData + (start - 2 + 1) * perCluster) * 512);
  fs::create_directory(dir / "mnt");
  Mount mount(f.image, dir / "mnt");
  ASSERT_TRUE(mount.up());
  const auto cat = fattools::run("cat", {(dir / "mnt/DCIM/100CAM/Sommerfest am See.jpg").string()});
  EXPECT_NE(cat.exitStatus, 0);
  EXPECT_NE(cat.output.find("Input/output error"), std::string::npos) << cat.output;
  EXPECT_TRUE(fs::exists(dir / "mnt/keep.txt")) << "the mount is still there";
  EXPECT_EQ(mount.end(0), 0);
}

TEST(Mount, WithoutFuseSaysSoAndEndsWithOne) {
  if (::access("/dev/fuse", F_OK) == 0) GTEST_SKIP() << "/dev/fuse is there: the message for its absence is not reached";
  fattools::TempDir dir;
  // One zeroed sector holds no FAT volume, so the message has to come without a readable drive.
  fattools::writeFile(dir / "v.img", std::vector<std::uint8_t>(512, 0));
  const auto r = runTrambin({"--drive", "C=" + (dir / "v.img").string(), "--mount", dir.path().string()});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.output.find("FUSE is not available"), std::string::npos) << r.output;
}

}  // namespace
