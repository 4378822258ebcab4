#pragma once
// The real screen: rows 1 to 25 of video memory drawn on a Linux terminal through ncursesw, and
// the terminal's input for the key reader. Drawing happens in present() only, which the keyboard,
// the clock and the tone call when the program waits; it sends only the cells that changed.
//
// The terminal is left usable on every way out: restore() (idempotent; also run by the
// destructor) and, for SIGTERM, SIGHUP, SIGINT and SIGQUIT, a handler that puts the terminal
// back into its saved mode before the signal takes its normal course.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_decoder.h"
#include "platform/video_memory.h"

namespace platform {

struct TerminalSettings {
  bool monochrome = false;         // --mono; NO_COLOR and a terminal without colours also give it
  const char* terminalType = nullptr;  // default: TERM
  FILE* output = stdout;
  FILE* input = stdin;
  bool handleSignals = true;
};

class Terminal : public VideoPresenter {
 public:
  // nullptr and a one-line reason when the terminal cannot show the screen.
  static std::unique_ptr<Terminal> open(VideoMemory& video, TerminalSettings settings,
                                        std::string& error);
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void present() override;
  // Next input within timeoutMs (negative: wait as long as it takes). A resize is handled here
  // (redraw, or the request for a larger window) and reads on.
  std::optional<TerminalInput> read(int timeoutMs);
  // True once the input has ended (end of file, hang-up): reads return at once.
  bool inputEnded() const { return inputEnded_; }
  void soundBell();
  void restore();

  ModifiedKeyCodes modifiedKeys() const { return modifiedKeys_; }
  bool colour() const { return colourPairs_ > 0; }
  bool tooSmall() const;

 private:
  Terminal(VideoMemory& video, TerminalSettings settings);
  bool start(std::string& error);
  void setUpColours();
  int attributesOf(std::uint8_t attribute, short& pair) const;
  void drawAll();

  VideoMemory& video_;
  TerminalSettings settings_;
  struct ScreenHandle;
  std::unique_ptr<ScreenHandle> screen_;
  bool active_ = false;
  bool inputEnded_ = false;
  int fastEmptyReads_ = 0;
  int colourPairs_ = 0;   // 0: monochrome
  bool sixteenColours_ = false;
  std::string cursorShapeSet_, cursorShapeReset_;
  int shownShape_ = -1;   // DECSCUSR value last sent
  std::vector<std::uint16_t> shown_;  // character and attribute per cell as last drawn
  std::uint64_t drawnGeneration_ = ~0ull;
  bool showingTooSmall_ = false;
  ModifiedKeyCodes modifiedKeys_;
};

}  // namespace platform
