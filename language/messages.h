#pragma once
// The one lookup of every text the programs show. The German text is written in the source as
// "..."_msg (a Message, which the screen cannot show as it is) and doubles as the key of the
// catalogue; a translation takes the German text's place at no more than its width.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "platform/cp437.h"

namespace platform {

struct CatalogueEntry;

// A German text of N CP437 columns awaiting its lookup.
template <std::size_t N>
struct Message {
  FixedText<N> german;
};

// "Datei gerettet!"_msg: the CP437 bytes of the literal, converted at compile time.
template <detail::Utf8Literal L>
consteval auto operator""_msg() {
  constexpr auto text = operator""_cp<L>();
  return Message<text.size()>{text};
}

class Messages {
 public:
  // German: every text as written.
  Messages() = default;
  // The entries of a catalogue (UTF-8). A translation wider than its German text, or empty, is
  // left out: the German text keeps its field.
  explicit Messages(std::span<const CatalogueEntry> catalogue);

  // The text of a fixed field: the translation blank-padded to the German width.
  template <std::size_t N>
  FixedText<N> field(const Message<N>& message) const {
    FixedText<N> text;
    text.assign(find(message.german.span()));
    return text;
  }

  // The translation as it stands (no padding), with %1 ... %9 replaced by values (CP437).
  template <std::size_t N>
  std::string line(const Message<N>& message,
                   std::initializer_list<std::string_view> values = {}) const {
    return fillIn(find(message.german.span()), values);
  }

  bool translated() const { return !entries_.empty(); }

 private:
  std::span<const std::uint8_t> find(std::span<const std::uint8_t> german) const;
  static std::string fillIn(std::span<const std::uint8_t> pattern,
                            std::initializer_list<std::string_view> values);

  std::map<std::string, std::string, std::less<>> entries_;  // CP437 German -> CP437 text
};

// A CP437 string as the screen's text type.
inline std::span<const std::uint8_t> bytesOf(const std::string& cp437) {
  return {reinterpret_cast<const std::uint8_t*>(cp437.data()), cp437.size()};
}
// One CP437 byte (a drive letter) as a value for Messages::line.
inline std::string_view letterOf(const std::uint8_t& letter) {
  return {reinterpret_cast<const char*>(&letter), 1};
}

}  // namespace platform
