#include "terminal/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/cp437.h"

extern char** environ;

namespace platform {

namespace {

constexpr int pollMilliseconds = 50;
// After the child has ended, empty polls to wait for the last of its output.
constexpr int drainPolls = 10;

// The child's half after fork: a new session on the terminal, default signal handling, none of
// the parent's descriptors, then the program. Only async-signal-safe calls here.
[[noreturn]] void startChild(int slave, const char* program, char* const* argv,
                             char* const* envp) {
  if (login_tty(slave) != 0) _exit(126);
  for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD,
                  SIGWINCH, SIGALRM})
    signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef SYS_close_range
  syscall(SYS_close_range, 3U, ~0U, 0U);
#else
  for (int fd = 3; fd < 1024; ++fd) close(fd);
#endif
  execve(program, argv, envp);
  static constexpr char failed[] = "exec failed\r\n";
  (void)!write(STDERR_FILENO, failed, sizeof failed - 1);
  _exit(127);
}

// Line editing and echo as a terminal has them, but nothing that could stop the child for
// good: no suspend character, no flow control.
void prepareTerminal(int slave) {
  termios t{};
  if (tcgetattr(slave, &t) != 0) return;
  t.c_iflag |= ICRNL;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG;
  t.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
  t.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
  t.c_cc[VERASE] = 0x7F;
  t.c_cc[VEOF] = 0x04;
  t.c_cc[VINTR] = 0x03;
  tcsetattr(slave, TCSANOW, &t);
}

void send(int master, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else return;  // the child reads nothing and the buffer is full: the key is lost, as typed ahead
  }
}

}  // namespace

std::string terminalBytesOf(BiosKey key) {
  if (key.extended()) return {};
  switch (key.character) {
    case 0x0D: return "\r";
    case 0x08:
    case 0x7F: return "\x7F";
    case 0x03:  // interrupt
    case 0x04:  // end of input
    case 0x09:
    case 0x15:  // erase the line
      return std::string(1, static_cast<char>(key.character));
    default:
      break;
  }
  if (key.character < 0x20) return {};  // Escape, suspend, flow control ...: nothing a checker needs
  const std::uint8_t code = key.character;
  return cp437ToUtf8(std::span(&code, 1));
}

KeySource keyboardSource(Keyboard& keyboard) {
  return [&keyboard]() -> ConsoleInput {
    const std::optional<BiosKey> key = keyboard.poll();
    if (!key) return ConsoleInput::none();
    std::string bytes = terminalBytesOf(*key);
    if (bytes.empty()) return ConsoleInput::none();
    return ConsoleInput::of(std::move(bytes));
  };
}

PtyResult runOnPty(const std::string& program, const std::vector<std::string>& argv,
                   const ConsoleSink& sink, const KeySource& keys,
                   const std::vector<std::string>& overrides) {
  // Everything the child needs is built here: after fork only async-signal-safe calls.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& o : overrides)
      replaced = replaced || std::string_view(o).substr(0, o.find('=')) == name;
    if (!replaced) environment.emplace_back(entry);
  }
  environment.insert(environment.end(), overrides.begin(), overrides.end());
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
    return {PtyResult::Outcome::NotStarted, errno};
  prepareTerminal(slave);
  fcntl(master, F_SETFD, FD_CLOEXEC);

  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    close(master);
    close(slave);
    return {PtyResult::Outcome::NotStarted, error};
  }
  if (pid == 0) startChild(slave, program.c_str(), args.data(), envp.data());
  close(slave);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  int status = 0;
  bool reaped = false;
  bool outputOpen = true;
  int idleAfterExit = 0;
  std::array<std::uint8_t, 4096> buffer;
  while (outputOpen) {
    pollfd p{master, POLLIN, 0};
    const int ready = poll(&p, 1, pollMilliseconds);
    if (ready > 0) {
      const ssize_t n = read(master, buffer.data(), buffer.size());
      if (n > 0) {
        if (sink) sink(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        outputOpen = false;  // EIO: every holder of the terminal has closed it
        break;
      }
    } else if (ready < 0 && errno != EINTR) {
      break;
    }
    if (!reaped && waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    if (reaped) {
      if (ready == 0 && ++idleAfterExit >= drainPolls) break;
      continue;
    }
    if (keys) {
      ConsoleInput input = keys();
      if (input.kind == ConsoleInput::Kind::Bytes) send(master, input.bytes);
      // No one is left to answer: hang up, as when a terminal goes away. (An end-of-file
      // character would not do: a program reading single keys takes it as a key.)
      else if (input.kind == ConsoleInput::Kind::End) break;
    }
  }
  close(master);
  while (!reaped) {
    if (waitpid(pid, &status, 0) == pid) reaped = true;
    else if (errno != EINTR) return {PtyResult::Outcome::NotStarted, errno};
  }
  if (WIFSIGNALED(status)) return {PtyResult::Outcome::Signalled, WTERMSIG(status)};
  return {PtyResult::Outcome::Exited, WEXITSTATUS(status)};
}

}  // namespace platform
