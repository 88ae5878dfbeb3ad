#pragma once

// What the Windows halves of core share: UTF-8 <-> UTF-16 at every system
// call, the system's error numbers as the program's errno values, and the
// owner-only access list that stands for mode 0600/0700. Included only by
// core's *_windows.cc files (windows.h defines names that break ordinary
// code).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace tovrel::core::windows {

// UTF-8 text as UTF-16 for a W call, and back.
std::wstring toWide(std::string_view text);
std::string toUtf8(std::wstring_view text);

// The errno value that stands for a Windows error (ENOENT for a missing
// file or folder, EACCES, EEXIST, ...; EIO for the rest).
int errnoFor(DWORD error);
// Sets errno from GetLastError() and returns it.
int setErrnoFromLastError();

// A security descriptor that lets the current user alone in (full control,
// nothing inherited from the parent), for a file or, with `directory`, a
// folder whose new entries inherit it. Owns what it allocates.
class OwnerOnly {
 public:
  explicit OwnerOnly(bool directory);
  ~OwnerOnly();
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  // Null when it could not be made (the caller then fails with errno set).
  SECURITY_ATTRIBUTES* attributes() { return valid_ ? &attributes_ : nullptr; }
  bool valid() const { return valid_; }

 private:
  SECURITY_ATTRIBUTES attributes_{};
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  bool valid_ = false;
};

// Whether the access list of `path` lets this process's user in and no one
// else but the system account (the list OwnerOnly makes, or one Windows
// derives from such bits). False when it cannot be read.
bool isOwnerOnly(const std::wstring& path);

// Whether a mode gives the group and others nothing (0600, 0700): such a
// file or folder gets the owner-only access list.
constexpr bool isOwnerOnly(unsigned mode) { return (mode & 077) == 0; }

}  // namespace tovrel::core::windows
