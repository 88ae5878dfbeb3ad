// The installer route with a stand-in powershell.exe (Wine's own does
// nothing and exits 0), and the owner-only access list that stands for mode
// 0600 where credentials are kept.
#include <gtest/gtest.h>
#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <iostream>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/file.h"
#include "core/windows_support.h"
#include "support/platform.h"
#include "update/install.h"

namespace tovrel::update {
namespace {

using tovrel::test::windowsPath;

// Puts the recording program first on PATH under the name powershell.exe, so runMSIInstaller
// starts it and its arguments can be read from record_. PATH and the TOVREL_ variables belong to
// the whole process, so TearDown puts them back for the tests that follow.
class MSIInstallerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = core::makeTempDirectory(core::Environment().tempDirectory(), "tovrel-msi-");
    ASSERT_TRUE(made.has_value());
    dir_ = *made;
    const std::string bin = core::joinPath(dir_, "bin");
    ASSERT_TRUE(core::makeDirs(bin, 0755).has_value());
    // The copy's file name matters: the recorder writes the base name it was started under as its
    // first line, which the test expects to be [powershell.exe].
    ASSERT_TRUE(core::writeFileAtomic(core::joinPath(bin, "powershell.exe"),
                                      *core::readFile(windowsPath(TOVREL_TEST_RECORD_PATH)), 0755)
                    .has_value());
    path_ = core::Environment().get("PATH");
    test::setEnv("PATH", bin + ";" + path_);
    record_ = core::joinPath(dir_, "record.txt");
    test::setEnv("TOVREL_RECORD", record_);
  }
  void TearDown() override {
    test::setEnv("PATH", path_);
    test::unsetEnv("TOVREL_RECORD");
    test::unsetEnv("TOVREL_RECORD_STATUS");
    core::removeTree(dir_);
  }
  std::string dir_, path_, record_;
};

TEST_F(MSIInstallerRun, PowerShellRunsMsiexecElevatedAndIsWaitedFor) {
  // The apostrophe is the point of this path. PowerShell ends a single-quoted string at a lone ',
  // so O'Brien has to reach it as O''Brien.
  const std::string msi = "C:\\Users\\O'Brien\\Temp\\tovrel-msi-update-1\\tovrel_windows_amd64.msi";
  ASSERT_TRUE(runMSIInstaller(msi).has_value());
  // The recorder writes one line per argument, so the five lines show that the whole script after
  // -Command arrives as a single argument.
  EXPECT_EQ(*core::readFile(record_),
            "[powershell.exe]\n-NoProfile\n-NonInteractive\n-Command\n"
            "$msi='C:\\Users\\O''Brien\\Temp\\tovrel-msi-update-1\\tovrel_windows_amd64.msi'; Start-Process "
            "msiexec.exe -Verb RunAs -Wait -ArgumentList @('/i', $msi, '/passive', '/norestart')\n");
}

TEST_F(MSIInstallerRun, AFailingInstallerIsReported) {
  // The recorder exits with this number, which has to travel through the child's exit status into
  // the error text.
  test::setEnv("TOVREL_RECORD_STATUS", "1603");
  auto ran = runMSIInstaller("C:\\x.msi");
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().text(), "msi update failed: exit status 1603");
}

TEST(InstallerRouteChoice, OnlyAProgramUnderProgramFilesTakesIt) {
  EXPECT_TRUE(takesInstallerRoute("C:\\Program Files\\Tovrel\\tovrel.exe"));
  EXPECT_FALSE(takesInstallerRoute("C:\\Users\\ann\\bin\\tovrel.exe"));
}

// The access list of `path`: whether it is protected from inheritance,
// and its entries' SIDs.
struct Access {
  // Stays false when the list cannot be read, so a failed query fails the expectations instead of
  // passing them.
  bool isProtected = false;
  std::vector<std::string> allowed;
};

Access accessOf(const std::string& path) {
  Access out;
  std::wstring wide(path.begin(), path.end());
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // On success dacl points into descriptor, so it is not freed by itself, and descriptor is
  // released only after the loop has read the entries.
  if (::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
    return out;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  out.isProtected = control & SE_DACL_PROTECTED;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // Checked before SidStart is used, because other entry types may lay out their fields
    // differently. In this type the SID lies inline, starting at SidStart, so that field's address
    // is the SID.
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    LPSTR sid = nullptr;
    if (::ConvertSidToStringSidA(&allowed->SidStart, &sid)) {
      out.allowed.push_back(sid);
      ::LocalFree(sid);
    }
  }
  ::LocalFree(descriptor);
  return out;
}

std::string currentUserSid() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  // Asked twice: the first call has no buffer and only reports the size needed, the second fills
  // the buffer.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  // The Sid in TOKEN_USER points into buffer, so buffer must live until the conversion is done.
  LPSTR sid = nullptr;
  ::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid);
  std::string out = sid;
  ::LocalFree(sid);
  return out;
}

// The list of a security descriptor: whether it is protected from
// inheritance, and its entries' SIDs.
Access accessIn(PSECURITY_DESCRIPTOR descriptor) {
  Access out;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  // Points into the caller's descriptor, so unlike accessOf nothing but the SID strings is freed
  // here.
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  out.isProtected = control & SE_DACL_PROTECTED;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    LPSTR sid = nullptr;
    if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && ::ConvertSidToStringSidA(&allowed->SidStart, &sid)) {
      out.allowed.push_back(sid);
      ::LocalFree(sid);
    }
  }
  return out;
}

bool runningUnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(OwnerOnlyAccess, Mode0600IsAProtectedListForTheUserAlone) {
  // What every file or folder made with a mode like 0600/0700 is created
  // with.
  for (bool directory : {false, true}) {
    core::windows::OwnerOnly ownerOnly(directory);
    ASSERT_TRUE(ownerOnly.valid());
    Access made = accessIn(ownerOnly.attributes()->lpSecurityDescriptor);
    EXPECT_TRUE(made.isProtected);
    // Comparing with a one-element list checks two things: the user has an entry, and no other
    // account has one.
    EXPECT_EQ(made.allowed, std::vector<std::string>{currentUserSid()});
    EXPECT_FALSE(ownerOnly.attributes()->bInheritHandle);
  }

  auto dir = core::makeTempDirectory(core::Environment().tempDirectory(), "tovrel-acl-");
  ASSERT_TRUE(dir.has_value());
  const std::string secret = core::joinPath(*dir, "default.json");
  ASSERT_TRUE(core::writeFileAtomic(secret, "{}", 0600).has_value());
  const Access stored = accessOf(secret);
  // Only an unprotected list under Wine is excused. On Windows it is a failure, and a list that
  // Wine did keep is checked in full.
  if (runningUnderWine() && !stored.isProtected) {
    // Wine keeps a file's security only where the Unix file system stores
    // extended attributes for it, and otherwise shows a default list.
    std::cout << "[ SKIPPED  ] the stored list: Wine did not keep it on this file system\n";
  } else {
    EXPECT_TRUE(stored.isProtected);
    EXPECT_EQ(stored.allowed, std::vector<std::string>{currentUserSid()});
  }
  core::removeTree(*dir);
}

}  // namespace
}  // namespace tovrel::update
