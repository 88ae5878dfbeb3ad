#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

// File-system helpers of the config package. Failures are reported the way
// the rest of the program prints them: "<operation> <path>: <reason>", with
// the reason in lower case ("open /x: no such file or directory"). The
// system's error number travels with the error so that isNotFound() can see
// it through any wrapping.
namespace tovrel::config::files {

// An error for a failed system call on `path` with the error number `errnum`.
core::Error pathError(std::string_view op, std::string_view path, int errnum);

// True when the error (or one it wraps) came from a system call that failed
// with `errnum`.
bool hasErrno(const core::Error& err, int errnum);

// The whole content of a file. Reading a directory fails with "read <path>: is
// a directory".
core::Result<std::string> readFile(const std::string& path);

// Removes a file, or an empty directory.
core::Status removeFile(const std::string& path);

// Creates `dir` and its missing parents with bits `mode` (less the umask);
// existing directories are fine.
core::Status makeDirs(const std::string& dir, unsigned mode);

// The process's file-creation mask, read without changing it.
unsigned currentUmask();

// `dir` joined with `name` and cleaned lexically ("a//b/../c" -> "a/c").
std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace tovrel::config::files
