#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

// Taking the program file out of a release archive.
namespace tovrel::update {

// The zip reader when `system` is exactly "windows", the tar.gz reader
// otherwise. A program larger than 256 MiB is refused ("read <archive>: the
// program in the archive is larger than 256 MiB").
core::Status extractBinary(const std::string& archivePath, std::string_view system, const std::string& dest);

// Copies the first regular entry (in central-directory order) whose final
// path element, after the last "/" or "\", is exactly "tovrel.exe" into
// `dest`. Fails with "tovrel.exe not found in archive" when there is none.
core::Status extractZip(const std::string& archivePath, const std::string& dest);

// Copies the first regular file whose final path element is exactly
// "tovrel" into `dest`; directories, links and other entries are passed
// over. Fails with "tovrel binary not found in archive" when there is none;
// a damaged gzip or tar stream is an error too.
core::Status extractTarGz(const std::string& archivePath, const std::string& dest);

}  // namespace tovrel::update
