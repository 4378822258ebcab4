/*
 * External programs are started by run, which finds the program, fixes its environment, feeds it
 * input and collects its output and exit status. The wrappers for the mtools, mkfs.fat, fsck.fat
 * and sfdisk only build argument lists for it, with mtool adding the image and the byte offset of
 * a volume inside it. TempDir supplies scratch folders that vanish with their object, which
 * putFile uses to pass a string to mcopy as a host file.
 */
#include "tests/support/fat_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

namespace fattools {

namespace {

// A name with a slash is returned unchecked, so a missing file shows only when the spawn fails.
// Other names are looked up in PATH and then in the sbin folders, where mkfs.fat and sfdisk are
// often installed but which a user's PATH may lack. An empty result means not found.
std::string findProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  path += ":/usr/sbin:/sbin";
  std::size_t start = 0;
  // With "/a:/b" the parts start at 0 and 3; the next start, 6, is past the size and ends the
  // loop.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = path.substr(start, end - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// mtools reads a byte offset after "@@": a partition at sector 2048 becomes "disk.img@@1048576".
std::string volumeName(const std::filesystem::path& image, std::uint64_t offset) {
  return offset == 0 ? image.string() : image.string() + "@@" + std::to_string(offset);
}

ToolResult mtool(const std::string& tool, const std::filesystem::path& image, std::uint64_t offset,
                 std::vector<std::string> args) {
  std::vector<std::string> all = {"-i", volumeName(image, offset)};
  all.insert(all.end(), args.begin(), args.end());
  return run(tool, all);
}

}  // namespace

bool available(const std::string& program) { return !findProgram(program).empty(); }

ToolResult run(const std::string& program, const std::vector<std::string>& args,
               const std::string& stdinText) {
  ToolResult result;
  std::string file = findProgram(program);
  if (file.empty()) {
    result.output = program + ": not found";
    return result;
  }
  int out[2], in[2];
  // Close-on-exec keeps the raw pipe ends out of the child, which gets only the copies made on 0,
  // 1 and 2. Otherwise it would hold the write end of its own stdin and never see the end of its
  // input.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Errors share the pipe with normal output, so a failed tool's message lands in result.output
  // too.
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);

  // The inherited values of these three are left out below, so the ones here are the only ones the
  // child sees. MTOOLSRC is dropped as well, which keeps a user's own mtools configuration from
  // changing a test.
  std::vector<std::string> env = {"MTOOLS_SKIP_CHECK=1", "MTOOLS_NO_VFAT=1", "LC_ALL=C"};
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (!v.starts_with("MTOOLS_SKIP_CHECK=") && !v.starts_with("MTOOLS_NO_VFAT=") &&
        !v.starts_with("LC_ALL=") && !v.starts_with("MTOOLSRC="))
      env.emplace_back(v);
  }
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must not grow or change until the spawn is
  // done; argv depends on argStore in the same way.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = {program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, file.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent then closes its copies of the child's pipe ends. While it held out[1] open, the
  // read loop would never reach the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(in[0]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(in[1]);
    result.output = program + ": cannot start";
    return result;
  }
  // Feed stdin and drain stdout together so neither side blocks on a full pipe.
  std::size_t fed = 0;
  // With no input the pipe is closed at once, so a tool that reads stdin meets its end instead of
  // waiting. The -1 marks it closed for the loop and the cleanup.
  if (stdinText.empty()) { ::close(in[1]); in[1] = -1; }
  char buffer[65536];
  while (true) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    int n = ::poll(fds, in[1] >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (in[1] >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(in[1], stdinText.data() + fed, stdinText.size() - fed);
      if (w > 0) fed += static_cast<std::size_t>(w);
      if (w < 0 || fed == stdinText.size()) { ::close(in[1]); in[1] = -1; }
    }
    // A hang-up is handled by reading too, because the pipe may still hold output; only a read of
    // 0 bytes marks the end.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = ::read(out[0], buffer, sizeof buffer);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      result.output.append(buffer, static_cast<std::size_t>(r));
    }
  }
  ::close(out[0]);
  // A child may close its output before taking all its input. Closing stdin before the wait lets
  // it see the end and exit.
  if (in[1] >= 0) ::close(in[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  // A program ended by a signal has no exit code and reports -1.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TempDir::TempDir() {
  std::string base = ::testing::TempDir();
  if (base.empty()) base = "/tmp/";
  std::string pattern = (std::filesystem::path(base) / "fatrescue-XXXXXX").string();
  // mkdtemp replaces the X's inside the string itself, so `pattern` is the folder's real name
  // afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ToolResult mkfs(const std::filesystem::path& image, std::uint32_t sizeKb,
                const std::vector<std::string>& options) {
  std::vector<std::string> args = {"-C"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(image.string());
  args.push_back(std::to_string(sizeKb));
  std::error_code ignored;
  std::filesystem::remove(image, ignored);  // -C refuses an existing file
  return run("mkfs.fat", args);
}

// Unlike mkfs there is no -C, so the image must already exist. firstSector counts sectors, while
// the mtools wrappers take bytes: 2048 here is 1,048,576 there. The -h option records the same
// start in the volume's hidden-sector field.
ToolResult mkfsPartition(const std::filesystem::path& image, std::uint64_t firstSector,
                         std::uint32_t sizeKb, const std::vector<std::string>& options) {
  std::vector<std::string> args = {"--offset", std::to_string(firstSector), "-h",
                                   std::to_string(firstSector)};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(image.string());
  args.push_back(std::to_string(sizeKb));
  return run("mkfs.fat", args);
}

ToolResult fsckCheck(const std::filesystem::path& image) { return run("fsck.fat", {"-n", image.string()}); }

ToolResult mmd(const std::filesystem::path& image, const std::string& dosPath, std::uint64_t offset) {
  return mtool("mmd", image, offset, {"::" + dosPath});
}
ToolResult mrd(const std::filesystem::path& image, const std::string& dosPath, std::uint64_t offset) {
  return mtool("mrd", image, offset, {"::" + dosPath});
}
ToolResult mdel(const std::filesystem::path& image, const std::string& dosPath, std::uint64_t offset) {
  return mtool("mdel", image, offset, {"::" + dosPath});
}
// -o replaces an existing file without asking, as there is nobody to answer a prompt.
ToolResult mcopyIn(const std::filesystem::path& image, const std::filesystem::path& hostFile,
                   const std::string& dosPath, std::uint64_t offset) {
  return mtool("mcopy", image, offset, {"-o", hostFile.string(), "::" + dosPath});
}
// The host copy is removed on return, which is late enough because run waits for mcopy to finish.
ToolResult putFile(const std::filesystem::path& image, const std::string& dosPath,
                   const std::string& content, std::uint64_t offset) {
  TempDir dir;
  std::filesystem::path host = dir / "content";
  writeFile(host, std::vector<std::uint8_t>(content.begin(), content.end()));
  return mcopyIn(image, host, dosPath, offset);
}
ToolResult mattrib(const std::filesystem::path& image, const std::string& dosPath,
                   const std::vector<std::string>& flags, std::uint64_t offset) {
  std::vector<std::string> args = flags;
  args.push_back("::" + dosPath);
  return mtool("mattrib", image, offset, args);
}
// -a includes hidden entries in the listing.
ToolResult mdir(const std::filesystem::path& image, const std::string& dosPath, bool bare,
                std::uint64_t offset) {
  std::vector<std::string> args = {"-a"};
  if (bare) args.push_back("-b");
  args.push_back("::" + dosPath);
  return mtool("mdir", image, offset, args);
}
ToolResult mtype(const std::filesystem::path& image, const std::string& dosPath, std::uint64_t offset) {
  return mtool("mtype", image, offset, {"::" + dosPath});
}

// The target is an image file, not a disk in use, so sfdisk is told neither to check for use nor
// to inform the kernel. The script goes in through stdin.
ToolResult sfdisk(const std::filesystem::path& image, const std::string& script) {
  return run("sfdisk", {"--no-reread", "--no-tell-kernel", image.string()}, script);
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> contentSample(const std::string& name) {
  return readFile(std::filesystem::path(FATRESCUE_SOURCE_DIR) / "tests/content_checks/samples" / name);
}

void writeFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Opening in append mode creates a missing file without emptying an existing one, since
// resize_file needs a file to work on. Growth past the old end reads as zeros.
void makeSparseFile(const std::filesystem::path& file, std::uint64_t sizeBytes) {
  { std::ofstream touch(file, std::ios::binary | std::ios::app); }
  std::filesystem::resize_file(file, sizeBytes);
}

std::string opaque(std::string bytes) {
  if (!bytes.empty()) bytes[0] = '\0';
  return bytes;
}

// Puts a digit at every step-th position, so that shifted or swapped pieces can show up in a
// comparison: pattern('k', 10, 7) gives "0kkkkkk7kk". step must be above 0 or the loop never ends.
std::string pattern(char c, std::size_t n, std::size_t step) {
  std::string s(n, c);
  for (std::size_t i = 0; i < n; i += step) s[i] = static_cast<char>('0' + i % 10);
  return s;
}

}  // namespace fattools
