#pragma once

#include <string>

// UTF-8 and the UTF-16 of Windows calls, for the Windows halves of the test
// support (Windows builds only).
namespace tovrel::test {

std::wstring wide(const std::string& text);
std::string narrow(const std::wstring& text);

}  // namespace tovrel::test
