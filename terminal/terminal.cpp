#define NCURSES_WIDECHAR 1
#include "terminal/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/cp437.h"

namespace platform {

namespace {

// What the signal handler needs to put the terminal back. Signal handlers cannot be handed an
// object, so this one record is process-wide; it is written before the handlers are installed.
// The sequence that leaves the screen is kept twice: present() writes the one the handler does
// not use, then switches, so a signal never finds it half written.
struct SignalRestore {
  int fd = -1;
  termios saved{};
  bool haveSaved = false;
  char leave[2][512] = {};
  std::size_t leaveLength[2] = {};
};
SignalRestore signalRestore;
volatile sig_atomic_t leaveIndex = 0;
volatile sig_atomic_t terminalActive = 0;

extern "C" void restoreOnSignal(int sig) {
  if (terminalActive) {
    const int i = leaveIndex;
    if (signalRestore.leaveLength[i])
      (void)!::write(signalRestore.fd, signalRestore.leave[i], signalRestore.leaveLength[i]);
    if (signalRestore.haveSaved) tcsetattr(signalRestore.fd, TCSANOW, &signalRestore.saved);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// The requests to end (terminal closed included) and the program's own fatal faults.
constexpr int handledSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT,
                                  SIGABRT, SIGSEGV, SIGBUS,  SIGFPE, SIGILL};

// PC colour order to curses colour numbers.
constexpr short cursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Without its padding ($<5>): what goes straight to the terminal, not through tputs.
std::string withoutPadding(const char* value) {
  std::string out;
  for (const char* p = value; *p; ++p) {
    if (p[0] == '$' && p[1] == '<')
      if (const char* end = std::strchr(p, '>')) {
        p = end;
        continue;
      }
    out += *p;
  }
  return out;
}

std::string capability(const char* name) {
  const char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return withoutPadding(value);
}

std::int32_t keyCodeOfCapability(const char* name) {
  const std::string sequence = capability(name);
  if (sequence.empty()) return -1;
  const int code = key_defined(sequence.c_str());
  return code > 0 ? code : -1;
}

bool isUtf8(const char* codeset) {
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// The locale the environment names, as setlocale looks for it.
const char* localeName() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return "";
}

// The line-drawing character of a CP437 box or block character; 0 for any other.
chtype lineDrawingOf(std::uint8_t code) {
  switch (code) {
    case 0xC4: case 0xCD: return ACS_HLINE;
    case 0xB3: case 0xBA: return ACS_VLINE;
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return ACS_ULCORNER;
    case 0xBF: case 0xBB: case 0xB8: case 0xB7: return ACS_URCORNER;
    case 0xC0: case 0xC8: case 0xD4: case 0xD3: return ACS_LLCORNER;
    case 0xD9: case 0xBC: case 0xBE: case 0xBD: return ACS_LRCORNER;
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return ACS_LTEE;
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return ACS_RTEE;
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return ACS_TTEE;
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return ACS_BTEE;
    case 0xC5: case 0xCE: case 0xD7: case 0xD8: return ACS_PLUS;
    case 0xB0: case 0xB1: case 0xB2: return ACS_CKBOARD;
    case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: case 0xFE: return ACS_BLOCK;
    case 0xF8: return ACS_DEGREE;
    case 0xF1: return ACS_PLMINUS;
    case 0xF9: case 0xFA: case 0x07: return ACS_BULLET;
    case 0xF2: return ACS_GEQUAL;
    case 0xF3: return ACS_LEQUAL;
    case 0xE3: return ACS_PI;
    case 0x9C: return ACS_STERLING;
    case 0x10: case 0x1A: return ACS_RARROW;
    case 0x11: case 0x1B: return ACS_LARROW;
    case 0x18: case 0x1E: return ACS_UARROW;
    case 0x19: case 0x1F: return ACS_DARROW;
    default: return 0;
  }
}

// The ASCII spelling of a CP437 letter; "?" for what has none.
const char* asciiSpellingOf(std::uint8_t code) {
  switch (code) {
    case 0x84: return "ae";
    case 0x94: return "oe";
    case 0x81: return "ue";
    case 0x8E: return "Ae";
    case 0x99: return "Oe";
    case 0x9A: return "Ue";
    case 0xE1: return "ss";
    case 0x80: return "C";
    case 0x87: return "c";
    case 0x82: case 0x88: case 0x89: case 0x8A: return "e";
    case 0x90: return "E";
    case 0x83: case 0x85: case 0x86: case 0xA0: return "a";
    case 0x8B: case 0x8C: case 0x8D: case 0xA1: return "i";
    case 0x93: case 0x95: case 0xA2: return "o";
    case 0x96: case 0x97: case 0xA3: return "u";
    case 0xA4: return "n";
    case 0xA5: return "N";
    default: return "?";
  }
}

// Cells that may give up their column to a wider spelling before them: blanks and horizontal
// lines, as long as one of the run stays.
bool isFiller(std::uint8_t code) { return code == ' ' || code == 0x00 || code == 0xC4 || code == 0xCD; }

}  // namespace

// How one CP437 code is drawn: a wide character, a line-drawing character, or ASCII letters.
struct Terminal::Glyph {
  wchar_t wide = 0;
  chtype lineDrawing = 0;
  char ascii[3] = {};
  int width() const { return ascii[0] && ascii[1] ? 2 : 1; }
};

struct Terminal::ScreenHandle {
  SCREEN* screen = nullptr;
};

Terminal::Terminal(VideoMemory& video, TerminalSettings settings)
    : video_(video), settings_(settings), screen_(std::make_unique<ScreenHandle>()) {}

Terminal::Opened Terminal::open(VideoMemory& video, TerminalSettings settings) {
  std::unique_ptr<Terminal> terminal(new Terminal(video, settings));
  if (std::optional<std::string> error = terminal->start()) return {nullptr, std::move(*error)};
  return {std::move(terminal), {}};
}

std::optional<std::string> Terminal::start() {
  // A UTF-8 locale that is named but not installed is still a UTF-8 terminal.
  if (setlocale(LC_ALL, "") == nullptr) {
    const std::string name = localeName();
    if (name.find("UTF-8") != std::string::npos || name.find("utf8") != std::string::npos)
      setlocale(LC_CTYPE, "C.UTF-8");
  }
  utf8_ = isUtf8(nl_langinfo(CODESET));

  const char* type = settings_.terminalType ? settings_.terminalType : std::getenv("TERM");
  if (type == nullptr || *type == 0) {
    return "no terminal type (TERM is not set)";
  }
  const int fd = fileno(settings_.output);
  signalRestore.fd = fd;
  signalRestore.haveSaved = tcgetattr(fd, &signalRestore.saved) == 0;

  screen_->screen = newterm(type, settings_.output, settings_.input);
  if (screen_->screen == nullptr) {
    return std::string("unknown terminal type ") + type;
  }
  set_term(screen_->screen);
  if (cursor_address == nullptr) {
    endwin();
    delscreen(screen_->screen);
    screen_->screen = nullptr;
    return std::string("the terminal ") + type + " cannot place the cursor";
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
  setUpGlyphs();

  cursorShapeSet_ = capability("Ss");
  cursorShapeReset_ = capability("Se");
  modifiedKeys_ = {keyCodeOfCapability("kLFT5"), keyCodeOfCapability("kRIT5"),
                   keyCodeOfCapability("kHOM5"), keyCodeOfCapability("kEND5"),
                   keyCodeOfCapability("kPRV5"), keyCodeOfCapability("kNXT5")};

  shown_.assign(static_cast<std::size_t>(videoColumns * videoShownRows), 0xFFFF);
  prepareLeave();
  terminalActive = 1;
  if (settings_.handleSignals)
    for (int sig : handledSignals) {
      struct sigaction action {};
      action.sa_handler = restoreOnSignal;
      sigemptyset(&action.sa_mask);
      sigaction(sig, &action, nullptr);
    }
  return std::nullopt;
}

void Terminal::setUpColours() {
  const char* noColor = std::getenv("NO_COLOR");
  const bool wantColour = !settings_.monochrome && !(noColor && *noColor) && has_colors();
  if (wantColour && start_color() != ERR) {
    sixteenColours_ = COLORS >= 16 && COLOR_PAIRS > 128;
    if (sixteenColours_) {
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 16; ++fg)
          init_pair(static_cast<short>(1 + bg * 16 + fg),
                    static_cast<short>(cursesColour[fg & 7] + (fg & 8)), cursesColour[bg]);
      colourPairs_ = 128;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
      // 64 pairs with pair 0 fixed to the terminal's own colours: light grey on black takes
      // it, the other 63 combinations the pairs 1 to 63.
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg)
          if (const int pair = bg * 8 + (fg ^ 7); pair != 0)
            init_pair(static_cast<short>(pair), cursesColour[fg], cursesColour[bg]);
      colourPairs_ = 64;
    }
  }
  // Without colours the programs see a monochrome display and choose their attributes for it.
  if (colourPairs_ == 0) video_.useMonochromeDisplay();
}

void Terminal::setUpGlyphs() {
  glyphs_.assign(256, Glyph{});
  for (int code = 0; code < 256; ++code) {
    Glyph& g = glyphs_[static_cast<std::size_t>(code)];
    const char32_t u = code == 0x00 || code == 0xFF ? U' ' : cp437ToUnicode[static_cast<std::size_t>(code)];
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    if (utf8_ || u < 0x80 ||
        std::wcrtomb(bytes, static_cast<wchar_t>(u), &state) != static_cast<std::size_t>(-1)) {
      g.wide = static_cast<wchar_t>(u);
      continue;
    }
    if (const chtype line = lineDrawingOf(static_cast<std::uint8_t>(code))) {
      g.lineDrawing = line;
      continue;
    }
    const char* spelling = asciiSpellingOf(static_cast<std::uint8_t>(code));
    g.ascii[0] = spelling[0];
    g.ascii[1] = spelling[1];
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
    pair = static_cast<short>(bg * 8 + ((fg & 7) ^ 7));
    if (fg & 8) attrs |= A_BOLD;
  }
  return attrs;
}

bool Terminal::tooSmall() const { return LINES < terminalMinimumRows || COLS < videoColumns; }

int Terminal::shownRows() const { return std::min(LINES, videoShownRows); }

int Terminal::drawRow(int row, const std::uint8_t* cells, int cursorColumn) {
  // Where each cell goes. A spelling wider than its cell (ae for ä) takes the column of a
  // filler from the nearest run of two or more after it (else before it), so that the columns
  // beyond the run stay where they were; -1 marks a filler given up.
  std::array<int, videoColumns> place{};
  std::array<bool, videoColumns> dropped{};
  const auto filler = [&](int c) { return c >= 0 && c < videoColumns && !dropped[c] && isFiller(cells[2 * c]); };
  const auto sameFiller = [&](int c, int d) {
    return filler(c) && filler(d) && cells[2 * c] == cells[2 * d] && cells[2 * c + 1] == cells[2 * d + 1];
  };
  for (int c = 0; c < videoColumns; ++c) {
    if (glyphs_[cells[2 * c]].width() < 2) continue;
    int taken = -1;
    for (int d = c + 1; d < videoColumns - 1 && taken < 0; ++d)
      if (d != cursorColumn && sameFiller(d, d + 1)) taken = d;
    for (int d = c - 1; d > 0 && taken < 0; --d)
      if (d != cursorColumn && (sameFiller(d, d - 1) || sameFiller(d, d + 1))) taken = d;
    if (taken >= 0) dropped[taken] = true;
  }
  int out = 0;
  for (int c = 0; c < videoColumns; ++c) {
    if (dropped[c]) {
      place[c] = -1;
      continue;
    }
    if (c == videoColumns - 1) out = std::min(out, videoColumns - 1);  // the frame's edge stays
    place[c] = out;
    out += glyphs_[cells[2 * c]].width();
  }

  for (int c = 0; c < videoColumns; ++c) {
    if (place[c] < 0) continue;
    const std::uint8_t ch = cells[2 * c], attribute = cells[2 * c + 1];
    short pair = 0;
    const int attrs = attributesOf(attribute, pair);
    const Glyph& g = glyphs_[ch];
    int at = place[c];
    if (g.wide != 0 || (g.lineDrawing == 0 && g.ascii[0] == 0)) {
      wchar_t glyph[2] = {g.wide ? g.wide : L' ', 0};
      cchar_t cc;
      setcchar(&cc, glyph, static_cast<attr_t>(attrs), pair, nullptr);
      mvadd_wch(row, at, &cc);  // the bottom-right cell reports ERR but is drawn
    } else if (g.lineDrawing != 0) {
      mvaddch(row, at, g.lineDrawing | static_cast<chtype>(attrs) | COLOR_PAIR(pair));
    } else {
      for (int k = 0; k < g.width() && at < videoColumns; ++k)
        mvaddch(row, at++, static_cast<unsigned char>(g.ascii[k]) | static_cast<chtype>(attrs) | COLOR_PAIR(pair));
    }
  }
  return cursorColumn >= 0 && cursorColumn < videoColumns ? std::max(place[cursorColumn], 0) : -1;
}

void Terminal::drawAll() {
  const auto bytes = video_.shownBytes();
  const int rows = shownRows();
  if (rows != shownRowCount_) {
    std::fill(shown_.begin(), shown_.end(), 0xFFFF);
    shownRowCount_ = rows;
  }
  lastDrawnRow_ = 0;
  for (int r = 0; r < rows; ++r) {
    const std::uint8_t* cells = bytes.data() + static_cast<std::size_t>(r) * videoRowBytes;
    bool changed = false, showsSomething = false;
    for (int c = 0; c < videoColumns; ++c) {
      const std::uint16_t cell = static_cast<std::uint16_t>(cells[2 * c] | cells[2 * c + 1] << 8);
      std::uint16_t& known = shown_[static_cast<std::size_t>(r * videoColumns + c)];
      if (known != cell) changed = true;
      known = cell;
      const std::uint8_t ch = cells[2 * c];
      if (ch != ' ' && ch != 0x00 && ch != 0xFF) showsSomething = true;
    }
    if (showsSomething) lastDrawnRow_ = r + 1;
    if (changed) drawRow(r, cells, -1);
  }
}

void Terminal::showTooSmall() {
  erase();
  clearok(curscr, TRUE);  // also whatever the shell left on the screen
  int row = 0, column = 0;
  for (const char c : settings_.tooSmallMessage) {
    const auto code = static_cast<std::uint8_t>(c);
    const Glyph& g = glyphs_[code];
    for (int k = 0; k < (g.ascii[0] ? g.width() : 1); ++k) {
      if (column >= COLS) {
        ++row;
        column = 0;
      }
      if (g.ascii[0]) mvaddch(row, column++, static_cast<unsigned char>(g.ascii[k]));
      else if (g.lineDrawing) mvaddch(row, column++, g.lineDrawing);
      else {
        wchar_t glyph[2] = {g.wide, 0};
        cchar_t cc;
        setcchar(&cc, glyph, A_NORMAL, 0, nullptr);
        mvadd_wch(row, column++, &cc);
      }
    }
  }
  lastDrawnRow_ = std::min(row + 1, std::max(LINES, 1));
  curs_set(0);
  refresh();
  fflush(settings_.output);
  showingTooSmall_ = true;
  std::fill(shown_.begin(), shown_.end(), 0xFFFF);
  prepareLeave();
}

void Terminal::prepareLeave() {
  std::string leave = capability("sgr0");
  if (leave.empty()) leave = "\033[0m";
  leave += capability("rmacs");
  const int row = video_.cursorRow(), column = video_.cursorColumn();
  if (!showingTooSmall_ && row > lastDrawnRow_ && row <= shownRows() && column >= 1 &&
      column <= videoColumns) {
    // The program put the cursor below everything it drew (the closing frame does): there.
    if (const char* to = tiparm(cursor_address, row - 1, column - 1)) leave += withoutPadding(to);
  } else if (lastDrawnRow_ == 0) {
    if (const char* to = tiparm(cursor_address, 0, 0)) leave += withoutPadding(to);
  } else {
    // The line after the last drawn one, scrolling the screen up when that was the bottom line.
    if (const char* to = tiparm(cursor_address, lastDrawnRow_ - 1, 0)) leave += withoutPadding(to);
    leave += "\r\n";
  }
  leave += capability("ed");  // what lies below, in the terminal's own colours
  leave += capability("cnorm");
  leave += cursorShapeReset_;
  leave += capability("rmkx");
  const int next = leaveIndex == 0 ? 1 : 0;
  if (leave.size() > sizeof signalRestore.leave[next]) return;
  std::memcpy(signalRestore.leave[next], leave.data(), leave.size());
  signalRestore.leaveLength[next] = leave.size();
  std::atomic_signal_fence(std::memory_order_seq_cst);  // written before the handler may look
  leaveIndex = next;
}

void Terminal::present() {
  if (!active_) return;
  if (tooSmall()) {
    if (!showingTooSmall_) showTooSmall();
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
  const bool visible = video_.cursorVisible() && row >= 1 && row <= shownRows() &&
                       column >= 1 && column <= videoColumns;
  bool shapeChanged = false;
  if (visible) {
    int shownColumn = column - 1;
    if (!utf8_) {
      // Wider spellings may have moved the cell: lay its row out again to find it.
      const auto bytes = video_.shownBytes();
      shownColumn = drawRow(row - 1, bytes.data() + static_cast<std::size_t>(row - 1) * videoRowBytes,
                            column - 1);
    }
    move(row - 1, shownColumn);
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
    if (const char* sequence = tiparm(cursorShapeSet_.c_str(), shownShape_)) {
      const std::string bytes = withoutPadding(sequence);
      (void)!::write(fileno(settings_.output), bytes.data(), bytes.size());
    }
  }
  prepareLeave();
}

void Terminal::takeTooSmallInput(TerminalInput input) {
  std::vector<BiosKey> keys = tooSmallKeys_.feed(input);
  while (tooSmallKeys_.pending()) {
    timeout(25);
    wint_t ch = 0;
    const int result = get_wch(&ch);
    std::vector<BiosKey> more =
        result == ERR ? tooSmallKeys_.escapeDelayPassed()
                      : tooSmallKeys_.feed(result == KEY_CODE_YES ? TerminalInput::keyCode(static_cast<std::int32_t>(ch))
                                                                 : TerminalInput::character(static_cast<std::int32_t>(ch)));
    keys.insert(keys.end(), more.begin(), more.end());
  }
  for (BiosKey key : keys) {
    if (key == keys::Escape || key.character == 'q' || key.character == 'Q') leaveStatus_ = 0;
    else if (key == keys::CtrlC) leaveStatus_ = 1;
    if (leaveStatus_) return;
  }
}

std::optional<TerminalInput> Terminal::read(int timeoutMs) {
  if (!active_ || inputEnded_ || leaveStatus_) return std::nullopt;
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
    const TerminalInput input = result == KEY_CODE_YES
                                    ? TerminalInput::keyCode(static_cast<std::int32_t>(ch))
                                    : TerminalInput::character(static_cast<std::int32_t>(ch));
    if (result == KEY_CODE_YES && ch == KEY_RESIZE) {
      clearok(curscr, TRUE);
      std::fill(shown_.begin(), shown_.end(), 0xFFFF);
      drawnGeneration_ = ~0ull;
      showingTooSmall_ = false;
      tooSmallKeys_.reset();
      present();
      continue;
    }
    if (tooSmall()) {
      // At the request for a larger window only the keys that leave count.
      takeTooSmallInput(input);
      if (leaveStatus_) return std::nullopt;
      continue;
    }
    return input;
  }
}

void Terminal::soundBell() {
  if (!active_) return;
  beep();
  fflush(settings_.output);
}

void Terminal::restore() {
  if (!active_) return;
  // The last frame stays; the cursor goes to a fresh line below it, visible and normal.
  present();
  active_ = false;
  terminalActive = 0;
  refresh();
  fflush(settings_.output);
  prepareLeave();
  // Not endwin(): it would move the cursor to the bottom line.
  const int i = leaveIndex;
  (void)!::write(fileno(settings_.output), signalRestore.leave[i], signalRestore.leaveLength[i]);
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
