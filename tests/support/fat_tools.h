#pragma once
// Runs the public FAT tools (dosfstools, mtools, sfdisk) on image files for tests, and makes the
// temporary folders they work in. Every tool is started with an argument vector (no shell); its
// standard output and error are captured together. mtools get MTOOLS_SKIP_CHECK=1 and
// MTOOLS_NO_VFAT=1, so they accept unusual geometries and write plain 8.3 entries.
//
// An image "at" an offset (a partition inside a disk image) is named IMG@@OFFSET for mtools;
// pass the offset to the m* helpers and they add it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fattools {

struct ToolResult {
  int exitStatus = -1;  // the tool's exit status; -1 when it could not be started or was killed
  std::string output;   // standard output and standard error together
  bool ok() const { return exitStatus == 0; }
};

// Runs program (looked up in PATH, /usr/sbin and /sbin too) with args. stdinText is fed to it.
ToolResult run(const std::string& program, const std::vector<std::string>& args,
               const std::string& stdinText = {});
// True when the program can be found (tests GTEST_SKIP otherwise).
bool available(const std::string& program);

// n bytes of c with a digit every `step` bytes: file contents whose every cluster differs from
// its neighbours', so a chain taken in the wrong order shows in mtype's output.
std::string pattern(char c, std::size_t n, std::size_t step = 97);
// The bytes with a NUL first: a file of no format the content checks know, so that the facts
// alone rate its chain.
std::string opaque(std::string bytes);

// A fresh folder under testing::TempDir() (or /tmp), removed with everything in it when the
// object goes. Not copyable.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// ---- dosfstools ----
// mkfs.fat -C IMG SIZE_KB with extra options ({"-F", "12"}, {"-s", "4"}, {"-r", "112"} ...).
ToolResult mkfs(const std::filesystem::path& image, std::uint32_t sizeKb,
                const std::vector<std::string>& options = {});
// mkfs.fat of a partition inside an existing disk image: --offset and -h firstSector.
ToolResult mkfsPartition(const std::filesystem::path& image, std::uint64_t firstSector,
                         std::uint32_t sizeKb, const std::vector<std::string>& options = {});
// fsck.fat -n (check only). For a partition, give its bytes as an image of their own.
ToolResult fsckCheck(const std::filesystem::path& image);

// ---- mtools (dosPath like "/DIR/FILE.TXT"; offset: the volume's byte offset in the image) ----
ToolResult mmd(const std::filesystem::path& image, const std::string& dosPath, std::uint64_t offset = 0);
ToolResult mrd(const std::filesystem::path& image, const std::string& dosPath, std::uint64_t offset = 0);
ToolResult mdel(const std::filesystem::path& image, const std::string& dosPath, std::uint64_t offset = 0);
// Copies a host file into the volume.
ToolResult mcopyIn(const std::filesystem::path& image, const std::filesystem::path& hostFile,
                   const std::string& dosPath, std::uint64_t offset = 0);
// Writes content as a new file dosPath (through a temporary host file).
ToolResult putFile(const std::filesystem::path& image, const std::string& dosPath,
                   const std::string& content, std::uint64_t offset = 0);
// mattrib with flags such as {"+r", "+h"}.
ToolResult mattrib(const std::filesystem::path& image, const std::string& dosPath,
                   const std::vector<std::string>& flags, std::uint64_t offset = 0);
// mdir -a (all files) of a directory; "-b" bare listing when bare is true (one full path a line).
ToolResult mdir(const std::filesystem::path& image, const std::string& dosPath, bool bare = false,
                std::uint64_t offset = 0);
// The content of a file (output is the file's bytes).
ToolResult mtype(const std::filesystem::path& image, const std::string& dosPath, std::uint64_t offset = 0);

// ---- partitions ----
// sfdisk IMG with a script ("label: dos\nstart=2048, size=20480, type=6\n"). Skip when
// available("sfdisk") is false.
ToolResult sfdisk(const std::filesystem::path& image, const std::string& script);

// ---- files ----
std::vector<std::uint8_t> readFile(const std::filesystem::path& file);
// A real file of the content checks' samples (tests/content_checks/samples), made by Debian's tools.
std::vector<std::uint8_t> contentSample(const std::string& name);
void writeFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);
// Creates (or cuts) a sparse file of sizeBytes.
void makeSparseFile(const std::filesystem::path& file, std::uint64_t sizeBytes);

}  // namespace fattools
