#include "cmd/prompt.h"

#include <istream>

#include "core/text.h"

namespace tovrel::cmd {
namespace {

// One answer, lower-cased then trimmed; a missing input stream reads as end
// of input.
std::string readAnswer(const core::IO& io) {
  if (io.in == nullptr) return "";
  return core::trim(core::toLower(core::readLine(*io.in)));
}

}  // namespace

bool readYesNo(const core::IO& io, std::string_view prompt, bool defaultYes) {
  io.write(prompt);
  std::string answer = readAnswer(io);
  if (answer.empty()) return defaultYes;
  return answer == "y" || answer == "yes";
}

std::string readPlanChoice(const core::IO& io, std::string_view defaultChoice) {
  std::string answer = readAnswer(io);
  if (answer.empty()) return std::string(defaultChoice);
  return answer;
}

}  // namespace tovrel::cmd
