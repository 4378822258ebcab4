#pragma once
// The disk checker asks either with numbered choices ("1) Write changes", "2) Leave filesystem
// unchanged", "[12?q]? ") or with a plain yes/no question, while the user was told to answer
// every question with the yes letter of the language (J in German, also Y; Y in English) or N.
// CheckerAnswers reads the checker's output as it arrives and turns those letters into the
// answer the question on screen takes; every other key goes through as typed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

class CheckerAnswers {
 public:
  // yes: the yes letter of the language, as a capital.
  explicit CheckerAnswers(char yes) : yes_(yes) {}

  // The checker's output, in pieces as it arrives.
  void heard(std::span<const std::uint8_t> output);

  // True while the checker's last output is a question waiting for its answer.
  bool asking() const;

  // True for a key that means yes or no and so needs the question to be on screen first.
  bool isAnswerLetter(const std::string& typed) const;

  // The bytes the checker gets for the key the user typed. For a numbered question: yes is the
  // repair the checker itself would choose (an automatic one where offered, else the first that
  // neither leaves the volume as it is nor drops an entry, else the first that does something);
  // no is the first choice that leaves it as it is. A question without such a choice has no
  // "no": N then goes through, and the checker asks again.
  std::string answer(const std::string& typed) const;

 private:
  std::string tail_;  // the last lines the checker wrote
  char yes_;
};

}  // namespace platform
