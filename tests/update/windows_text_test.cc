// The Windows forms of the last update steps are texts and decisions; they are
// checked here on any system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/download.h"
#include "update/install.h"

namespace tovrel::update {
namespace {

// An argument is enclosed when it is empty or holds a blank, a tab or a quote; an empty one would
// otherwise vanish from the command line. In a\"b the backslash is doubled and the quote gets one
// of its own, making three before the quote. A backslash at the end of an enclosed text is doubled
// because the closing quote follows it.
TEST(QuoteWindowsArg, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"push", "push"},
      {"--site=prod", "--site=prod"},
      {"C:\\Users\\me", "C:\\Users\\me"},  // backslashes are not doubled
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "\"a\\\"b\""},  // a quote alone also encloses
      // Backslashes are doubled only before a quote, where Windows would
      // otherwise read them as escaping it.
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"C:\\a b\\c", "\"C:\\a b\\c\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteWindowsArg(c.in), c.want) << ::testing::PrintToString(c.in);
}

// Each argument is quoted by itself and then joined with one blank. The empty argument stays as a
// pair of quotes, so the restarted program receives the same five arguments.
TEST(WindowsArgumentText, SkipsTheProgramAndJoinsTheRest) {
  EXPECT_EQ(windowsArgumentText({}), "");
  EXPECT_EQ(windowsArgumentText({"C:\\tovrel.exe"}), "");
  EXPECT_EQ(windowsArgumentText({"tovrel", "--version"}), "--version");
  EXPECT_EQ(windowsArgumentText({"tovrel", "push", "--site", "my site", "", "a\"b"}),
            "push --site \"my site\" \"\" \"a\\\"b\"");
}

// The order of the lines matters. The code page is set to UTF-8 before any path is read, and the
// pause lets the running program end, since Windows does not overwrite a program in use. start
// takes its first quoted text as a window title, so an empty one precedes the path. The script
// deletes itself last.
TEST(WindowsUpdateScript, IsTheExactBatchText) {
  std::string script = windowsUpdateScript("C:\\Temp\\tovrel-update-123\\tovrel.exe", "C:\\Tools\\tovrel.exe",
                                           windowsArgumentText({"tovrel", "--version"}));
  EXPECT_EQ(script,
            "@echo off\n"
            "chcp 65001 >nul\n"
            "timeout /t 1 /nobreak >nul\n"
            "move /y \"C:\\Temp\\tovrel-update-123\\tovrel.exe\" \"C:\\Tools\\tovrel.exe\" >nul\n"
            "start \"\" \"C:\\Tools\\tovrel.exe\" --version\n"
            "del \"%~f0\"\n");
}

// The program to start comes from the target path and not from the first argument; that path holds
// a blank and needs its quotes in both lines.
TEST(WindowsUpdateScript, CarriesTheRunningCommandLine) {
  std::string script = windowsUpdateScript("C:\\T\\tovrel.exe", "C:\\My Tools\\tovrel.exe",
                                           windowsArgumentText({"tovrel.exe", "push", "--site", "blog one"}));
  EXPECT_EQ(script,
            "@echo off\n"
            "chcp 65001 >nul\n"
            "timeout /t 1 /nobreak >nul\n"
            "move /y \"C:\\T\\tovrel.exe\" \"C:\\My Tools\\tovrel.exe\" >nul\n"
            "start \"\" \"C:\\My Tools\\tovrel.exe\" push --site \"blog one\"\n"
            "del \"%~f0\"\n");
}

TEST(WindowsUpdateScript, WithoutArgumentsLeavesTheBlankBeforeTheEmptyText) {
  EXPECT_EQ(windowsUpdateScript("a", "b", ""),
            "@echo off\nchcp 65001 >nul\ntimeout /t 1 /nobreak >nul\nmove /y \"a\" \"b\" >nul\nstart \"\" \"b\" \ndel "
            "\"%~f0\"\n");
}

// Whole folder names are compared: Tovrel must sit directly below Program Files, with something
// inside it. Resolving ".." can also take a path out, as "C:\Program Files\Tovrel\..\tovrel.exe"
// becomes "C:\Program Files\tovrel.exe".
TEST(IsMSIInstallPath, ProgramFilesTovrelInAnyCaseOnAnyDrive) {
  struct Case {
    std::string path;
    bool want;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Tovrel\\tovrel.exe", true},
      {"D:\\PROGRAM FILES\\TOVREL\\tovrel.exe", true},
      {"c:\\program files (x86)\\tovrel\\tovrel.exe", true},
      {"C:/Program Files/Tovrel/tovrel.exe", true},                // separators made uniform
      {"C:\\Program Files\\Other\\..\\Tovrel\\tovrel.exe", true},  // ".." resolved
      {"C:\\Program Files\\.\\Tovrel\\.\\tovrel.exe", true},
      {"C:\\Program Files\\\\Tovrel\\tovrel.exe", true},
      {"E:\\Apps\\Program Files\\Tovrel\\bin\\tovrel.exe", true},  // anywhere in the path
      {"C:\\Users\\me\\bin\\tovrel.exe", false},
      {"C:\\Users\\me\\AppData\\Local\\Tovrel\\tovrel.exe", false},
      {"C:\\Program Files\\Tovrel", false},  // the folder itself, nothing in it
      {"C:\\Program Files\\Tovrel CLI\\tovrel.exe", false},
      {"C:\\Program Files\\Tovrel\\..\\tovrel.exe", false},
      {"C:\\ProgramFiles\\Tovrel\\tovrel.exe", false},
      {"tovrel.exe", false},
  };
  // These cases run on POSIX systems too, where a backslash is an ordinary character to
  // std::filesystem, so the function has to split the path as text.
  for (const Case& c : cases) EXPECT_EQ(isMSIInstallPath(c.path), c.want) << c.path;
}

// Inside single quotes PowerShell expands nothing, and a quote is written as two. RunAs asks for
// administrator rights, and Wait holds the command until the installer ends.
TEST(MSIInstallerCommand, DoublesSingleQuotes) {
  EXPECT_EQ(msiInstallerCommand("C:\\Temp\\tovrel-msi-update-1\\tovrel_windows_amd64.msi"),
            "$msi='C:\\Temp\\tovrel-msi-update-1\\tovrel_windows_amd64.msi'; Start-Process msiexec.exe -Verb RunAs "
            "-Wait -ArgumentList @('/i', $msi, '/passive', '/norestart')");
  EXPECT_EQ(msiInstallerCommand("C:\\Users\\O'Brien\\x.msi"),
            "$msi='C:\\Users\\O''Brien\\x.msi'; Start-Process msiexec.exe -Verb RunAs -Wait -ArgumentList @('/i', "
            "$msi, '/passive', '/norestart')");
}

// The version does not appear in the names. Any system other than "windows" gets a tar.gz, and any
// processor other than "arm64" gets the amd64 installer, as "386" shows.
TEST(ReleaseAssetNames, FollowSystemAndProcessor) {
  EXPECT_EQ(archiveFilename("v0.4.5", "windows", "amd64"), "tovrel_windows_amd64.zip");
  EXPECT_EQ(archiveFilename("v0.4.5", "windows", "arm64"), "tovrel_windows_arm64.zip");
  EXPECT_EQ(archiveFilename("v0.4.5", "linux", "amd64"), "tovrel_linux_amd64.tar.gz");
  EXPECT_EQ(archiveFilename("v0.4.5", "darwin", "arm64"), "tovrel_darwin_arm64.tar.gz");
  EXPECT_EQ(archiveFilename("v0.4.5", "Windows", "amd64"), "tovrel_Windows_amd64.tar.gz");  // exact name only
  EXPECT_EQ(msiFilename("arm64"), "tovrel_windows_arm64.msi");
  EXPECT_EQ(msiFilename("amd64"), "tovrel_windows_amd64.msi");
  EXPECT_EQ(msiFilename("386"), "tovrel_windows_amd64.msi");
}

// MSVC does not define __x86_64__, so a build with it takes the skipping branch.
TEST(ReleaseAssetNames, ThisBuildsArchive) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(archiveFilename("v1.0.0", buildSystemName(), buildProcessorName()), "tovrel_linux_amd64.tar.gz");
#elif defined(_WIN32) && defined(__x86_64__)
  EXPECT_EQ(archiveFilename("v1.0.0", buildSystemName(), buildProcessorName()), "tovrel_windows_amd64.zip");
#else
  GTEST_SKIP() << "the expected name is written down for linux/amd64 and windows/amd64 builds only";
#endif
}

TEST(RestartArguments, ReplaceTheFirstEntryByTheProgramPath) {
  using V = std::vector<std::string>;
  EXPECT_EQ(restartArguments("/opt/tovrel", {}), V{"/opt/tovrel"});
  // The parentheses keep the macro from splitting the braced list at its comma; the single entry
  // above needs none.
  EXPECT_EQ(restartArguments("/opt/tovrel", {"tovrel", "--version"}), (V{"/opt/tovrel", "--version"}));
  EXPECT_EQ(restartArguments("/opt/tovrel", {"./t", "push", "--site", "a b"}),
            (V{"/opt/tovrel", "push", "--site", "a b"}));
}

// The first path lies in the installer's folder, so there the build's system alone decides.
TEST(InstallerRoute, OnlyWindowsBuildsTakeIt) {
  EXPECT_EQ(takesInstallerRoute("C:\\Program Files\\Tovrel\\tovrel.exe"), core::kIsWindows);
  EXPECT_FALSE(takesInstallerRoute("/usr/local/bin/tovrel"));
}

}  // namespace
}  // namespace tovrel::update
