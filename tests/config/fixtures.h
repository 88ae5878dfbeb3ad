#pragma once

// The fixtures the config test files share.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "config/config.h"
#include "config/project.h"
#include "core/environment.h"
#include "scratch.h"

namespace tovrel::config::testing {

// The variable that names the home directory: HOME, on Windows USERPROFILE.
inline const std::string kHomeVariable = core::kIsWindows ? "USERPROFILE" : "HOME";

// Every test gets a home directory of its own with nothing in it, named by
// an environment of the test's own (the process's is left alone).
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setUmask(022);
    home_ = scratch_ / "home";
    makeDirs(home_);
    vars_[kHomeVariable] = home_;
  }

  std::string home(const std::string& rel) const { return native(home_ + "/" + rel); }

  ScratchDir scratch_;
  std::string home_;
  std::map<std::string, std::string> vars_;
  const core::Environment env_{[this](const std::string& name) -> std::optional<std::string> {
    auto found = vars_.find(name);
    return found == vars_.end() ? std::nullopt : std::optional<std::string>(found->second);
  }};
};

inline const Credentials kAlice{"tok-1", "alice@example.com", "Alice", "", "", ""};

// Every test has an empty project directory of its own, named explicitly
// (the process stays where it is).
class ProjectFileTest : public ::testing::Test {
 protected:
  void SetUp() override { setUmask(022); }

  ScratchDir scratch_;
  std::string dir_ = scratch_.path();
};

inline SiteConfig site(std::string id, std::string domain, std::string branch = "", std::string label = "") {
  SiteConfig s;
  s.ID = std::move(id);
  s.Domain = std::move(domain);
  s.DeployBranch = std::move(branch);
  s.Label = std::move(label);
  return s;
}

inline const ProjectConfig kLink{"", "main", {{"main", site("s1", "a.example", "main")}}};

}  // namespace tovrel::config::testing
