#pragma once
// A real terminal for end-to-end tests: one command in its own tmux server (`tmux -L`), by
// default 80 x 25, TERM=tmux-256color, LC_ALL=C.UTF-8, escape-time 10 ms. Keys go in with send-keys, the screen comes back with
// capture-pane. Every wait polls for something visible (a text, the cursor) and gives up only
// after a generous timeout, so a loaded machine makes a test slower, never red.
//
// The command runs under sh; when it ends, its exit status and `stty -a` are kept, and the pane
// stays open with the last frame until the object goes (which kills the server).

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/fat_tools.h"

namespace tmuxtest {

inline constexpr std::chrono::milliseconds defaultTimeout{30000};

// True when tmux can be found (tests GTEST_SKIP otherwise).
bool available();
// The path of a program built by this project ("trambin/trambin"); empty when it is not built.
std::string builtProgram(const std::string& relativePath);
// Single quotes for sh around any text.
std::string quoted(const std::string& text);

// The window and what the command's environment says about the terminal.
struct TerminalSetup {
  int columns = 80;
  int rows = 25;
  std::string term = "tmux-256color";
  std::string lang;  // empty: LC_ALL=C.UTF-8; else LANG=lang with LC_ALL and LC_CTYPE unset
};

class TmuxSession {
 public:
  TmuxSession();
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Starts commandLine (sh syntax) in a fresh session. False when tmux refused.
  bool start(const std::string& commandLine, const TerminalSetup& setup = {});
  // Kills the server (the program too, if it still runs). Safe to call twice.
  void stop();

  // The pane's text, one line a row; with colours, the SGR escapes of capture-pane -e.
  std::string screen(bool colours = false) const;
  // Row 1.. of screen().
  std::string line(int row, bool colours = false) const;
  // A tmux format of the pane, e.g. "#{cursor_x},#{cursor_y}".
  std::string format(const std::string& text) const;

  // From now on, every byte the command writes is appended to file as it stands.
  void copyOutput(const std::filesystem::path& file) const;

  // Resizes the window (below 80 x 25 the programs ask for more).
  void resize(int columns, int rows) const;
  // The process id of the command while it runs; -1 when there is none.
  int programPid() const;

  // send-keys with each argument as one key name ("F7", "Escape", "M-a", "C-c").
  void keys(std::initializer_list<std::string> names) const;
  void key(const std::string& name) const { keys({name}); }
  // send-keys -l: the text typed as it stands.
  void type(const std::string& text) const;

  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = defaultTimeout) const;
  // Until the cursor shows (an editor's field is open and reading keys).
  bool waitForCursor(std::chrono::milliseconds timeout = defaultTimeout) const;
  // Until the cursor shows at row 1..25, column 1..80.
  bool waitForCursorAt(int row, int column,
                       std::chrono::milliseconds timeout = defaultTimeout) const;
  // The command's exit status once it has ended; -1 when it did not end within the timeout.
  int exitStatus(std::chrono::milliseconds timeout = defaultTimeout) const;
  // `stty -a` of the terminal right after the command ended (empty before).
  std::string terminalSettings(std::chrono::milliseconds timeout = defaultTimeout) const;

  const fattools::TempDir& directory() const { return directory_; }

 private:
  fattools::ToolResult tmux(std::vector<std::string> arguments) const;
  std::string readWhenPresent(const std::string& name, std::chrono::milliseconds timeout) const;

  fattools::TempDir directory_;
  std::string server_;
  bool running_ = false;
};

}  // namespace tmuxtest
