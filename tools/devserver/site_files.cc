/*
 * Puts a newly unpacked tree in place of a site's live directory and counts what changed.
 * applyTree first settles the complete next tree: the unpacked one itself or, when merging, a copy
 * of the live files with the unpacked ones laid over it. It then compares that tree with the live
 * one and swaps it in by renaming, so the live directory stays untouched until the swap. Renaming
 * requires both trees to be on the same file system.
 */
#include "devserver/site_files.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace tovrel::devserver {

namespace fs = std::filesystem;

namespace {

// Paths are relative to `root`, so the sets of two trees can be compared. A missing root gives an
// empty set, which makes a first deployment count as all added. is_regular_file follows links,
// hence the extra symlink test.
std::set<std::string> regularFiles(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) out.insert(fs::relative(it->path(), root).generic_string());
  }
  return out;
}

bool sameContents(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec)) return false;
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> bx(64 * 1024), by(64 * 1024);
  // A file of 100,000 bytes takes reads of 65,536 and 34,464 bytes; the third read gets 0 and
  // proves equality. Only gcount() bytes are compared, since the rest of the buffer is stale.
  for (;;) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount()) return false;
    if (x.gcount() == 0) return true;
    if (std::memcmp(bx.data(), by.data(), static_cast<std::size_t>(x.gcount())) != 0) return false;
  }
}

ChangeCounts diff(const fs::path& before, const fs::path& after) {
  ChangeCounts counts;
  auto old = regularFiles(before);
  auto now = regularFiles(after);
  // With a and b before, and a changed b and a new c after, this gives one updated and one added;
  // the second loop counts a as removed.
  for (const auto& f : now) {
    if (!old.contains(f)) {
      ++counts.added;
    } else if (sameContents(before / f, after / f)) {
      ++counts.unchanged;
    } else {
      ++counts.updated;
    }
  }
  for (const auto& f : old) {
    if (!now.contains(f)) ++counts.removed;
  }
  return counts;
}

// Makes every ancestor of `relative` below `root` a directory, removing files
// that stand in the way (an upload may turn a file into a directory).
void clearWayFor(const fs::path& root, const fs::path& relative, std::error_code& ec) {
  fs::path at = root;
  for (const auto& part : relative.parent_path()) {
    at /= part;
    // Does not follow links, so a symlink to a directory is removed too and later writes stay
    // below `root`. A missing path may set `ec`, which is no failure here.
    auto st = fs::symlink_status(at, ec);
    ec.clear();
    if (fs::exists(st) && !fs::is_directory(st)) fs::remove(at, ec);
    if (ec) return;
  }
  fs::create_directories((root / relative).parent_path(), ec);
}

Status overlay(const fs::path& from, const fs::path& onto) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(fs::relative(it->path(), from));
  }
  if (ec) return fail(ec.message());
  for (const auto& rel : entries) {
    fs::path source = from / rel, target = onto / rel;
    clearWayFor(onto, rel, ec);
    if (ec) return fail(rel.generic_string() + ": " + ec.message());
    auto targetStatus = fs::symlink_status(target, ec);
    ec.clear();
    // An existing target directory is kept, so files that only it holds survive the merge.
    if (fs::is_directory(source)) {
      if (fs::exists(targetStatus) && !fs::is_directory(targetStatus)) fs::remove(target, ec);
      if (!ec) fs::create_directories(target, ec);
    } else {
      // copy_file would write through a symlink into the file it points to, so the link itself is
      // removed first.
      if (fs::is_directory(targetStatus) || fs::is_symlink(targetStatus)) fs::remove_all(target, ec);
      if (!ec) fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) return fail(rel.generic_string() + ": " + ec.message());
  }
  return {};
}

Status swapInto(const fs::path& next, const fs::path& live) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(live, ec))) {
    fs::create_directories(live.parent_path(), ec);
    if (::rename(next.c_str(), live.c_str()) != 0) return fail(std::strerror(errno));
    return {};
  }
  if (::renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, live.c_str(), RENAME_EXCHANGE) == 0) {
    // After the exchange `next` names the old tree, so this deletes the replaced files. A failed
    // clean-up is ignored because the new tree is already live.
    fs::remove_all(next, ec);
    return {};
  }
  // File systems without atomic exchange: two renames, with a short window
  // in which the site directory is missing.
  fs::path old = next;
  old += ".old";
  if (::rename(live.c_str(), old.c_str()) != 0) return fail(std::strerror(errno));
  if (::rename(next.c_str(), live.c_str()) != 0) {
    // Saved because the rename that puts the old tree back can overwrite errno.
    int saved = errno;
    ::rename(old.c_str(), live.c_str());
    return fail(std::strerror(saved));
  }
  fs::remove_all(old, ec);
  return {};
}

}  // namespace

Result<ChangeCounts> applyTree(const fs::path& live, const fs::path& unpacked, const fs::path& work, ApplyMode mode) {
  std::error_code ec;
  fs::path next = unpacked;
  if (mode == ApplyMode::merge) {
    next = work / "merged";
    // Clears what an earlier attempt may have left, which would otherwise mix into the merged
    // tree.
    fs::remove_all(next, ec);
    if (fs::is_directory(live, ec)) {
      fs::copy(live, next, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    } else {
      fs::create_directories(next, ec);
    }
    if (ec) return fail("could not copy the current files: " + ec.message());
    auto laid = overlay(unpacked, next);
    if (!laid) return fail("could not merge " + laid.error());
  }
  // Must come before the swap, while `live` still holds the old files.
  ChangeCounts counts = diff(live, next);
  auto swapped = swapInto(next, live);
  if (!swapped) return fail("could not replace the site directory: " + swapped.error());
  return counts;
}

}  // namespace tovrel::devserver
