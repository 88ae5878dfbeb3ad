/*
 * Asks yes/no questions and reads menu choices, one input line each. A shared reader keeps a blank
 * answer apart from input that ended; a blank one takes the default, while for ended input the
 * public functions choose between the default, a no, a choice the caller names and a separate
 * "missing" result.
 */
#include "cmd/prompt.h"

#include <istream>
#include <optional>

#include "core/text.h"

namespace tovrel::cmd {
namespace {

// One answer, lower-cased then trimmed; none when input ended before
// anything was read (a missing input stream counts as ended).
std::optional<std::string> readAnswer(const core::IO& io) {
  if (io.in == nullptr) return std::nullopt;
  std::string line = core::readLine(*io.in);
  // Tested before trimming: a line of blanks is an answer and becomes empty text, which must not
  // look like ended input.
  if (line.empty()) return std::nullopt;
  return core::trim(core::toLower(line));
}

bool yesOrDefault(const std::string& answer, DefaultAnswer defaultAnswer) {
  if (answer.empty()) return defaultAnswer == DefaultAnswer::Yes;
  return answer == "y" || answer == "yes";
}

}  // namespace

Answer readYesNoOrMissing(const core::IO& io, std::string_view prompt, DefaultAnswer defaultAnswer) {
  io.write(prompt);
  std::optional<std::string> answer = readAnswer(io);
  if (!answer) return Answer::Missing;
  return yesOrDefault(*answer, defaultAnswer) ? Answer::Yes : Answer::No;
}

bool readYesNo(const core::IO& io, std::string_view prompt, DefaultAnswer defaultAnswer) {
  // The end of input counts as an empty answer: the default.
  const Answer answer = readYesNoOrMissing(io, prompt, defaultAnswer);
  return answer == Answer::Missing ? defaultAnswer == DefaultAnswer::Yes : answer == Answer::Yes;
}

bool readYesNoToChange(const core::IO& io, std::string_view prompt, DefaultAnswer defaultAnswer) {
  return readYesNoOrMissing(io, prompt, defaultAnswer) == Answer::Yes;
}

std::string readPlanChoice(const core::IO& io, std::string_view defaultChoice) {
  return readPlanChoice(io, defaultChoice, defaultChoice);
}

std::string readPlanChoice(const core::IO& io, std::string_view defaultChoice, std::string_view choiceAtEndOfInput) {
  std::optional<std::string> answer = readAnswer(io);
  // With default "d" and "c" for ended input, a blank line gives "d", closed input "c", and "X"
  // comes back as "x", unchecked.
  if (!answer) return std::string(choiceAtEndOfInput);
  if (answer->empty()) return std::string(defaultChoice);
  return *answer;
}

}  // namespace tovrel::cmd
