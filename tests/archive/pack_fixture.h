#pragma once

// A project and an archive path in scratch directories, packed and read back
// by minizip (which checks every entry), for the packing tests.

#include <algorithm>
#include <string>
#include <vector>

#include "archive/zip.h"
#include "archive_fixture.h"

namespace tovrel::archive::testing {

class ArchiveTest : public ::testing::Test {
 protected:
  GitEnvironment gitEnvironment_;
  ScratchDir project_;
  ScratchDir out_;
  std::string zipPath_ = out_ / "project.zip";

  // Packs the project and reads the archive back.
  std::vector<ZipEntry> pack(std::vector<int>* progress = nullptr) {
    auto status = CreateProjectZipWithProgress(project_.path(), zipPath_, [&](int p) {
      if (progress != nullptr) progress->push_back(p);
    });
    EXPECT_TRUE(status) << status.error().text();
    return readBack();
  }

  std::vector<ZipEntry> readBack() {
    std::string problem;
    auto entries = readZip(zipPath_, &problem);
    EXPECT_TRUE(entries) << problem;
    if (!entries) return {};
    expectPlainEntries(*entries);
    return *entries;
  }

  std::string contentOf(const std::vector<ZipEntry>& entries, const std::string& name) {
    for (const auto& e : entries) {
      if (e.name == name) return e.content;
    }
    ADD_FAILURE() << "no entry " << name;
    return {};
  }
};

// The paths a packing left out because they lead outside the project.
inline std::vector<std::string> skippedOutside(const PackReport& report) {
  std::vector<std::string> paths;
  for (const SkippedPath& s : report.skipped) {
    if (s.reason == SkipReason::LinkOutside) paths.push_back(s.path);
  }
  return paths;
}

inline bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace tovrel::archive::testing
