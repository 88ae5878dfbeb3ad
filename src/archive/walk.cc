#include "archive/walk.h"

#include "core/file.h"

namespace tovrel::archive {
namespace {

class Walker {
 public:
  Walker(const std::string& root, OnWalkError onError) : root_(root), onError_(onError) {}

  // Walks the directory at `rel` (relative to the root). Returns false when
  // the walk must end.
  bool walkDir(const std::string& rel) {
    // An empty root is the current directory.
    std::string full = rel.empty() ? (root_.empty() ? std::string(".") : root_) : core::joinPath(root_, rel);
    // Read whole, so no handle stays open while the walk descends (deep
    // trees would otherwise pile up descriptors).
    auto entries = core::listDirectory(full);
    if (!entries) return handle(entries.error());
    for (const core::DirectoryEntry& entry : *entries) {
      // Names relative to the root are archive names: "/" between
      // elements on every system.
      std::string childRel = rel.empty() ? entry.name : rel + "/" + entry.name;
      if (entry.kind == core::FileKind::Directory) {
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
