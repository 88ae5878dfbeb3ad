#include "archive/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/file.h"

namespace tovrel::archive {
namespace {

struct DirEntry {
  std::string name;
  unsigned char type;  // d_type; DT_UNKNOWN when the file system does not say
};

// Reads a whole directory, so no handle stays open while the walk descends
// (deep trees would otherwise pile up descriptors).
core::Result<std::vector<DirEntry>> readDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return core::fail(core::systemError("open " + path, errno));
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      int err = errno;
      ::closedir(dir);
      if (err != 0) return core::fail(core::systemError("readdirent " + path, err));
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.push_back({entry->d_name, entry->d_type});
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

class Walker {
 public:
  Walker(const std::string& root, OnWalkError onError) : root_(root), onError_(onError) {}

  // Walks the directory at `rel` (relative to the root). Returns false when
  // the walk must end.
  bool walkDir(const std::string& rel) {
    // An empty root is the current directory.
    std::string full = rel.empty() ? (root_.empty() ? std::string(".") : root_) : core::joinPath(root_, rel);
    auto entries = readDir(full);
    if (!entries) return handle(entries.error());
    for (const DirEntry& entry : *entries) {
      std::string childRel = core::joinPath(rel, entry.name);
      bool isDir = entry.type == DT_DIR;
      if (entry.type == DT_UNKNOWN) {
        struct stat st;
        std::string childFull = core::joinPath(root_, childRel);
        if (::lstat(childFull.c_str(), &st) != 0) {
          if (!handle(core::systemError("lstat " + childFull, errno))) return false;
          continue;
        }
        isDir = S_ISDIR(st.st_mode);
      }
      if (isDir) {
        if (!walkDir(childRel)) return false;
      } else {
        listing_.files.push_back(std::move(childRel));
      }
    }
    return true;
  }

  DirListing take() { return std::move(listing_); }

 private:
  bool handle(const core::Error& error) {
    if (onError_ == OnWalkError::Skip) return true;
    listing_.error = error;
    return false;
  }

  const std::string& root_;
  OnWalkError onError_;
  DirListing listing_;
};

}  // namespace

DirListing walkFiles(const std::string& root, const std::string& sub, OnWalkError onError) {
  Walker walker(root, onError);
  walker.walkDir(sub);
  return walker.take();
}

}  // namespace tovrel::archive
