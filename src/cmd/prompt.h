#pragma once

#include <string>
#include <string_view>

#include "core/io.h"

namespace tovrel::cmd {

// What an empty answer stands for: the capital letter of "[Y/n]" or "[y/N]".
enum class DefaultAnswer { No, Yes };

// Prints `prompt` exactly as given (no colour, no added line break) on
// io.out, reads one answer line from io.in and returns it as yes or no: the
// answer is lower-cased and trimmed; empty (also at end of input) gives
// `defaultAnswer`, exactly "y" or "yes" gives true, anything else false.
bool readYesNo(const core::IO& io, std::string_view prompt, DefaultAnswer defaultAnswer);

// A yes/no answer, or none at all: input ended before anything was read.
enum class Answer { Yes, No, Missing };

// readYesNo that tells a missing answer apart (Answer::Missing) instead of
// taking the default for it.
Answer readYesNoOrMissing(const core::IO& io, std::string_view prompt, DefaultAnswer defaultAnswer);

// readYesNo for a question whose yes changes a setting on the service: at
// end of input with nothing read at all (input closed or empty, as opposed
// to an empty line) the answer is no, whatever the default. A setting
// changes only on an answer someone gave.
bool readYesNoToChange(const core::IO& io, std::string_view prompt, DefaultAnswer defaultAnswer);

// Reads one answer line for a letter menu whose lines and prompt the caller
// has already printed. Returns the answer lower-cased and trimmed, or
// `defaultChoice` when that leaves nothing (also at end of input). The caller
// matches the result against its own menu words.
std::string readPlanChoice(const core::IO& io, std::string_view defaultChoice);

// readPlanChoice for a menu whose default changes a setting on the service:
// at end of input with nothing read at all, `choiceAtEndOfInput` (the choice
// that changes nothing) instead of the default.
std::string readPlanChoice(const core::IO& io, std::string_view defaultChoice, std::string_view choiceAtEndOfInput);

}  // namespace tovrel::cmd
