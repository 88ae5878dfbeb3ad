// The archive route's replacement script, run by Wine's cmd: the script
// moves the new program over the old one and starts it with the command
// line of the run that updated, which must arrive unchanged whatever it
// holds ("%", "&", "^", quotes, blanks, text beyond ASCII), also when the
// folder's own name holds such characters.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/environment.h"
#include "core/file.h"
#include "core/process.h"
#include "core/text.h"
#include "support/platform.h"
#include "update/install.h"

namespace tovrel::update {
namespace {

using tovrel::test::windowsPath;

// A path of the build (a Linux path) as Wine's drive Z: shows it.
std::string scratchDir(const std::string& name) {
  auto made = core::makeTempDirectory(core::Environment().tempDirectory(), "tovrel-script-");
  EXPECT_TRUE(made.has_value());
  std::string dir = core::joinPath(*made, name);
  EXPECT_TRUE(core::makeDirs(dir, 0755).has_value());
  return dir;
}

// Whether this process runs under Wine rather than Windows (Wine's ntdll
// exports its version).
bool runningUnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// What the recording stand-in was given, waiting for it (the script starts
// the program without waiting) up to ten seconds.
std::string waitForRecord(const std::string& record) {
  for (int i = 0; i < 200; ++i) {
    if (auto content = core::readFile(record); content && !content->empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the whole of it
      return *core::readFile(record);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

TEST(WindowsUpdateScript, MovesTheProgramAndRestartsItWithTheSameArguments) {
  struct Case {
    std::string folder;
    std::vector<std::string> args;
    bool beyondASCII = false;
  };
  const std::vector<Case> cases = {
      {"plain", {"push", "--site", "blog one"}},
      {"percent", {"--message", "100% done", "%PATH%", "%~f0"}},
      {"ampersand", {"--site", "a&echo X> f", "b|c", "<in>", "x^y"}},
      {"quotes", {"say \"hi\" & go", "trailing\\", "C:\\dir with space\\"}},
      {"unicode", {"grüße", "ünï & %x%"}, true},
      {"100% & co ^ (x)", {"--site", "blog"}},
  };
  const std::string recorder = windowsPath(TOVREL_TEST_RECORD_PATH);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    if (c.beyondASCII && runningUnderWine()) {
      // Windows' cmd reads each line of a script in the console's code page,
      // which the script's "chcp 65001" makes UTF-8; Wine's cmd keeps reading
      // in the OEM code page whatever chcp says. Not testable here.
      std::cout << "[ SKIPPED  ] " << c.folder << ": Wine's cmd ignores chcp 65001 when reading a script\n";
      continue;
    }
    const std::string dir = scratchDir(c.folder);
    const std::string record = core::joinPath(dir, "record.txt");
    const std::string program = core::joinPath(dir, "tovrel.exe");
    const std::string fresh = core::joinPath(dir, "new-tovrel.exe");
    ASSERT_TRUE(core::writeFileAtomic(program, "the old program", 0755).has_value());
    ASSERT_TRUE(core::writeFileAtomic(fresh, *core::readFile(recorder), 0755).has_value());
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string script = core::joinPath(dir, "update.bat");
    ASSERT_TRUE(core::writeFileAtomic(script, windowsUpdateScript(fresh, program, windowsArgumentText(argv)), 0644)
                    .has_value());

    test::setEnv("TOVREL_RECORD", record);
    core::ChildProcess cmd;
    cmd.program = "cmd";
    // As the update starts it: through start, which runs the script in a
    // console of its own.
    cmd.args = {"/C", "start", "", script};
    cmd.output = core::ChildOutput::Discard;
    ASSERT_TRUE(core::runChild(cmd).has_value());
    std::string want = "[tovrel.exe]\n";
    for (const std::string& a : c.args) want += a + "\n";
    EXPECT_EQ(waitForRecord(record), want);
    EXPECT_FALSE(core::fileInfo(fresh, core::Links::Follow).has_value()) << "the new program was moved";
    // The script's last line runs after the program has started.
    for (int i = 0; i < 100 && core::fileInfo(script, core::Links::Follow); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (c.folder.find('%') != std::string::npos && runningUnderWine()) {
      // Wine's cmd leaves a script whose folder's name holds "%" in place
      // at `del "%~f0"`; whether Windows' cmd does was not measured.
      std::cout << "[ SKIPPED  ] " << c.folder << ": self-removal, Wine's %~f0 in a folder named with %\n";
    } else {
      EXPECT_FALSE(core::fileInfo(script, core::Links::Follow).has_value()) << "the script removes itself";
    }
    EXPECT_FALSE(core::fileInfo(core::joinPath(dir, "f"), core::Links::Follow).has_value())
        << "nothing in an argument was run as a command";
    test::unsetEnv("TOVREL_RECORD");
    core::removeTree(core::parentDir(dir));
  }
}

TEST(WindowsUpdateScript, BatchTextDoublesPercentAndEscapesOutsideQuotes) {
  EXPECT_EQ(batchText("100%", true), "100%%");
  EXPECT_EQ(batchText("a&b", false), "a^&b");
  EXPECT_EQ(batchText("\"a&b\" c&d", false), "\"a&b\" c^&d");
  EXPECT_EQ(batchText("C:\\A & B", true), "C:\\A & B");
  EXPECT_EQ(batchText("x^y|z<w>v", false), "x^^y^|z^<w^>v");
}

}  // namespace
}  // namespace tovrel::update
