/*
 * Runs one command in its own tmux server and watches it from outside through the tmux client.
 * start() writes a shell script and a configuration into the session's directory and opens a
 * detached session on them. Input, screen text and cursor state then pass through tmux(), which
 * adds the server's name to each call. The wait methods ask tmux again until a condition holds,
 * while the exit status and terminal settings come back as files that the script leaves in the
 * directory. start() has to come first, since the other calls need the server it creates.
 */
#include "tests/support/tmux_session.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace tmuxtest {

namespace {

constexpr std::chrono::milliseconds pollInterval{20};

// Polls until condition() holds or the timeout has passed; true when it held.
template <typename Condition>
bool pollUntil(std::chrono::milliseconds timeout, Condition condition) {
  // The condition is tested before the clock, so even a timeout of zero gives it one try.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(pollInterval);
  }
}

// tmux ends its answer with a newline, which would spoil the exact comparisons in the cursor
// waits.
std::string withoutTrailingNewlines(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

bool available() { return fattools::available("tmux"); }

std::string builtProgram(const std::string& relativePath) {
  const std::string path = std::string(FATRESCUE_BINARY_DIR) + "/" + relativePath;
  return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  // A quote inside closes the string, adds an escaped quote and opens the string again: it's
  // becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TmuxSession::TmuxSession() {
  // The process id separates test programs running at once, the counter separates sessions within
  // one of them.
  static std::atomic<int> sessions{0};
  server_ = "fatrescue-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions);
}

TmuxSession::~TmuxSession() { stop(); }

fattools::ToolResult TmuxSession::tmux(std::vector<std::string> arguments) const {
  // -L is an option of tmux itself and must stand before the command name.
  arguments.insert(arguments.begin(), {"-L", server_});
  return fattools::run("tmux", arguments);
}

bool TmuxSession::start(const std::string& commandLine, const TerminalSetup& setup) {
  const auto dir = [&](const char* name) { return quoted((directory_ / name).string()); };
  // tmux sets TERM from its default-terminal: the command's own comes in run.sh.
  std::string environment = "export TERM=" + quoted(setup.term) + "\n";
  // LC_ALL and LC_CTYPE take precedence over LANG, so they have to go for LANG to count.
  if (!setup.lang.empty()) environment += "unset LC_ALL LC_CTYPE\nexport LANG=" + quoted(setup.lang) + "\n";
  // The status is written through a rename, so a reader never sees a half-written file.
  std::ofstream(directory_ / "run.sh")
      << environment << commandLine << "\n"
      << "echo $? > " << dir("status.new") << "\n"
      << "stty -a > " << dir("stty.new") << " 2>&1; mv " << dir("stty.new") << " " << dir("stty")
      << "\n"
      << "mv " << dir("status.new") << " " << dir("status") << "\n"
      << "exec sleep 3600\n";
  std::ofstream(directory_ / "tmux.conf") << "set -g escape-time 10\n"
                                          << "set -g default-terminal tmux-256color\n";
  // Set before the call, so stop() also kills a server that came up although tmux reported an
  // error.
  running_ = true;
  return tmux({"-f", (directory_ / "tmux.conf").string(), "new-session", "-d", "-x",
               std::to_string(setup.columns), "-y", std::to_string(setup.rows), "-e",
               "LC_ALL=C.UTF-8", "sh", (directory_ / "run.sh").string()})
      .ok();
}

void TmuxSession::stop() {
  // The destructor calls this again after an explicit stop(); the flag makes that call do nothing.
  if (!running_) return;
  tmux({"kill-server"});
  running_ = false;
}

std::string TmuxSession::screen(bool colours) const {
  return colours ? tmux({"capture-pane", "-p", "-e"}).output : tmux({"capture-pane", "-p"}).output;
}

std::string TmuxSession::line(int row, bool colours) const {
  std::istringstream in(screen(colours));
  std::string text;
  // A row past the end gives an empty string, and so does row 0, which reads nothing.
  for (int r = 1; r <= row; ++r)
    if (!std::getline(in, text)) return {};
  return text;
}

std::string TmuxSession::format(const std::string& text) const {
  return withoutTrailingNewlines(tmux({"display-message", "-p", text}).output);
}

void TmuxSession::copyOutput(const std::filesystem::path& file) const {
  // With -o, a second call while the pipe is open closes it and opens no new one.
  tmux({"pipe-pane", "-o", "cat >> " + quoted(file.string())});
}

void TmuxSession::resize(int columns, int rows) const {
  tmux({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

int TmuxSession::programPid() const {
  // The pane runs sh, whose one child is the command until it ends.
  const auto children = fattools::run("pgrep", {"-P", format("#{pane_pid}")});
  return children.ok() ? std::stoi(children.output) : -1;
}

void TmuxSession::keys(std::initializer_list<std::string> names) const {
  std::vector<std::string> arguments = {"send-keys"};
  arguments.insert(arguments.end(), names.begin(), names.end());
  tmux(arguments);
}

void TmuxSession::type(const std::string& text) const { tmux({"send-keys", "-l", text}); }

bool TmuxSession::waitFor(const std::string& text, std::chrono::milliseconds timeout) const {
  // Rows are separated by newlines, so text is found only if it stands within one row.
  return pollUntil(timeout, [&] { return screen().find(text) != std::string::npos; });
}

bool TmuxSession::waitForCursor(std::chrono::milliseconds timeout) const {
  return pollUntil(timeout, [&] { return format("#{cursor_flag}") == "1"; });
}

bool TmuxSession::waitForCursorAt(int row, int column, std::chrono::milliseconds timeout) const {
  // tmux counts from 0: row 4, column 10 becomes "1,9,3". One query fetches all three values, so
  // they belong to the same moment.
  const std::string wanted =
      "1," + std::to_string(column - 1) + "," + std::to_string(row - 1);
  return pollUntil(timeout, [&] { return format("#{cursor_flag},#{cursor_x},#{cursor_y}") == wanted; });
}

std::string TmuxSession::readWhenPresent(const std::string& name,
                                         std::chrono::milliseconds timeout) const {
  std::string text;
  pollUntil(timeout, [&] {
    std::ifstream in(directory_ / name);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
  });
  return text;
}

int TmuxSession::exitStatus(std::chrono::milliseconds timeout) const {
  const std::string text = readWhenPresent("status", timeout);
  // An empty text means the file did not appear in time.
  return text.empty() ? -1 : std::stoi(text);
}

std::string TmuxSession::terminalSettings(std::chrono::milliseconds timeout) const {
  return readWhenPresent("stty", timeout);
}

}  // namespace tmuxtest
