#pragma once

// Scratch directories, real git repositories and real zip readers for the
// archive tests. Paths are UTF-8 text, as the program takes them, and files
// are made through the program's own core, so names beyond ASCII reach the
// disk unchanged on Windows too.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file.h"
#include "core/platform.h"
#include "core/text.h"
#include "support/git_repo.h"
#include "support/platform.h"
#include "support/scratch.h"

namespace tovrel::archive::testing {

// A std::filesystem path as UTF-8 text (std::filesystem's narrow form is the
// C locale's on Windows, which garbles names beyond ASCII).
inline std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A temporary directory removed with everything in it; its paths are joined
// as the program joins them ("\\" between on Windows).
class ScratchDir {
 public:
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return core::joinPath(path_, name); }

 private:
  tovrel::testing::ScratchDir dir_;
  std::string path_ = utf8(dir_.path());
};

inline void writeFile(const std::string& path, const std::string& content) {
  if (!core::makeDirs(core::parentDir(path), 0755)) ADD_FAILURE() << "cannot make the folder of " << path;
  core::FileDescriptor out = core::createFile(path, core::Create::Truncate, 0644);
  if (!out.valid() || !core::writeAll(out.get(), content) || !out.close()) ADD_FAILURE() << "cannot write " << path;
}

inline std::string readFile(const std::string& path) {
  auto content = core::readFile(path);
  if (!content) ADD_FAILURE() << content.error().text();
  return content.value_or("");
}

// Runs git in `dir` (the set-up of a repository); a failure fails the test.
inline std::string git(const std::string& dir, const std::vector<std::string>& args) {
  return tovrel::testing::GitRepo(dir).git(args);
}

inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct CommandResult {
  int status = -1;     // exit status
  std::string output;  // standard output and standard error together
};

// The zip readers besides the two linked in (Info-ZIP's unzip, bsdtar,
// Python's zipfile) and the shell are Linux programs, which a Windows test
// program cannot start under Wine: checks with them say so there.
inline constexpr const char* kNoLinuxTools =
    "unzip, bsdtar, python3 and sh are Linux programs, which cannot be children of a Windows program under Wine";

// Whether the Linux programs can check an archive here. On Windows the test
// says which checks it leaves out and why; the readers linked into the test
// program (minizip, libarchive) have read the archive there all the same.
inline bool linuxToolsRun(std::string_view what) {
  if (!core::kIsWindows) return true;
  std::cout << "not checked with " << what << ": " << kNoLinuxTools << "\n";
  return false;
}

// Runs a shell command line in `dir` (the external readers).
inline CommandResult runCommand(const std::string& dir, const std::string& command) {
  tovrel::testing::RunResult run =
      tovrel::testing::runProgram({"sh", "-c", "cd " + shellQuote(dir) + " && (" + command + ") 2>&1"});
  return {run.exitCode, run.out + run.err};
}

// Like runCommand, but a failure fails the test.
inline std::string sh(const std::string& dir, const std::string& command) {
  CommandResult r = runCommand(dir, command);
  if (r.status != 0) ADD_FAILURE() << "command failed (" << r.status << "): " << command << "\n" << r.output;
  return r.output;
}

// Keeps the user's and the system's git configuration out of the tests, so
// no global ignore file or template changes what git lists.
class GitEnvironment {
 public:
  GitEnvironment() {
    tovrel::test::setEnv("GIT_CONFIG_NOSYSTEM", "1");
    tovrel::test::setEnv("HOME", home_.path());
    tovrel::test::unsetEnv("XDG_CONFIG_HOME");
    tovrel::test::unsetEnv("GIT_DIR");
    tovrel::test::unsetEnv("GIT_WORK_TREE");
  }

 private:
  ScratchDir home_;
};

// One entry of a zip archive, as minizip's reader sees it.
struct ZipEntry {
  std::string name;
  std::string content;
  int method = -1;
  std::uint32_t dosDate = 0;
  std::uint32_t externalAttributes = 0;
  std::uint32_t internalAttributes = 0;
  std::uint32_t extraLength = 0;
  std::uint32_t commentLength = 0;
  std::uint32_t crc = 0;
  std::uint32_t flag = 0;  // general-purpose flags of the central header
};

// Reads every entry with its content through minizip, which checks each
// entry's CRC and size. Fails with a description on any reader error.
inline std::optional<std::vector<ZipEntry>> readZip(const std::string& path, std::string* problem = nullptr) {
  auto fail = [&](const std::string& what) -> std::optional<std::vector<ZipEntry>> {
    if (problem != nullptr) *problem = what;
    return std::nullopt;
  };
  unzFile zip = unzOpen64(path.c_str());
  if (zip == nullptr) {
    // minizip's reader cannot open an archive without entries (it takes an
    // end record at offset 0 for none found); accept exactly that one.
    const std::string bytes = core::readFile(path).value_or("");
    if (bytes == std::string("PK\x05\x06", 4) + std::string(18, '\0')) return std::vector<ZipEntry>{};
    return fail("unzOpen64 failed");
  }
  std::vector<ZipEntry> entries;
  int rc = unzGoToFirstFile(zip);
  while (rc == UNZ_OK) {
    unz_file_info64 info;
    char name[4096];
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      unzClose(zip);
      return fail("unzGetCurrentFileInfo64 failed");
    }
    ZipEntry entry;
    entry.name = name;
    entry.method = static_cast<int>(info.compression_method);
    entry.dosDate = static_cast<std::uint32_t>(info.dosDate);
    entry.externalAttributes = static_cast<std::uint32_t>(info.external_fa);
    entry.internalAttributes = static_cast<std::uint32_t>(info.internal_fa);
    entry.extraLength = static_cast<std::uint32_t>(info.size_file_extra);
    entry.commentLength = static_cast<std::uint32_t>(info.size_file_comment);
    entry.crc = static_cast<std::uint32_t>(info.crc);
    entry.flag = static_cast<std::uint32_t>(info.flag);
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
      unzClose(zip);
      return fail("unzOpenCurrentFile failed for " + entry.name);
    }
    char buffer[65536];
    int n;
    while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
      entry.content.append(buffer, static_cast<std::size_t>(n));
    int closed = unzCloseCurrentFile(zip);
    if (n < 0 || closed != UNZ_OK) {
      unzClose(zip);
      return fail("reading " + entry.name + " failed (" + std::to_string(n) + ", " + std::to_string(closed) + ")");
    }
    entries.push_back(std::move(entry));
    rc = unzGoToNextFile(zip);
  }
  unzClose(zip);
  if (rc != UNZ_END_OF_LIST_OF_FILE) return fail("walking the entries failed");
  return entries;
}

// UTF-16 (Windows) or UTF-32 text as UTF-8.
inline std::string wideToUtf8(const wchar_t* text) {
  std::string out;
  for (const wchar_t* p = text; *p != 0; ++p) {
    std::uint32_t c = static_cast<std::uint32_t>(*p);
    if constexpr (sizeof(wchar_t) == 2) {
      if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(*++p) - 0xDC00);
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// An entry's name as UTF-8 whatever the locale: in the "C" locale libarchive
// gives a name beyond ASCII no narrow form, and on Windows none for a
// character beyond the first plane, though its wide form holds it.
inline std::string entryNameUtf8(struct archive_entry* entry) {
  if (const char* name = archive_entry_pathname_utf8(entry)) return name;
  if (const wchar_t* name = archive_entry_pathname_w(entry)) return wideToUtf8(name);
  const char* name = archive_entry_pathname(entry);
  return name != nullptr ? name : "";
}

// Names and contents through libarchive, a second independent reader.
inline std::optional<std::vector<std::pair<std::string, std::string>>> readZipWithLibarchive(const std::string& path) {
  // libarchive turns names flagged as UTF-8 into the locale's characters: in
  // the C locale a name beyond ASCII has none (as the local service, which
  // reads archives the same way, the reader uses UTF-8 then).
  const char* locale = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = locale != nullptr ? locale : "C";
  if (saved == "C" || saved == "POSIX") std::setlocale(LC_CTYPE, "C.UTF-8");
  struct RestoreLocale {
    std::string name;
    ~RestoreLocale() { std::setlocale(LC_CTYPE, name.c_str()); }
  } restore{saved};
  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, path.c_str(), 65536) != ARCHIVE_OK) {
    archive_read_free(a);
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  struct archive_entry* entry;
  int rc;
  // A warning still gives the entry: a name without the UTF-8 flag that the
  // locale cannot show is one.
  while ((rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
    std::string content;
    char buffer[65536];
    la_ssize_t n;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(n));
    if (n < 0) {
      archive_read_free(a);
      return std::nullopt;
    }
    entries.emplace_back(entryNameUtf8(entry), std::move(content));
  }
  archive_read_free(a);
  if (rc != ARCHIVE_EOF) return std::nullopt;
  return entries;
}

// Inflates a raw Deflate stream with zlib; none when it is not exactly one
// complete stream with nothing after it.
inline std::optional<std::string> inflateRaw(const unsigned char* data, std::size_t size) {
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  std::string out;
  char buffer[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

inline std::vector<std::string> namesOf(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// Every entry as this program writes them: Deflate, no date or time, no
// attributes, extra data or comment, and never a directory.
inline void expectPlainEntries(const std::vector<ZipEntry>& entries) {
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.dosDate, 0u);
    EXPECT_EQ(e.externalAttributes, 0u);
    EXPECT_EQ(e.internalAttributes, 0u);
    EXPECT_EQ(e.extraLength, 0u);
    EXPECT_EQ(e.commentLength, 0u);
    // Only the UTF-8 flag, and only for a name beyond ASCII.
    const bool ascii = std::all_of(e.name.begin(), e.name.end(), [](char c) { return (c & 0x80) == 0; });
    EXPECT_EQ(e.flag, !ascii && core::isValidUTF8(e.name) ? 0x800u : 0u);
    EXPECT_FALSE(e.name.empty());
    EXPECT_NE(e.name.back(), '/');
  }
}

inline bool exists(const std::string& path) { return core::fileInfo(path, core::Links::Refuse).has_value(); }

// Deterministic bytes: random ones, text, and runs of zeros.
class Bytes {
 public:
  explicit Bytes(std::uint64_t seed) : state_(seed) {}
  std::string random(std::size_t n) {
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(next() >> 56);
    return out;
  }
  // Like a git pack: random bytes with a short header repeating every few
  // hundred bytes, so a few percent is saved, all through short repeats.
  std::string packLike(std::size_t n) {
    std::string out;
    while (out.size() < n) out += "\x78\x9c-object-" + random(288);
    out.resize(n);
    return out;
  }
  std::string text(std::size_t n) {
    static const char* words[] = {"deploy ", "site ", "archive ", "push ", "branch ", "commit\n", "the ", "a "};
    std::string out;
    while (out.size() < n) out += words[next() % 8];
    out.resize(n);
    return out;
  }

 private:
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  std::uint64_t state_;
};

}  // namespace tovrel::archive::testing
