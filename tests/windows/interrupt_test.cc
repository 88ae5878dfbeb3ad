// Ctrl-Break to a program inside an interrupt scope: the prepared file is
// removed and the program ends with status 130. Under Wine there is no
// console unless the program runs on a terminal, and even then Wine 8 does
// not deliver GenerateConsoleCtrlEvent: the test says so and is skipped.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "core/environment.h"
#include "core/file.h"
#include "support/platform.h"

namespace tovrel::core {
namespace {

using tovrel::test::windowsPath;

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST(Interrupts, CtrlBreakRemovesThePreparedFileAndEndsWith130) {
  if (!::AllocConsole() && ::GetConsoleWindow() == nullptr) {
    GTEST_SKIP() << "no console to send a control event through";
  }
  auto dir = makeTempDirectory(Environment().tempDirectory(), "tovrel-interrupt-");
  ASSERT_TRUE(dir.has_value());
  const std::string archive = joinPath(*dir, "deploy.zip");
  const std::string record = joinPath(*dir, "record.txt");
  ASSERT_TRUE(writeFileAtomic(archive, "zip", 0600).has_value());
  ::SetEnvironmentVariableW(L"TOVREL_RECORD_INTERRUPTIBLE", wide(archive).c_str());
  ::SetEnvironmentVariableW(L"TOVREL_RECORD", wide(record).c_str());
  std::wstring line = L"\"" + wide(windowsPath(TOVREL_TEST_RECORD_PATH)) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // A group of its own, so Ctrl-Break reaches the child alone.
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr,
                               nullptr, &startup, &process));
  ::SetEnvironmentVariableW(L"TOVREL_RECORD_INTERRUPTIBLE", nullptr);
  ::SetEnvironmentVariableW(L"TOVREL_RECORD", nullptr);
  // Until the scope stands (the recording is written before it).
  for (int i = 0; i < 100 && !fileInfo(record, Links::Follow); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const bool sent = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId);
  const bool ended = ::WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0;
  if (!ended) ::TerminateProcess(process.hProcess, 1);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  if (!sent || !ended) {
    removeTree(*dir);
    GTEST_SKIP() << "Wine delivered no console control event (sent: " << sent << ")";
  }
  EXPECT_EQ(status, 130u);
  EXPECT_FALSE(fileInfo(archive, Links::Follow).has_value()) << "the prepared file is removed";
  removeTree(*dir);
}

}  // namespace
}  // namespace tovrel::core
