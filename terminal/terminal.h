#pragma once
// The real screen: rows 1 to 25 of video memory drawn on a Linux terminal through ncursesw, and
// the terminal's input for the key reader. Drawing happens in present() only, which the keyboard,
// the clock and the tone call when the program waits; it sends only the cells that changed.
//
// A window of 24 rows shows rows 1 to 24 (the outer frame's bottom row is left out); a smaller
// one shows a request for a larger window instead, from which Escape, Ctrl-C and q leave.
// Colours: 16 foreground colours where the terminal has them, else 8 with bold for the bright
// ones; monochrome (bold, reverse) only without colours, with --mono or NO_COLOR, and then video
// memory reports a monochrome display so that the programs adapt their attributes themselves.
// In a locale whose character set is not UTF-8 the frames use the terminal's line-drawing set
// and characters the locale lacks are spelt in ASCII (ä as ae, ß as ss).
//
// The terminal is left usable on every way out: restore() (idempotent; also run by the
// destructor) and, for SIGTERM, SIGHUP, SIGINT, SIGQUIT and the fatal signals, a handler that
// puts the terminal back into its saved mode before the signal takes its normal course. Both put
// the cursor on a fresh line below the last row that shows anything, so that the shell's prompt
// never lands in the frame.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "terminal/key_decoder.h"
#include "terminal/video_memory.h"

namespace platform {

struct TerminalSettings {
  bool monochrome = false;         // --mono; NO_COLOR and a terminal without colours also give it
  const char* terminalType = nullptr;  // default: TERM
  FILE* output = stdout;
  FILE* input = stdin;
  bool handleSignals = true;
  // Shown instead of the screen while the window is too small (CP437, in the program's language).
  std::string tooSmallMessage;
};

// The smallest window the screen fits in, and the full one.
inline constexpr int terminalMinimumRows = 24;

class Terminal : public VideoPresenter {
 public:
  // The terminal, or nullptr and a one-line reason when it cannot show the screen.
  struct Opened {
    std::unique_ptr<Terminal> terminal;
    std::string error;
  };
  static Opened open(VideoMemory& video, TerminalSettings settings);
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void present() override;
  // Next input within timeoutMs (negative: wait as long as it takes). A resize is handled here
  // (redraw, or the request for a larger window) and reads on.
  std::optional<TerminalInput> read(int timeoutMs);
  // True once the input has ended (end of file, hang-up): reads return at once.
  bool inputEnded() const { return inputEnded_; }
  // The exit status the user asked for at the request for a larger window (Escape and q 0,
  // Ctrl-C 1); reads return at once from then on.
  std::optional<int> leaveRequested() const { return leaveStatus_; }
  void soundBell();
  void restore();

  ModifiedKeyCodes modifiedKeys() const { return modifiedKeys_; }
  bool colour() const { return colourPairs_ > 0; }
  bool tooSmall() const;

 private:
  struct Glyph;
  struct ScreenHandle;
  Terminal(VideoMemory& video, TerminalSettings settings);
  // The reason it cannot start; nullopt once it has.
  std::optional<std::string> start();
  void setUpColours();
  void setUpGlyphs();
  int attributesOf(std::uint8_t attribute, short& pair) const;
  int shownRows() const;
  // Draws one row of cells from column 0; returns the terminal column of cursorColumn (0-based).
  int drawRow(int row, const std::uint8_t* cells, int cursorColumn);
  void drawAll();
  void showTooSmall();
  void takeTooSmallInput(TerminalInput input);
  void prepareLeave();

  VideoMemory& video_;
  TerminalSettings settings_;
  std::unique_ptr<ScreenHandle> screen_;
  std::vector<Glyph> glyphs_;  // per CP437 code
  bool utf8_ = true;
  bool active_ = false;
  bool inputEnded_ = false;
  std::optional<int> leaveStatus_;
  KeyDecoder tooSmallKeys_;
  int fastEmptyReads_ = 0;
  int colourPairs_ = 0;   // 0: monochrome
  bool sixteenColours_ = false;
  std::string cursorShapeSet_, cursorShapeReset_;
  int shownShape_ = -1;   // DECSCUSR value last sent
  std::vector<std::uint16_t> shown_;  // character and attribute per cell as last drawn
  int shownRowCount_ = 0;
  std::uint64_t drawnGeneration_ = ~0ull;
  bool showingTooSmall_ = false;
  int lastDrawnRow_ = 0;  // 1-based terminal row of the last one that shows anything
  ModifiedKeyCodes modifiedKeys_;
};

}  // namespace platform
