// A downloaded Windows release: the zip reader taking "tovrel.exe" out.

#include "fuzz/extract.h"
#include "update/extract.h"

namespace tovrel::fuzz {

void fuzzOne(std::string_view input) { extractFromScratch(input, update::extractZip); }

}  // namespace tovrel::fuzz
