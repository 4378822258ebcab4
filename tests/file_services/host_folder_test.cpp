// Host-folder drives: host names seen as 8.3 upper case, nothing reachable outside the folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>

#include "storage/drives.h"
#include "storage/file_services.h"
#include "tests/support/fat_tools.h"

namespace {

using platform::DosAttribute;
using platform::DosError;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next call looks at it.
void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Gives each test its own temporary folder mapped as R:, with a lower-case subfolder inside and a
// file beside it that the drive must never touch.
class HostDrive : public testing::Test {
 protected:
  HostDrive() : folder_(temp_ / "drive"), outside_(temp_ / "outside.txt") {
    fs::create_directories(folder_ / "sub");
    spit(outside_, "secret");
    drives_.mapHostFolder('R', folder_);
  }
  // Order matters: folder_ and outside_ are built from temp_, and services_ holds on to drives_,
  // so each must follow what it uses.
  fattools::TempDir temp_;
  fs::path folder_;
  fs::path outside_;
  platform::Drives drives_;
  platform::FileServices services_{drives_};
};

TEST_F(HostDrive, NamesFoldToEightDotThreeUpperCase) {
  spit(folder_ / "readme.txt", "hello");
  spit(folder_ / "longfilename.text", "x");  // no 8.3 form: invisible
  spit(folder_ / "sub" / "Inner.Doc", "in");

  auto h = services_.create("r:\\brief.doc", platform::CreateMode::Truncate);
  ASSERT_TRUE(h.ok());
  const std::string text = "Sehr geehrte";
  EXPECT_EQ(services_.write(h.value, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())).value,
            text.size());
  services_.close(h.value);
  EXPECT_EQ(slurp(folder_ / "BRIEF.DOC"), text);

  // A set, because the order of the entries is not part of the check; Inner.Doc is absent since
  // the search stays in the root.
  std::set<std::string> names;
  platform::SearchArea area;
  for (DosError e = services_.findFirst("R:\\*.*", DosAttribute::AllKinds, area); e == DosError::None;
       e = services_.findNext(area))
    names.insert(area.name);
  EXPECT_EQ(names, (std::set<std::string>{"BRIEF.DOC", "README.TXT", "SUB"}));

  auto r = services_.open("R:\\SUB\\INNER.DOC", platform::OpenAccess::Read);
  ASSERT_TRUE(r.ok());
  std::uint8_t buffer[8];
  EXPECT_EQ(services_.read(r.value, buffer).value, 2u);
  services_.close(r.value);
  // The host file is readme.txt, so the clash is found only if names are compared without case.
  EXPECT_EQ(services_.create("R:\\README.TXT", platform::CreateMode::NewOnly).error, DosError::FileExists);
  EXPECT_EQ(services_.remove("R:\\readme.txt"), DosError::None);
  EXPECT_FALSE(fs::exists(folder_ / "readme.txt"));
}

TEST_F(HostDrive, NothingReachesOutsideTheFolder) {
  // Both link names are valid upper-case 8.3 names, so only their being links can keep them out.
  fs::create_symlink(outside_, folder_ / "LINK.TXT");
  fs::create_symlink(temp_.path(), folder_ / "LINKDIR");
  // With SUB current, R:..\outside.txt would still name a place inside the folder, yet the loop
  // expects even create to fail on it.
  ASSERT_EQ(services_.changeDirectory("R:\\SUB"), DosError::None);

  for (const char* path : {"R:..\\outside.txt", "R:\\SUB\\..\\..\\outside.txt", "..\\outside.txt",
                           "R:\\LINK.TXT", "R:\\LINKDIR\\outside.txt", "R:/LINKDIR/outside.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(services_.open(path, platform::OpenAccess::ReadWrite).ok());
    // Following a link here would empty the outside file, which the slurp after the loop would
    // show.
    EXPECT_FALSE(services_.create(path, platform::CreateMode::Truncate).ok());
    EXPECT_NE(services_.remove(path), DosError::None);
    EXPECT_NE(services_.setAttributes(path, DosAttribute::ReadOnly), DosError::None);
  }
  EXPECT_EQ(services_.changeDirectory("R:\\LINKDIR"), DosError::PathNotFound);
  // A host-absolute name is only a path inside the folder.
  auto h = services_.open("R:/tmp/outside.txt", platform::OpenAccess::Read);
  EXPECT_EQ(h.error, DosError::PathNotFound);

  EXPECT_EQ(slurp(outside_), "secret");
  // The refused remove must not have deleted the link itself either.
  EXPECT_TRUE(fs::is_symlink(folder_ / "LINK.TXT"));
  platform::SearchArea area;
  // The pattern fits LINK.TXT and LINKDIR, so finding nothing shows that links are left out of
  // listings too.
  EXPECT_EQ(services_.findFirst("R:\\L*.*", DosAttribute::AllKinds, area), DosError::NoMoreFiles);
}

TEST_F(HostDrive, ReadOnlyAttributeIsTheWritePermission) {
  spit(folder_ / "DATA.FAT", "0123456789");
  ASSERT_EQ(services_.setAttributes("R:\\DATA.FAT", DosAttribute::ReadOnly), DosError::None);
  EXPECT_EQ(services_.getAttributes("R:\\DATA.FAT").value, DosAttribute::ReadOnly | DosAttribute::Archive);
  EXPECT_EQ(services_.open("R:\\DATA.FAT", platform::OpenAccess::ReadWrite).error, DosError::AccessDenied);
  // On the host, deleting a file depends on the folder's permission, not the file's, so the drive
  // has to refuse this itself.
  EXPECT_EQ(services_.remove("R:\\DATA.FAT"), DosError::AccessDenied);
  ASSERT_EQ(services_.setAttributes("R:\\DATA.FAT", 0), DosError::None);

  // Records rewritten in place by position, as the backup viewer does.
  auto h = services_.open("R:\\DATA.FAT", platform::OpenAccess::ReadWrite);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(services_.seek(h.value, 5, platform::SeekOrigin::Start).value, 5u);
  const std::uint8_t record[] = {'A', 'B'};
  EXPECT_EQ(services_.write(h.value, record).value, 2u);
  services_.close(h.value);
  // Two bytes at position 5 replace '5' and '6'; the length stays 10, so the open did not
  // truncate.
  EXPECT_EQ(slurp(folder_ / "DATA.FAT"), "01234AB789");
}

TEST_F(HostDrive, FreeSpaceIsCappedAsDosReportsIt) {
  auto space = services_.freeSpace('r');
  ASSERT_TRUE(space.ok());
  EXPECT_EQ(space.value.sectorsPerCluster * space.value.bytesPerSector, 32768u);
  EXPECT_LE(space.value.freeClusters, 65535u);
  // With 32768 bytes to a cluster, 65535 clusters make 2147450880 bytes, just under the limit of
  // 2147483647; one cluster more would pass it.
  EXPECT_LE(space.value.freeBytes(), 0x7FFFFFFFu);
  EXPECT_LE(space.value.freeClusters, space.value.totalClusters);
}

// A file whose folder (or the file itself) went away or was replaced while it was open takes no
// more data: the bytes would land in a file nobody can reach.
TEST_F(HostDrive, WritesFailOnceTheFileIsNoLongerWhereItWasOpened) {
  // One way to pull the file from under an open handle: change runs between two writes to path.
  struct Case {
    const char* what;
    const char* path;
    std::function<void(const fs::path& folder)> change;
  };
  const Case cases[] = {
      {"drive folder removed", "R:\\PART.BIN", [](const fs::path& f) { fs::remove_all(f); }},
      {"drive folder replaced", "R:\\PART.BIN",
       [](const fs::path& f) {
         fs::rename(f, f.string() + ".old");
         fs::create_directory(f);
       }},
      {"subfolder removed", "R:\\SUB\\PART.BIN", [](const fs::path& f) { fs::remove_all(f / "sub"); }},
      {"file replaced", "R:\\PART.BIN",
       [](const fs::path& f) {
         // The name exists again afterwards but belongs to another file, so checking that the path
         // exists would not be enough.
         fs::remove(f / "PART.BIN");
         spit(f / "PART.BIN", "new");
       }},
  };
  const std::string text = "block";
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The mapping from the constructor stays, so the folder is rebuilt at the same path; a
    // PART.BIN left from the case before would make NewOnly fail.
    fs::remove_all(folder_);
    fs::remove_all(folder_.string() + ".old");
    fs::create_directories(folder_ / "sub");
    auto h = services_.create(c.path, platform::CreateMode::NewOnly);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(services_.write(h.value, bytes).value, text.size());
    c.change(folder_);
    // The host would still accept this write, since an open file outlives its name; the error has
    // to come from a check made at each write.
    EXPECT_EQ(services_.write(h.value, bytes).error, DosError::InvalidHandle);
    services_.close(h.value);
  }
}

}  // namespace
