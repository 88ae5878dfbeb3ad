#pragma once

#include <string>
#include <string_view>
#include <vector>

// What every fuzz target provides and the small tools the targets share. The
// driver (driver.cc) feeds inputs to fuzzOne: from the fuzzer's shared
// memory when run under afl-fuzz, or from the files named on the command line
// (to replay a corpus or a crashing input).
namespace tovrel::fuzz {

// Runs one input. It returns normally for every input the code under test
// handles, however wrong; a crash, an uncaught exception or a failed check()
// is a finding.
void fuzzOne(std::string_view input);

// Aborts with `what` on standard error when `ok` is false, so that the fuzzer
// records the input as a crash. For properties that must hold for every
// input (a decoded record encodes and decodes to itself, an order is
// antisymmetric, ...).
void check(bool ok, std::string_view what);

// The input cut at every `separator` byte (n separators give n + 1 pieces).
std::vector<std::string> splitInput(std::string_view input, char separator);

}  // namespace tovrel::fuzz
