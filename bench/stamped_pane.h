#pragma once
// A command run in tmux as a user runs it, its output time-stamped as it arrives: tmux
// pipe-pane feeds the pane's output into the benchmark's own binary run with --stamp, which
// writes records of arrival time, length and bytes. The benchmark's main hands its arguments
// to helperMode first, which serves --stamp FILE and --echo (a program that writes at once and
// echoes each key, for the terminal's own round trip).

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace stampedpane {

inline std::int64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

inline std::string selfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// text in single quotes for sh.
inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One command in its own tmux server, started by a typed Enter, its output time-stamped.
class StampedPane {
 public:
  explicit StampedPane(const std::string& command) {
    static int sessions = 0;
    server_ = "fatrescue-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions);
    dir_ = std::filesystem::temp_directory_path() / server_;
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "run.sh") << "export TERM=tmux-256color LC_ALL=C.UTF-8\nread x\nexec "
                                   << command << "\n";
    std::ofstream(dir_ / "tmux.conf") << "set -g escape-time 10\n";
    ok_ = tmux("-f " + quoted((dir_ / "tmux.conf").string()) +
               " new-session -d -x 80 -y 25 sh " + quoted((dir_ / "run.sh").string())) &&
          tmux("pipe-pane -o " + quoted("exec " + quoted(selfPath()) + " --stamp " +
                                        quoted((dir_ / "stamps").string())));
    for (int i = 0; ok_ && i < 2000 && !std::filesystem::exists(dir_ / "stamps"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~StampedPane() {
    tmux("kill-server");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  StampedPane(const StampedPane&) = delete;
  StampedPane& operator=(const StampedPane&) = delete;
  bool ok() const { return ok_; }

  // Sends keys (tmux names) and returns when they were sent.
  std::int64_t send(const std::string& keys) const {
    const std::int64_t at = nowNs();
    tmux("send-keys " + keys);
    return at;
  }

  // Escape, then up to 5 s for the program (pid) to be gone: the next run may open its image.
  void quitAndWait(int pid) const {
    send("Escape");
    for (int i = 0; i < 5000 && pid > 0 && ::kill(pid, 0) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The time the output first held marker beyond what was seen before; -1 after 20 s.
  std::int64_t waitFor(const std::string& marker) {
    const std::int64_t give = nowNs() + 20'000'000'000;
    while (nowNs() < give) {
      load();
      const std::size_t at = bytes_.find(marker, seen_);
      if (at != std::string::npos) {
        const std::size_t last = at + marker.size() - 1;
        seen_ = last + 1;
        for (const auto& [offset, time] : chunks_)
          if (offset > last) return time;
        return chunks_.empty() ? -1 : chunks_.back().second;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return -1;
  }
  int pid() const {
    FILE* f = popen(("tmux -L " + server_ + " display -p '#{pane_pid}'").c_str(), "r");
    int pid = -1;
    if (f && std::fscanf(f, "%d", &pid) != 1) pid = -1;
    if (f) pclose(f);
    return pid;
  }

 private:
  bool tmux(const std::string& arguments) const {
    return std::system(("tmux -L " + server_ + " " + arguments + " >/dev/null 2>&1").c_str()) == 0;
  }
  // Reads the complete records of the stamp file: (time, length, bytes).
  void load() {
    std::ifstream in(dir_ / "stamps", std::ios::binary);
    in.seekg(static_cast<std::streamoff>(fileOffset_));
    for (;;) {
      std::int64_t time = 0;
      std::uint32_t length = 0;
      if (!in.read(reinterpret_cast<char*>(&time), sizeof time)) break;
      if (!in.read(reinterpret_cast<char*>(&length), sizeof length)) break;
      std::string chunk(length, '\0');
      if (!in.read(chunk.data(), length)) break;
      bytes_ += chunk;
      // chunks_ holds, per record, the offset just past it and its time.
      chunks_.emplace_back(bytes_.size(), time);
      fileOffset_ += sizeof time + sizeof length + length;
    }
  }

  std::string server_;
  std::filesystem::path dir_;
  bool ok_ = false;
  std::string bytes_;
  std::vector<std::pair<std::size_t, std::int64_t>> chunks_;
  std::size_t fileOffset_ = 0, seen_ = 0;
};

// --stamp FILE: what arrives on standard input, as records of arrival time, length and bytes.
inline int stampInput(const char* file) {
  const int out = ::open(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) return 1;
  std::vector<char> record(sizeof(std::int64_t) + sizeof(std::uint32_t) + 65536);
  for (;;) {
    const ssize_t n = ::read(0, record.data() + 12, 65536);
    if (n <= 0) return 0;
    const std::int64_t time = nowNs();
    const auto length = static_cast<std::uint32_t>(n);
    std::memcpy(record.data(), &time, sizeof time);
    std::memcpy(record.data() + 8, &length, sizeof length);
    if (::write(out, record.data(), 12 + static_cast<std::size_t>(n)) < 0) return 1;
  }
}

// --echo: writes ECHO-READY at once, then echoes each key as <k> until q.
inline int echoKeys() {
  termios raw{};
  tcgetattr(0, &raw);
  cfmakeraw(&raw);
  tcsetattr(0, TCSANOW, &raw);
  (void)!::write(1, "ECHO-READY", 10);
  for (char c; ::read(0, &c, 1) == 1 && c != 'q';) {
    const char echoed[3] = {'<', c, '>'};
    (void)!::write(1, echoed, 3);
  }
  return 0;
}

// The exit status of the helper the arguments ask for, or nothing for a benchmark run.
inline std::optional<int> helperMode(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--stamp") == 0) return stampInput(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--echo") == 0) return echoKeys();
  return std::nullopt;
}

}  // namespace stampedpane
