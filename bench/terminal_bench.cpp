// What the terminal renderer costs: bytes sent for a full-screen redraw, for one cell, and for
// one cursor step of the line editor; and the CPU time of a program idling in a key poll.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "terminal/keyboard_terminal.h"
#include "terminal/terminal.h"
#include "terminal/video_memory.h"

namespace {

// A terminal whose output is counted, with the input end of a pseudo-terminal nobody types on.
struct CountedTerminal {
  CountedTerminal() {
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    input = fdopen(slave, "r");
    // Output into a pipe: writes land at once and are counted by draining the other end.
    if (pipe(pipeFds) != 0) std::abort();
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    fcntl(pipeFds[1], F_SETPIPE_SZ, 1 << 20);
    output = fdopen(pipeFds[1], "w");
    platform::TerminalSettings settings;
    settings.terminalType = "xterm-256color";
    settings.output = output;
    settings.input = input;
    settings.handleSignals = false;
    setenv("LINES", "25", 1);
    setenv("COLUMNS", "80", 1);
    platform::Terminal::Opened opened = platform::Terminal::open(video, settings);
    terminal = std::move(opened.terminal);
    if (!terminal) std::fprintf(stderr, "terminal: %s\n", opened.error.c_str());
  }
  ~CountedTerminal() {
    terminal.reset();
    fclose(output);
    fclose(input);
    close(master);
    close(pipeFds[0]);
  }
  void fill(std::uint8_t character, std::uint8_t attribute) {
    for (std::uint16_t i = 0; i < 25 * 160; i += 2) {
      video.poke(0xB800, i, character);
      video.poke(0xB800, static_cast<std::uint16_t>(i + 1), attribute);
    }
  }
  std::size_t drain() {
    std::size_t total = 0;
    char buffer[65536];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(n);
    return total;
  }
  std::size_t presented() {
    drain();
    terminal->present();
    return drain();
  }

  platform::VideoMemory video;
  int master = -1, slave = -1, pipeFds[2] = {-1, -1};
  FILE* input = nullptr;
  FILE* output = nullptr;
  std::unique_ptr<platform::Terminal> terminal;
};

void FullScreenRedraw(benchmark::State& state) {
  CountedTerminal t;
  t.fill(0xB1, 0x17);
  const std::size_t first = t.presented();
  std::size_t bytes = 0, redraws = 0;
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    t.fill(flip ? 0xC4 : 0xCD, flip ? 0x1E : 0x4F);
    bytes += t.presented();
    ++redraws;
  }
  t.fill(0xB1, 0x17);
  t.presented();
  t.fill(0xB1, 0x17);  // the same screen drawn again
  state.counters["first_paint_bytes"] = static_cast<double>(first);
  state.counters["bytes_per_full_change"] = static_cast<double>(bytes) / static_cast<double>(redraws);
  state.counters["unchanged_redraw_bytes"] = static_cast<double>(t.presented());
}
BENCHMARK(FullScreenRedraw);

void OneCellAndCursorStep(benchmark::State& state) {
  CountedTerminal t;
  t.fill(' ', 0x17);
  for (int c = 0; c < 20; ++c) t.video.poke(0xB800, static_cast<std::uint16_t>(12 * 160 + (30 + c) * 2 + 1), 0xE1);
  t.video.setCursorVisible(true);
  t.video.setCursor(13, 31);
  t.presented();
  std::size_t cellBytes = 0, stepBytes = 0, rounds = 0;
  int column = 31;
  for (auto _ : state) {
    // A typed character: one cell changes and the cursor moves one step.
    const std::uint16_t offset = static_cast<std::uint16_t>(12 * 160 + (column - 1) * 2);
    t.video.poke(0xB800, offset, static_cast<std::uint8_t>('a' + rounds % 26));
    cellBytes += t.presented();
    column = column == 50 ? 31 : column + 1;
    t.video.setCursor(13, static_cast<std::uint8_t>(column));
    stepBytes += t.presented();
    ++rounds;
  }
  state.counters["cell_change_bytes"] = static_cast<double>(cellBytes) / static_cast<double>(rounds);
  state.counters["cursor_step_bytes"] = static_cast<double>(stepBytes) / static_cast<double>(rounds);
}
BENCHMARK(OneCellAndCursorStep);

// A program polling the keyboard in a loop with nothing to do, for 10 seconds.
void IdleKeyPoll(benchmark::State& state) {
  CountedTerminal t;
  platform::ActivityCounter activity;
  platform::TerminalKeyboard keyboard(*t.terminal, t.video, activity);
  t.presented();
  for (auto _ : state) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    long polls = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      benchmark::DoNotOptimize(keyboard.poll());
      t.drain();
      ++polls;
    }
    getrusage(RUSAGE_SELF, &after);
    const auto cpu = [](const rusage& r) {
      return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["cpu_percent_of_one_core"] = 100.0 * (cpu(after) - cpu(before)) / wall;
    state.counters["polls"] = static_cast<double>(polls);
  }
}
BENCHMARK(IdleKeyPoll)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
