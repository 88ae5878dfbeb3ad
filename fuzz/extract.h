#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

// Shared by the two targets that unpack a downloaded release archive.
namespace tovrel::fuzz {

using Extractor = core::Status (*)(const std::string& archivePath, const std::string& dest);

// Writes `input` as the archive into a scratch directory, extracts it with
// `extract` and removes what it wrote, so every input starts from nothing.
// A file written bigger than 256 MiB ends the process (SIGXFSZ): a finding.
void extractFromScratch(std::string_view input, Extractor extract);

}  // namespace tovrel::fuzz
