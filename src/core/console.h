#pragma once

// The console or terminal behind the standard streams (0, 1, 2).
namespace tovrel::core {

// Whether the standard stream `fd` is a terminal (on Windows a console;
// the null device is not one).
bool isTerminal(int fd);

// Makes the terminal on the standard stream `fd` show colour sequences.
// True when it does: always on POSIX terminals; on Windows when the console
// accepts virtual-terminal processing (an old console does not: no colour).
bool enableColourSequences(int fd);

// Sets up std::cout, std::cerr and std::cin for the system's console: on
// Windows, UTF-8 text reaches a console as UTF-16 through the console's own
// call, a pipe or file gets the bytes unchanged, and what is typed on a
// console is read as UTF-16 and handed on as UTF-8. Nothing to do elsewhere.
void installConsoleStreams();

}  // namespace tovrel::core
