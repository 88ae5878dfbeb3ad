// Files, directories and links on Windows. Names are UTF-8 in the program
// and UTF-16 at every call; files are opened binary and never inherited by
// child processes; the C runtime's descriptors stand for the handles, so the
// rest of the program keeps one descriptor type.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "core/file.h"
#include "core/system.h"
#include "core/windows_support.h"

namespace tovrel::core {

using windows::setErrnoFromLastError;
using windows::toUtf8;
using windows::toWide;

namespace {

// Sharing for delete as well as for reading and writing lets another handle rename or remove a
// file while this program has it open, much as POSIX systems allow. Without it such calls fail
// with a sharing violation.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A descriptor for `handle` (which it then owns); -1 with errno set.
int descriptorFor(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) {
    setErrnoFromLastError();
    return -1;
  }
  // From here on the descriptor owns the handle: `_close` closes both, so nobody may call
  // CloseHandle on it again. Only when no descriptor can be made does the handle have to be closed
  // here, or it would leak.
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    ::CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

// Symbolic links and mount points (junctions) are the reparse points treated as links. Others,
// such as the placeholders of cloud storage, carry the same attribute but must count as ordinary
// files and folders, so testing the attribute alone is not enough.
bool isLinkTag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

// The reparse tag of `path` itself, 0 when it has none.
DWORD reparseTag(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  ::FindClose(find);
  // `dwReserved0` holds the tag only when the reparse attribute is set; otherwise its content
  // means nothing. A path that cannot be found also gives 0, so callers see it as "not a link" and
  // meet the real error at their own next call.
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
}

FileInfo infoFromAttributes(DWORD attributes, std::uint64_t size) {
  FileInfo info;
  const bool directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
  info.kind = directory ? FileKind::Directory : FileKind::File;
  info.size = directory ? 0 : size;
  info.mode = directory ? 0755 : 0644;
  // Clears the write bits for user, group and others: 0644 becomes 0444 for a file, 0755 becomes
  // 0555 for a directory.
  if (attributes & FILE_ATTRIBUTE_READONLY) info.mode &= ~0222u;
  return info;
}

std::string randomSuffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (!randomBytes(bytes, sizeof bytes)) {
    const auto ticks = ::GetTickCount64() ^ ::GetCurrentProcessId();
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(ticks >> (8 * i));
  }
  std::string out;
  // `sizeof kLetters` counts the closing NUL, hence the minus one: 36 letters are in use. A byte
  // of 200 gives 200 % 36 = 20, the letter "u". Six bytes make six characters. The name may still
  // be taken, so callers create exclusively and try again on EEXIST.
  for (unsigned char b : bytes) out += kLetters[b % (sizeof kLetters - 1)];
  return out;
}

// Removes the read-only attribute that would stop DeleteFileW.
void makeWritable(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
}

// A path the system gives back ("\\?\C:\x", "\\?\UNC\server\share") in the
// form people write.
std::string withoutLongPrefix(std::wstring path) {
  // The UNC form has to be tested first, because it begins with the shorter prefix too.
  // "\\?\UNC\server\share" loses 8 characters and gets "\\" back, giving "\\server\share";
  // "\\?\C:\x" loses 4 and becomes "C:\x".
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    path = L"\\\\" + path.substr(8);
  } else if (path.starts_with(L"\\\\?\\")) {
    path = path.substr(4);
  }
  return toUtf8(path);
}

}  // namespace

void FileDescriptor::reset(int fd) noexcept {
  // Resetting to the descriptor already held must leave it open, or the owner would keep a number
  // that is closed.
  if (fd_ >= 0 && fd_ != fd) {
    int saved = errno;  // a dropped close error must not mask the caller's
    ::_close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

bool FileDescriptor::close() noexcept {
  // The owner is emptied before the close, so even after a failure the destructor does not close
  // the same number again, which may by then belong to another file.
  int fd = release();
  return fd < 0 || ::_close(fd) == 0;
}

FileDescriptor openForReading(const std::string& path) {
  // Backup semantics let a folder be opened too, so that reading one fails
  // as "is a directory" rather than as "access denied".
  HANDLE handle = ::CreateFileW(toWide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A failed open passes through descriptorFor as -1 with errno set, which makes the owner
  // returned an empty one.
  return FileDescriptor(descriptorFor(handle, _O_RDONLY));
}

FileDescriptor createFile(const std::string& path, Create how, unsigned mode, Links links) {
  const std::wstring wide = toWide(path);
  DWORD disposition = CREATE_ALWAYS;
  int flags = 0;
  switch (how) {
    case Create::Truncate:
      disposition = CREATE_ALWAYS;
      break;
    case Create::Exclusive:
      disposition = CREATE_NEW;
      break;
    case Create::Append:
      disposition = OPEN_ALWAYS;
      flags = _O_APPEND;
      break;
  }
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (links == Links::Refuse) {
    // The path itself is examined, not what it leads to, and the refusal comes before CreateFileW,
    // so a link that is found leaves its target neither emptied nor created.
    if (DWORD tag = reparseTag(wide); isLinkTag(tag)) {
      errno = ELOOP;
      return FileDescriptor();
    }
    attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  // Declared outside the `if` so that it still exists when CreateFileW uses the pointer taken from
  // it. A null `security` means the new file inherits its folder's access list. The list matters
  // only for a file this call creates; an existing one keeps its own.
  windows::OwnerOnly ownerOnly(false);
  SECURITY_ATTRIBUTES* security = nullptr;
  if (windows::isOwnerOnly(mode)) {
    security = ownerOnly.attributes();
    // Without the access list the file would be made with wider access than `mode` asks for, so
    // nothing is created at all.
    if (security == nullptr) return FileDescriptor();
  }
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, security, disposition, attributes, nullptr);
  return FileDescriptor(descriptorFor(handle, flags));
}

long writeSome(int fd, const void* data, std::size_t size) {
  // `_write` takes an unsigned count and returns an int, so larger requests are cut to what the
  // result can express. Of 3 GiB (3221225472 bytes) one call writes at most 2147483647; the caller
  // has to loop for the rest.
  const unsigned count = static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX));
  return ::_write(fd, data, count);
}

long readSome(int fd, void* buffer, std::size_t size) {
  const unsigned count = static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX));
  int n = ::_read(fd, buffer, count);
  if (n >= 0) return n;
  if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;  // a pipe's end
  // A folder (openForReading opens one) cannot be read: the C runtime calls
  // that "invalid argument", POSIX systems "is a directory".
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EISDIR;
  }
  // errno is what `_read` set unless the descriptor turned out to be a folder.
  return n;
}

bool writeAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    OVERLAPPED at{};
    // The position travels as two 32-bit halves: offset 0x100000010 becomes Offset 0x10 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    // WriteFile counts in 32 bits, so a large buffer goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three rounds. Buffer, remaining size and offset all advance by what was
    // really written, so a short write simply continues.
    const DWORD count = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::WriteFile(handle, bytes, count, &written, &at)) {
      setErrnoFromLastError();
      return false;
    }
    bytes += written;
    size -= written;
    offset += written;
  }
  return true;
}

unsigned modeToKeep(const std::string& path, unsigned mode) {
  // fileInfo reports 0644 for any writable file, which would lose the restriction. Here 0644 &
  // ~077 gives 0600, and createFile turns such a mode back into the owner-only list when the
  // replacement is made.
  return windows::isOwnerOnly(toWide(path)) ? mode & ~077u : mode;
}

std::optional<FileInfo> fileInfo(const std::string& path, Links links) {
  const std::wstring wide = toWide(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  // This call describes a link itself, not its target, so a path without the reparse attribute is
  // answered without opening anything.
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    setErrnoFromLastError();
    return std::nullopt;
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A reparse point that is not a link falls through to the open below even with Links::Refuse,
    // and is reported as the file or folder it stands for.
    if (links == Links::Refuse && isLinkTag(reparseTag(wide))) {
      FileInfo info;
      info.kind = FileKind::Link;
      info.mode = 0777;
      return info;
    }
    // Followed: what the link leads to.
    HANDLE handle =
        ::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      setErrnoFromLastError();
      return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION target;
    const bool got = ::GetFileInformationByHandle(handle, &target) != 0;
    // The error is taken before CloseHandle, which could replace the thread's last error.
    if (!got) setErrnoFromLastError();
    ::CloseHandle(handle);
    if (!got) return std::nullopt;
    return infoFromAttributes(target.dwFileAttributes,
                              (static_cast<std::uint64_t>(target.nFileSizeHigh) << 32) | target.nFileSizeLow);
  }
  return infoFromAttributes(data.dwFileAttributes,
                            (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

std::optional<FileInfo> fileInfo(int fd) {
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return std::nullopt;
  }
  // This counts as success: the default FileInfo says Other, with size 0 and mode 0. Size and
  // attributes can only be asked of a disk file.
  if (::GetFileType(handle) != FILE_TYPE_DISK) return FileInfo{};  // a pipe, the console, NUL
  BY_HANDLE_FILE_INFORMATION data;
  if (!::GetFileInformationByHandle(handle, &data)) {
    setErrnoFromLastError();
    return std::nullopt;
  }
  return infoFromAttributes(data.dwFileAttributes,
                            (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

Result<std::vector<DirectoryEntry>> listDirectory(const std::string& dir) {
  const std::wstring pattern = toWide(joinPath(dir, "*"));
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    // An empty folder still lists "." and ".."; a missing one fails here.
    return std::unexpected(pathError("open", dir, setErrnoFromLastError()));
  }
  std::vector<DirectoryEntry> entries;
  do {
    std::wstring_view name = data.cFileName;
    // removeTree recurses into what is listed here, so letting "." or ".." through would lead it
    // back into the same folder or out into the parent.
    if (name == L"." || name == L"..") continue;
    DirectoryEntry e;
    e.name = toUtf8(name);
    // Links are tested first because a link to a folder has the directory attribute as well and
    // would otherwise be reported as a Directory.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(data.dwReserved0)) {
      e.kind = FileKind::Link;
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      e.kind = FileKind::Directory;
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
      e.kind = FileKind::Other;
    } else {
      e.kind = FileKind::File;
    }
    entries.push_back(std::move(e));
  } while (::FindNextFileW(find, &data));
  // The loop ends both at the last entry and on an error, and only this code tells them apart. It
  // is read before FindClose can change it; on an error the partial list is discarded.
  const DWORD ended = ::GetLastError();
  ::FindClose(find);
  if (ended != ERROR_NO_MORE_FILES) return std::unexpected(pathError("read", dir, windows::errnoFor(ended)));
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

bool renameFile(const std::string& from, const std::string& to) {
  // Write-through makes the call wait until the move is on disk, which writeFileAtomic relies on
  // for a durable rename. Copying is not allowed for, so a move to another volume fails instead of
  // turning into a copy that is not atomic.
  if (::MoveFileExW(toWide(from).c_str(), toWide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  setErrnoFromLastError();
  return false;
}

bool linkFile(const std::string& existing, const std::string& link) {
  // CreateHardLinkW takes the new name first and the existing file second, the reverse of this
  // function's order.
  if (::CreateHardLinkW(toWide(link).c_str(), toWide(existing).c_str(), nullptr)) return true;
  setErrnoFromLastError();
  return false;
}

Result<std::string> readLink(const std::string& path) {
  // The link's final target, as the system resolves it (absolute): what
  // the link text says exactly would need the reparse data, and where it
  // leads is what a copy of the link has to keep.
  HANDLE handle =
      ::CreateFileW(toWide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(pathError("readlink", path, setErrnoFromLastError()));
  std::wstring target(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(handle, target.data(), static_cast<DWORD>(target.size()), 0);
  // On success the count excludes the closing NUL; when the buffer is too small it is the size
  // needed, NUL included. With 260 characters of room, a result of 300 means a second call with
  // 301.
  if (n >= target.size()) {
    target.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(handle, target.data(), static_cast<DWORD>(target.size()), 0);
  }
  const int err = n == 0 ? setErrnoFromLastError() : 0;
  ::CloseHandle(handle);
  if (n == 0) return std::unexpected(pathError("readlink", path, err));
  target.resize(n);
  return withoutLongPrefix(target);
}

Status makeSymlink(const std::string& target, const std::string& path) {
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  // Windows has separate links for files and for folders, and the kind is fixed when the link is
  // made. A target that cannot be examined gets a file link.
  if (auto info = fileInfo(target, Links::Follow); info && info->kind == FileKind::Directory) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  if (::CreateSymbolicLinkW(toWide(path).c_str(), toWide(target).c_str(), flags)) return {};
  return std::unexpected(pathError("symlink", path, setErrnoFromLastError()));
}

bool setPermissions(const std::string& path, unsigned mode) {
  if (!windows::isOwnerOnly(mode)) return true;
  const std::wstring wide = toWide(path);
  const auto info = fileInfo(path, Links::Follow);
  // The kind is looked up because the access list is built differently for a folder. If the lookup
  // fails the path is taken for a file, and SetFileSecurityW then reports what is wrong with it.
  windows::OwnerOnly ownerOnly(info && info->kind == FileKind::Directory);
  if (!ownerOnly.valid()) return false;
  // The protected flag keeps the parent folder's inheritable entries out of the new list; with
  // them, others could regain access.
  if (!::SetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          ownerOnly.attributes()->lpSecurityDescriptor)) {
    setErrnoFromLastError();
    return false;
  }
  return true;
}

bool mayWrite(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(toWide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    setErrnoFromLastError();
    return false;
  }
  // On a folder the read-only attribute does not stop entries from being created or removed, so it
  // counts only for files.
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_READONLY)) {
    errno = EACCES;
    return false;
  }
  return true;
}

Result<std::string> makeTempDirectory(const std::string& parent, const std::string& prefix) {
  windows::OwnerOnly ownerOnly(true);
  for (int attempt = 0;; ++attempt) {
    std::string path = joinPath(parent, prefix + randomSuffix());
    // CreateDirectoryW fails when the name exists, so checking and claiming the name are one step.
    // Only that collision is worth another random name, up to 101 tries in all; any other error
    // ends the loop at once.
    if (ownerOnly.valid() && ::CreateDirectoryW(toWide(path).c_str(), ownerOnly.attributes())) return path;
    const int err = ownerOnly.valid() ? setErrnoFromLastError() : errno;
    if (err != EEXIST || attempt >= 100)
      return std::unexpected(pathError("mkdir", joinPath(parent, prefix + "*"), err));
  }
}

Result<std::string> makeTempFile(const std::string& dir, const std::string& prefix) {
  for (int attempt = 0;; ++attempt) {
    std::string path = joinPath(dir, prefix + randomSuffix());
    // The descriptor is closed on return, but the empty file stays and keeps the name reserved for
    // the caller.
    FileDescriptor made = createFile(path, Create::Exclusive, 0600, Links::Refuse);
    if (made.valid()) return path;
    if (errno != EEXIST || attempt >= 100)
      return std::unexpected(pathError("open", joinPath(dir, prefix + "*"), errno));
  }
}

void removeTree(const std::string& path) {
  const std::wstring wide = toWide(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(reparseTag(wide));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !link) {
    // Contents go first, since RemoveDirectoryW removes only empty folders. Failures are not
    // reported: an entry that cannot be removed keeps its parent folders in place too, while its
    // siblings are still tried.
    if (auto entries = listDirectory(path)) {
      for (const DirectoryEntry& entry : *entries) removeTree(joinPath(path, entry.name));
    }
  }
  makeWritable(wide);
  // A link to a folder is removed as a folder, without its target's files.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    ::RemoveDirectoryW(wide.c_str());
  } else {
    ::DeleteFileW(wide.c_str());
  }
}

Result<std::string> currentDirectory() {
  // Asked with no buffer, the call returns the size with the closing NUL; the second call returns
  // the length without it. For "C:\x" that is 5, then 4. A second result not below `size` means
  // the directory changed to a longer one in between, and is treated as a failure.
  DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring dir(size, L'\0');
  DWORD n = ::GetCurrentDirectoryW(size, dir.data());
  if (n == 0 || n >= size) return std::unexpected(systemError("getwd", setErrnoFromLastError()));
  dir.resize(n);
  return toUtf8(dir);
}

Status removeFile(const std::string& path) {
  const std::wstring wide = toWide(path);
  if (::DeleteFileW(wide.c_str())) return {};
  // Kept before the attribute query can overwrite it. For a folder the error of RemoveDirectoryW
  // replaces it, since that one says why the folder stays, for example because it is not empty.
  // Unlike removeTree, this leaves the read-only attribute alone, so such a file is not removed.
  int err = setErrnoFromLastError();
  // An empty directory in a file's place goes too (and a link to one).
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (::RemoveDirectoryW(wide.c_str())) return {};
    err = setErrnoFromLastError();
  }
  return std::unexpected(pathError("remove", path, err));
}

bool makeDirectory(const std::string& dir, unsigned mode) {
  windows::OwnerOnly ownerOnly(true);
  SECURITY_ATTRIBUTES* security = nullptr;
  // For any other mode `security` stays null and the folder inherits its parent's access list.
  if (windows::isOwnerOnly(mode)) {
    security = ownerOnly.attributes();
    if (security == nullptr) return false;
  }
  if (::CreateDirectoryW(toWide(dir).c_str(), security)) return true;
  setErrnoFromLastError();
  return false;
}

// Windows has no creation mask; the folder's inherited access list decides.
unsigned currentUmask() { return 0; }

Status writeFileAtomic(const std::string& path, const std::string& bytes, unsigned mode) {
  // The temporary file is moved over `path` itself: a link at the place is
  // replaced, never written through.
  std::string dir = parentDir(path);
  // With the dot, ".tmp-" and six random characters the temporary name has at most 1 + 200 + 5 + 6
  // = 212 bytes, within the usual limit of 255 characters for one name.
  std::string base = baseName(path).substr(0, 200);
  FileDescriptor file;
  std::string temp;
  for (int attempt = 0; !file.valid(); ++attempt) {
    temp = joinPath(dir, "." + base + ".tmp-" + randomSuffix());
    // The mode is applied at creation, so an owner-only file is never open to others while its
    // content is being written. The same folder as the target keeps the later rename on one
    // volume.
    file = createFile(temp, Create::Exclusive, mode, Links::Refuse);
    if (!file.valid() && (errno != EEXIST || attempt >= 100)) return std::unexpected(pathError("open", path, errno));
  }
  // The error number arrives by value, before the cleanup can change errno. The file is closed
  // before it is deleted, so the name disappears at once instead of when the last handle goes.
  auto abandon = [&](std::string_view op, int err) {
    file.reset();
    ::DeleteFileW(toWide(temp).c_str());
    return std::unexpected(pathError(op, path, err));
  };
  if (!writeAll(file.get(), bytes)) return abandon("write", errno);
  // The content must be on disk before the rename; otherwise a crash could leave the target's name
  // on a file whose data never arrived.
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(file.get())))) {
    return abandon("sync", setErrnoFromLastError());
  }
  // Closed explicitly, not by the destructor, because reset() would drop an error that has to stop
  // the rename.
  if (!file.close()) return abandon("close", errno);
  if (!renameFile(temp, path)) return abandon("rename", errno);
  return {};
}

std::string resolvedPath(const std::string& path) {
  HANDLE handle =
      ::CreateFileW(toWide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  std::wstring resolved(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
  // Same two-step sizing as in readLink. A path that does not exist has already failed at the
  // open, so an empty result covers both a missing path and one that cannot be resolved.
  if (n >= resolved.size()) {
    resolved.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
  }
  ::CloseHandle(handle);
  if (n == 0) return {};
  resolved.resize(n);
  return withoutLongPrefix(resolved);
}

}  // namespace tovrel::core
