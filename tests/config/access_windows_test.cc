// The Windows forms of the config tests' helpers (who may open a file, seen
// through its access list), and the cases only Windows shows: the home named
// by USERPROFILE however it is spelled, and names beyond ASCII on their way to
// the file system as UTF-16.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/config.h"
#include "fixtures.h"
#include "scratch.h"
#include "support/windows_text.h"

namespace tovrel::config {

namespace testing {

namespace {

using tovrel::test::wide;

std::string sidText(PSID sid) {
  LPSTR text = nullptr;
  if (!::ConvertSidToStringSidA(sid, &text)) return "?";
  std::string out = text;
  ::LocalFree(text);
  return out;
}

std::string currentUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return "?";
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool got = ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  return got ? sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid) : "?";
}

bool runningUnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

void setUmask(unsigned) {}

std::string accessOf(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = ::GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, &dacl, nullptr, &descriptor);
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "missing";
  if (error != ERROR_SUCCESS) return "unknown (error " + std::to_string(error) + ")";
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  std::vector<std::string> allowed;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (entry->Header.AceType == ACCESS_ALLOWED_ACE_TYPE) allowed.push_back(sidText(&entry->SidStart));
  }
  ::LocalFree(descriptor);
  const std::string user = currentUserSid();
  bool ownerOnly = false;
  if (runningUnderWine()) {
    // Derived from the Unix bits: the system account always, the user for the
    // owner's bits, everyone for the others'.
    ownerOnly = std::find(allowed.begin(), allowed.end(), user) != allowed.end() &&
                std::all_of(allowed.begin(), allowed.end(),
                            [&](const std::string& sid) { return sid == user || sid == "S-1-5-18"; });
  } else {
    ownerOnly = (control & SE_DACL_PROTECTED) != 0 && allowed == std::vector<std::string>{user};
  }
  return ownerOnly ? "owner only" : "shared";
}

}  // namespace testing

namespace {

using testing::ConfigTest;
using testing::hasMode;
using testing::kAlice;
using testing::listDir;
using testing::makeDirs;
using testing::readBytes;

// Windows programs are handed USERPROFILE in either spelling; the paths made
// from it use "\" throughout and keep its drive.
TEST_F(ConfigTest, TheHomeInEitherSpellingGivesWindowsPaths) {
  std::string forward = home_;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  ASSERT_TRUE(forward.size() > 2 && forward[1] == ':') << "a home on a drive: " << home_;
  for (const std::string& spelling : {forward, forward + "/", home_ + "\\"}) {
    SCOPED_TRACE(spelling);
    vars_["USERPROFILE"] = spelling;
    EXPECT_EQ(TovrelDir(env_).value(), home(".tovrel"));
    EXPECT_EQ(ProfilePath(env_, "work").value(), home(".tovrel\\profiles\\work.json"));
    EXPECT_EQ(GlobalConfigPath(env_).value(), home(".tovrel\\tovrel.json"));
  }
  vars_.erase("USERPROFILE");
  vars_["HOME"] = home_;
  auto dir = TovrelDir(env_);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text(), "%USERPROFILE% is not defined") << "HOME means nothing to Windows programs";
}

// A user name beyond ASCII gives a home beyond ASCII, and a profile may be
// named so too: both reach the file system as the same characters.
TEST_F(ConfigTest, NamesBeyondASCIIInTheHomeAndTheProfile) {
  const std::string zoe = "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC";  // "Zoë 日本"
  vars_["USERPROFILE"] = home(zoe);
  makeDirs(home(zoe));
  ASSERT_TRUE(SaveCredentials(env_, zoe, kAlice));
  EXPECT_EQ(listDir(home_), std::vector<std::string>{zoe});
  EXPECT_EQ(listDir(home(zoe + "\\.tovrel\\profiles")), std::vector<std::string>{zoe + ".json"});
  EXPECT_TRUE(hasMode(home(zoe + "\\.tovrel\\profiles\\" + zoe + ".json"), 0600));
  EXPECT_EQ(ListProfiles(env_).value(), std::vector<std::string>{zoe});
  auto loaded = LoadCredentials(env_, zoe);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->Token, "tok-1");
  EXPECT_EQ(readBytes(home(zoe + "\\.tovrel\\profiles\\" + zoe + ".json")).substr(0, 20), "{\n  \"token\": \"tok-1\"");
}

}  // namespace
}  // namespace tovrel::config
