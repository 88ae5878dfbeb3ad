#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "core/error.h"

// What the program asks of the system it runs on, apart from files,
// processes and the console: its own command line and program file, local
// time, randomness.
namespace tovrel::core {

// The program's command line as UTF-8 text, the program's name first. On
// Windows it is read from the system in UTF-16 (the narrow argv is in the
// ANSI code page); elsewhere it is argv as it stands.
std::vector<std::string> processArguments(int argc, char** argv);

// Switches the process's standard streams to the forms the program expects:
// binary (no "\r" added to a line's end on Windows), SIGPIPE ignored on
// POSIX systems so a reader that went away shows as a failed write.
void prepareProcess();

// The running program's own file, with every link resolved. Cached after the
// first call.
Result<std::string> executablePath();

// `time` as local calendar time, and the local time's distance from UTC at
// that moment in seconds (east positive).
std::tm localTime(std::time_t time, long& utcOffsetSeconds);

// Fills `size` bytes at `out` from the system's random source. False when it
// could not give them all.
bool randomBytes(unsigned char* out, std::size_t size);

// Whether the program was started by the graphical shell (a double click in
// the file manager) rather than from a console. Only Windows knows such a
// start; false elsewhere.
bool startedFromFileManager();

// The system's words for a network error number as the transfer library
// reports it (an errno value on POSIX systems, a Winsock code on Windows),
// as the C library says them: "Connection refused".
std::string networkErrorText(long code);

}  // namespace tovrel::core
