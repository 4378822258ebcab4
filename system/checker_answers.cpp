#include "system/checker_answers.h"

#include <cctype>
#include <vector>

namespace platform {

namespace {

// Enough for the longest list of choices the checker prints before its prompt.
constexpr std::size_t tailLength = 4096;

struct Choice {
  std::string number;
  std::string text;
};

bool startsWith(const std::string& text, std::string_view front) {
  return text.compare(0, front.size(), front) == 0;
}

bool leavesAsItIs(const std::string& text) {
  for (std::string_view front : {"Leave", "Keep", "No action", "Don't", "Do not", "Ignore"})
    if (startsWith(text, front)) return true;
  return false;
}

bool dropsSomething(const std::string& text) {
  return startsWith(text, "Drop") || startsWith(text, "Delete");
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines(1);
  for (const char c : text) {
    if (c == '\n') lines.emplace_back();
    else if (c != '\r') lines.back() += c;
  }
  return lines;
}

// "[12?q]? ": the numbers the prompt allows, or nothing when the line is no numbered prompt.
std::optional<std::string> promptNumbers(const std::string& line) {
  if (line.size() < 4 || line[0] != '[') return std::nullopt;
  std::size_t i = 1;
  std::string numbers;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) numbers += line[i++];
  if (numbers.empty() || line.compare(i, 1, "?") != 0) return std::nullopt;
  return numbers;
}

// The choices listed just above the prompt, "N) text" a line; the prompt repeated after a key
// it did not take stands between them.
std::vector<Choice> choicesAbove(const std::vector<std::string>& lines) {
  std::vector<Choice> choices;
  std::size_t i = lines.size() - 1;
  while (i > 0 && promptNumbers(lines[i - 1])) --i;
  while (i-- > 0) {
    const std::string& line = lines[i];
    const std::size_t paren = line.find(") ");
    if (paren == 0 || paren == std::string::npos || paren > 3) break;
    bool digits = true;
    for (std::size_t k = 0; k < paren; ++k) digits = digits && std::isdigit(static_cast<unsigned char>(line[k]));
    if (!digits) break;
    choices.insert(choices.begin(), {line.substr(0, paren), line.substr(paren + 2)});
  }
  return choices;
}

std::optional<std::string> yesChoice(const std::vector<Choice>& choices) {
  for (const Choice& c : choices)
    if (startsWith(c.text, "Auto-")) return c.number;
  for (const Choice& c : choices)
    if (!leavesAsItIs(c.text) && !dropsSomething(c.text)) return c.number;
  for (const Choice& c : choices)
    if (!leavesAsItIs(c.text)) return c.number;
  return std::nullopt;
}

std::optional<std::string> noChoice(const std::vector<Choice>& choices) {
  for (const Choice& c : choices)
    if (leavesAsItIs(c.text)) return c.number;
  return std::nullopt;
}

}  // namespace

void CheckerAnswers::heard(std::span<const std::uint8_t> output) {
  tail_.append(output.begin(), output.end());
  if (tail_.size() > tailLength) tail_.erase(0, tail_.size() - tailLength);
}

bool CheckerAnswers::asking() const {
  return tail_.size() >= 2 && tail_.compare(tail_.size() - 2, 2, "? ") == 0;
}

bool CheckerAnswers::isAnswerLetter(const std::string& typed) const {
  if (typed.size() != 1) return false;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(typed[0])));
  return c == yes_ || c == 'Y' || c == 'N';
}

std::string CheckerAnswers::answer(const std::string& typed) const {
  if (!isAnswerLetter(typed)) return typed;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(typed[0])));
  // In English J is no answer at all; Y is yes in every language, as the German box says.
  const bool yes = c == yes_ || c == 'Y';
  const std::vector<std::string> lines = linesOf(tail_);
  if (promptNumbers(lines.back())) {
    const std::vector<Choice> choices = choicesAbove(lines);
    const std::optional<std::string> chosen = yes ? yesChoice(choices) : noChoice(choices);
    return chosen.value_or(typed);
  }
  return yes ? "y" : "n";
}

}  // namespace platform
