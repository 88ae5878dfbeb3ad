// Text from the service shown on the terminal, through the sanitiser that
// keeps colour (SGR) sequences and strips every other control and escape
// sequence.
//
// STUB: the sanitiser is not in src/core yet. Until it lands this target
// exercises the text helpers it will be built on.

#include "core/text.h"
#include "fuzz/fuzz.h"

namespace tovrel::fuzz {

void fuzzOne(std::string_view input) {
  std::string repaired = core::replaceInvalidUTF8(input);
  check(core::isValidUTF8(repaired), "replaced text is not valid UTF-8");
  check(core::isValidUTF8(input) == (repaired == input), "valid text changed by the replacement");
  std::string trimmed = core::trim(input);
  check(core::trim(trimmed) == trimmed, "trim is not idempotent");
  core::toLower(input);
  core::charCount(input);
}

}  // namespace tovrel::fuzz
