#define NCURSES_WIDECHAR 1
#include "platform/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"

namespace platform {

namespace {

// What the signal handler needs to put the terminal back. Signal handlers cannot be handed an
// object, so this one record is process-wide; it is written before the handlers are installed.
struct SignalRestore {
  int fd = -1;
  termios saved{};
  bool haveSaved = false;
  char resetSequence[128] = {};
  std::size_t resetLength = 0;
};
SignalRestore signalRestore;
volatile sig_atomic_t terminalActive = 0;

extern "C" void restoreOnSignal(int sig) {
  if (terminalActive) {
    if (signalRestore.resetLength)
      (void)!::write(signalRestore.fd, signalRestore.resetSequence, signalRestore.resetLength);
    if (signalRestore.haveSaved) tcsetattr(signalRestore.fd, TCSANOW, &signalRestore.saved);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

constexpr int handledSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// PC colour order to curses colour numbers.
constexpr short cursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

const char* tooSmallMessage = "Bitte das Fenster auf mindestens 80 x 25 Zeichen vergrößern";

std::string capability(const char* name) {
  const char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

std::int32_t keyCodeOfCapability(const char* name) {
  const std::string sequence = capability(name);
  if (sequence.empty()) return -1;
  const int code = key_defined(sequence.c_str());
  return code > 0 ? code : -1;
}

}  // namespace

struct Terminal::ScreenHandle {
  SCREEN* screen = nullptr;
};

Terminal::Terminal(VideoMemory& video, TerminalSettings settings)
    : video_(video), settings_(settings), screen_(std::make_unique<ScreenHandle>()) {}

std::unique_ptr<Terminal> Terminal::open(VideoMemory& video, TerminalSettings settings,
                                         std::string& error) {
  std::unique_ptr<Terminal> terminal(new Terminal(video, settings));
  if (!terminal->start(error)) return nullptr;
  return terminal;
}

bool Terminal::start(std::string& error) {
  setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) setlocale(LC_CTYPE, "C.UTF-8");

  const char* type = settings_.terminalType ? settings_.terminalType : std::getenv("TERM");
  if (type == nullptr || *type == 0) {
    error = "no terminal type (TERM is not set)";
    return false;
  }
  const int fd = fileno(settings_.output);
  signalRestore.fd = fd;
  signalRestore.haveSaved = tcgetattr(fd, &signalRestore.saved) == 0;

  screen_->screen = newterm(type, settings_.output, settings_.input);
  if (screen_->screen == nullptr) {
    error = std::string("unknown terminal type ") + type;
    return false;
  }
  set_term(screen_->screen);
  if (cursor_address == nullptr) {
    endwin();
    delscreen(screen_->screen);
    screen_->screen = nullptr;
    error = std::string("the terminal ") + type + " cannot place the cursor";
    return false;
  }
  // Draw on the normal screen, not the alternate one, so the last frame stays after the end:
  // let ncurses send what it has, then leave the alternate screen behind its back.
  const std::string leaveAlternate = exit_ca_mode ? exit_ca_mode : "";
  enter_ca_mode = nullptr;
  exit_ca_mode = nullptr;
  refresh();
  fflush(settings_.output);
  if (!leaveAlternate.empty()) {
    (void)!::write(fd, leaveAlternate.data(), leaveAlternate.size());
    clearok(curscr, TRUE);
  }
  active_ = true;
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  set_escdelay(25);
  leaveok(stdscr, FALSE);
  setUpColours();

  cursorShapeSet_ = capability("Ss");
  cursorShapeReset_ = capability("Se");
  modifiedKeys_ = {keyCodeOfCapability("kLFT5"), keyCodeOfCapability("kRIT5"),
                   keyCodeOfCapability("kHOM5"), keyCodeOfCapability("kEND5"),
                   keyCodeOfCapability("kPRV5"), keyCodeOfCapability("kNXT5")};

  // What the signal handler writes: attributes off, cursor visible and of normal shape.
  std::string reset = "\033[0m";
  if (const std::string visible = capability("cnorm"); !visible.empty()) reset += visible;
  reset += cursorShapeReset_;
  if (const std::string rmkx = capability("rmkx"); !rmkx.empty()) reset += rmkx;
  reset += "\r\n";
  if (reset.size() < sizeof signalRestore.resetSequence) {
    std::memcpy(signalRestore.resetSequence, reset.data(), reset.size());
    signalRestore.resetLength = reset.size();
  }
  terminalActive = 1;
  if (settings_.handleSignals)
    for (int sig : handledSignals) {
      struct sigaction action {};
      action.sa_handler = restoreOnSignal;
      sigemptyset(&action.sa_mask);
      sigaction(sig, &action, nullptr);
    }
  shown_.assign(static_cast<std::size_t>(videoColumns * videoShownRows), 0xFFFF);
  return true;
}

void Terminal::setUpColours() {
  const char* noColor = std::getenv("NO_COLOR");
  const bool wantColour = !settings_.monochrome && !(noColor && *noColor) && has_colors();
  if (!wantColour || start_color() == ERR) return;
  sixteenColours_ = COLORS >= 16 && COLOR_PAIRS > 128;
  if (sixteenColours_) {
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 16; ++fg)
        init_pair(static_cast<short>(1 + bg * 16 + fg),
                  static_cast<short>(cursesColour[fg & 7] + (fg & 8)), cursesColour[bg]);
    colourPairs_ = 128;
  } else if (COLOR_PAIRS > 64) {
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 8; ++fg)
        init_pair(static_cast<short>(1 + bg * 8 + fg), cursesColour[fg], cursesColour[bg]);
    colourPairs_ = 64;
  }
}

int Terminal::attributesOf(std::uint8_t attribute, short& pair) const {
  const int fg = attribute & 0x0F, bg = (attribute >> 4) & 0x07;
  int attrs = (attribute & 0x80) ? A_BLINK : A_NORMAL;
  if (colourPairs_ == 0) {
    pair = 0;
    if (fg & 8) attrs |= A_BOLD;
    if (bg != 0) attrs |= A_REVERSE;
  } else if (sixteenColours_) {
    pair = static_cast<short>(1 + bg * 16 + fg);
  } else {
    pair = static_cast<short>(1 + bg * 8 + (fg & 7));
    if (fg & 8) attrs |= A_BOLD;
  }
  return attrs;
}

bool Terminal::tooSmall() const { return LINES < videoShownRows || COLS < videoColumns; }

void Terminal::drawAll() {
  const auto bytes = video_.shownBytes();
  for (int r = 0; r < videoShownRows; ++r)
    for (int c = 0; c < videoColumns; ++c) {
      const std::size_t i = static_cast<std::size_t>(r * videoColumns + c);
      const std::uint8_t ch = bytes[2 * i], attribute = bytes[2 * i + 1];
      const std::uint16_t cell = static_cast<std::uint16_t>(ch | attribute << 8);
      if (shown_[i] == cell) continue;
      shown_[i] = cell;
      short pair = 0;
      const int attrs = attributesOf(attribute, pair);
      wchar_t glyph[2] = {static_cast<wchar_t>(ch == 0x00 || ch == 0xFF ? U' ' : cp437ToUnicode[ch]), 0};
      cchar_t cc;
      setcchar(&cc, glyph, static_cast<attr_t>(attrs), pair, nullptr);
      mvadd_wch(r, c, &cc);  // the bottom-right cell reports ERR but is drawn
    }
}

void Terminal::present() {
  if (!active_) return;
  if (tooSmall()) {
    if (!showingTooSmall_) {
      erase();
      mvaddstr(0, 0, tooSmallMessage);
      curs_set(0);
      refresh();
      showingTooSmall_ = true;
      std::fill(shown_.begin(), shown_.end(), 0xFFFF);
    }
    return;
  }
  if (showingTooSmall_) {
    erase();
    showingTooSmall_ = false;
    drawnGeneration_ = ~0ull;
  }
  if (video_.generation() == drawnGeneration_) return;
  drawnGeneration_ = video_.generation();
  drawAll();

  const int row = video_.cursorRow(), column = video_.cursorColumn();
  const bool visible = video_.cursorVisible() && row >= 1 && row <= videoShownRows &&
                       column >= 1 && column <= videoColumns;
  bool shapeChanged = false;
  if (visible) {
    move(row - 1, column - 1);
    // A cursor of three or more scan lines is the tall insert cursor: a block, else underline.
    const CursorShape shape = video_.cursorShape();
    const int wanted = shape.end - shape.start >= 2 ? 2 : 4;
    if (cursorShapeSet_.empty()) {
      curs_set(wanted == 2 ? 2 : 1);
    } else {
      curs_set(1);
      shapeChanged = wanted != shownShape_;
      shownShape_ = wanted;
    }
  } else {
    curs_set(0);
  }
  refresh();
  fflush(settings_.output);
  if (shapeChanged) {
    // Straight to the terminal's descriptor, after what ncurses has sent (putp would go to
    // stdout, which need not be the terminal).
    if (const char* sequence = tiparm(cursorShapeSet_.c_str(), shownShape_))
      (void)!::write(fileno(settings_.output), sequence, std::strlen(sequence));
  }
}

std::optional<TerminalInput> Terminal::read(int timeoutMs) {
  if (!active_ || inputEnded_) return std::nullopt;
  for (;;) {
    const auto started = std::chrono::steady_clock::now();
    timeout(timeoutMs);
    wint_t ch = 0;
    const int result = get_wch(&ch);
    if (result == ERR) {
      // A read that fails long before its time is up means the input is gone.
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      if (timeoutMs < 0 || (timeoutMs >= 20 && elapsed.count() < timeoutMs / 2)) {
        if (++fastEmptyReads_ >= 3 || timeoutMs < 0) inputEnded_ = true;
      } else {
        fastEmptyReads_ = 0;
      }
      return std::nullopt;
    }
    fastEmptyReads_ = 0;
    if (result == KEY_CODE_YES) {
      if (ch == KEY_RESIZE) {
        clearok(curscr, TRUE);
        std::fill(shown_.begin(), shown_.end(), 0xFFFF);
        drawnGeneration_ = ~0ull;
        showingTooSmall_ = false;
        present();
        continue;
      }
      if (tooSmall()) continue;  // keys typed at the request for a larger window are dropped
      return TerminalInput::keyCode(static_cast<std::int32_t>(ch));
    }
    if (tooSmall()) continue;
    return TerminalInput::character(static_cast<std::int32_t>(ch));
  }
}

void Terminal::soundBell() {
  if (!active_) return;
  beep();
  fflush(settings_.output);
}

void Terminal::restore() {
  if (!active_) return;
  // The last frame stays; the cursor goes where the program put it, visible and normal.
  present();
  active_ = false;
  terminalActive = 0;
  const int row = video_.cursorRow(), column = video_.cursorColumn();
  if (row >= 1 && row <= LINES && column >= 1 && column <= COLS) move(row - 1, column - 1);
  curs_set(1);
  refresh();
  fflush(settings_.output);
  // Not endwin(): it would move the cursor to the bottom line. Colours off, keypad mode off,
  // cursor shape back, then the terminal's own modes.
  (void)!::write(fileno(settings_.output), signalRestore.resetSequence,
                 signalRestore.resetLength > 2 ? signalRestore.resetLength - 2 : 0);  // no CR LF
  reset_shell_mode();
  if (settings_.handleSignals)
    for (int sig : handledSignals) signal(sig, SIG_DFL);
}

Terminal::~Terminal() {
  restore();
  if (screen_ && screen_->screen) {
    delscreen(screen_->screen);
    screen_->screen = nullptr;
  }
}

}  // namespace platform
