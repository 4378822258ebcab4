// The terminal key decoder on arbitrary input streams. Each byte is a character as get_wch
// delivers it, except for four markers: FFh the Escape delay passing, FEh a KEY_ code from the
// next two bytes, FDh a code point from the next three, FCh any 32-bit value from the next four
// (a KEY_ code when odd).
// Byte 0 chooses whether the modified cursor keys have codes (those of xterm).
//
// Checked: no feed completes more than two keys, a passed delay leaves nothing pending, and a
// printable ASCII character typed with nothing pending is that character.

#include <curses.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "terminal/key_decoder.h"

namespace keydecoderfuzz {

inline void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "key decoder: %s\n", what);
  std::abort();
}

inline std::uint32_t take(const std::uint8_t* data, std::size_t size, std::size_t& i, int bytes) {
  std::uint32_t v = 0;
  for (int k = 0; k < bytes && i < size; ++k) v = v << 8 | data[i++];
  return v;
}

inline int run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  platform::ModifiedKeyCodes modified;
  if (data[0] & 1) modified = {0x222, 0x231, 0x218, 0x213, 0x22d, 0x228};
  platform::KeyDecoder decoder(modified);

  for (std::size_t i = 1; i < size;) {
    const std::uint8_t b = data[i++];
    if (b == 0xFF) {
      check(decoder.escapeDelayPassed().size() <= 1, "a passed delay completes at most Escape");
      check(!decoder.pending(), "nothing pending after the delay");
      continue;
    }
    platform::TerminalInput input = platform::TerminalInput::character(b);
    if (b == 0xFE) {
      input = platform::TerminalInput::keyCode(
          KEY_MIN + static_cast<std::int32_t>(take(data, size, i, 2) % 0x400));
    } else if (b == 0xFD) {
      input = platform::TerminalInput::character(static_cast<std::int32_t>(take(data, size, i, 3)));
    } else if (b == 0xFC) {
      const std::uint32_t raw = take(data, size, i, 4);
      const auto v = static_cast<std::int32_t>(raw);
      input = raw & 1 ? platform::TerminalInput::keyCode(v) : platform::TerminalInput::character(v);
    }
    const bool wasPending = decoder.pending();
    const auto keys = decoder.feed(input);
    check(keys.size() <= 2, "one input completes at most two keys");
    if (!wasPending && input.type == platform::TerminalInput::Type::Character &&
        input.value >= 0x20 && input.value < 0x7F) {
      check(keys.size() == 1 && keys[0].character == input.value,
            "a printable character is itself");
    }
  }
  decoder.escapeDelayPassed();
  check(!decoder.pending(), "nothing pending at the end");
  return 0;
}

}  // namespace keydecoderfuzz

#ifndef FATRESCUE_FUZZ_ENTRY_ONLY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return keydecoderfuzz::run(data, size);
}
#endif
