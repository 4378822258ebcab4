// The journal's files on the host: folders only the user may write to, and no file reached
// through a link or planted by someone else.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "journal/journal.h"
#include "journal/journal_files.h"

namespace {

// Giving a file to this uid with chown needs root privileges, so the ownership cases assert that
// the call succeeded.
constexpr uid_t someoneElse = 65534;

struct HostRig {
  static std::string temporaryFolder() {
    // mkdtemp fills in the X's in place, so the template must be a writable array and not a string
    // literal.
    char folder[] = "/tmp/journal-files-XXXXXX";
    EXPECT_NE(::mkdtemp(folder), nullptr);
    return folder;
  }
  ~HostRig() { std::filesystem::remove_all(base); }
  // lstat looks at a link itself, not at its target. A failed call gives 0, which matches neither
  // 0700 nor 0600, so a missing path fails the checks too.
  static mode_t mode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  platform::Journal journal() const {
    platform::Journal j;
    j.volumeSize = 4096;
    j.identity = "volume-0";
    j.units = {{512, std::vector<std::uint8_t>(512, 1), 0}};
    return j;
  }

  // The declaration order matters: root is built from base, and store takes *files, so both must
  // be initialised after what they use.
  std::string base = temporaryFolder(), root = base + "/fatrescue/journals";
  std::unique_ptr<platform::JournalFiles> files = platform::hostJournalFiles();
  platform::JournalStore store{*files, root};
};

TEST(HostJournalFiles, FoldersAreTheUsersOwnAndNoOneElsesToWrite) {
  HostRig rig;
  std::string error;
  const std::string path = rig.store.add(rig.journal(), error);
  ASSERT_FALSE(path.empty()) << error;
  for (const std::string& folder : {rig.base + "/fatrescue", rig.root, rig.root + "/volume-0"})
    EXPECT_EQ(HostRig::mode(folder), 0700u) << folder;
  EXPECT_EQ(HostRig::mode(path), 0600u);

  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> spoil;
  };
  const Case cases[] = {
      {"writable by others", [](const std::string& f) { ::chmod(f.c_str(), 0777); }},
      {"writable by the group", [](const std::string& f) { ::chmod(f.c_str(), 0770); }},
      {"another user's", [](const std::string& f) { ASSERT_EQ(::chown(f.c_str(), someoneElse, 0), 0); }},
  };
  for (const Case& k : cases) {
    // One folder is spoiled at a time, from the innermost outwards, so each level above the
    // journal has to be checked, not just the one that holds it.
    for (const std::string& folder : {rig.root + "/volume-0", rig.root, rig.base + "/fatrescue"}) {
      SCOPED_TRACE(std::string(k.name) + " " + folder);
      k.spoil(folder);
      EXPECT_TRUE(rig.store.add(rig.journal(), error).empty());
      EXPECT_NE(error.find("belongs to someone else or is writable by others"), std::string::npos) << error;
      EXPECT_FALSE(rig.store.read(path, error));
      // Owner and mode are both put back, so the next round again has a single spoiled folder.
      ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), 0), 0);
      ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    }
  }
  // The journal itself was never touched: that it reads again shows the refusals came from the
  // folders.
  EXPECT_TRUE(rig.store.read(path, error)) << error;
}

// A link where a journal or its temporary file goes never leads anywhere; a journal that is not
// the user's own file is not read.
TEST(HostJournalFiles, NoJournalThroughALinkOrOfSomeoneElse) {
  HostRig rig;
  std::string error;
  const std::string first = rig.store.add(rig.journal(), error);
  ASSERT_FALSE(first.empty()) << error;
  const std::string target = rig.base + "/precious";
  { std::ofstream(target) << "precious"; }
  const std::string folder = rig.root + "/volume-0";
  const std::string second = folder + "/00000002.journal";
  // The folder holds one journal, so the next add takes number 2 and this link sits where its
  // temporary file goes.
  ASSERT_EQ(::symlink(target.c_str(), (second + ".tmp").c_str()), 0);
  EXPECT_EQ(rig.store.add(rig.journal(), error), second) << error;
  // 8 is the length of "precious"; a journal written through the link would have changed it.
  EXPECT_EQ(std::filesystem::file_size(target), 8u);
  EXPECT_TRUE(rig.store.read(second, error)) << error;

  const std::string linked = folder + "/00000003.journal";
  // The link leads to a sound journal, so only its being a link can cause the refusals.
  ASSERT_EQ(::symlink(first.c_str(), linked.c_str()), 0);
  EXPECT_FALSE(rig.store.read(linked, error));
  EXPECT_TRUE(rig.files->readHead(linked, 16).empty());
  EXPECT_FALSE(rig.store.markCommitted(linked, error));
  ASSERT_EQ(::unlink(linked.c_str()), 0);

  // This journal was read successfully above; only its owner changes.
  ASSERT_EQ(::chown(second.c_str(), someoneElse, 0), 0);
  EXPECT_FALSE(rig.store.read(second, error));
  EXPECT_NE(error.find("not the user's own"), std::string::npos) << error;
  EXPECT_FALSE(rig.store.markCommitted(second, error));
}

}  // namespace
