#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

// File-system helpers of the config package. Failures are core::pathError
// values ("open /x: no such file or directory"), so isNotFound() sees the
// system's error number through any wrapping.
namespace tovrel::config::files {

// The whole content of a regular file. Reading a directory fails with "read
// <path>: is a directory", anything else that is not a regular file (a FIFO,
// a device) with "read <path>: not a regular file", without waiting.
core::Result<std::string> readFile(const std::string& path);

// Removes a file, or an empty directory.
core::Status removeFile(const std::string& path);

// Creates `dir` and its missing parents with bits `mode` (less the umask);
// existing directories are fine.
core::Status makeDirs(const std::string& dir, unsigned mode);

// The process's file-creation mask, read without changing it.
unsigned currentUmask();

}  // namespace tovrel::config::files
