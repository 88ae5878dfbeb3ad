#pragma once

#include <string_view>

// What the rest of the program may know about the system it was built for.
// The one place outside core's own *_posix.cc / *_windows.cc files where the
// system is named; every other package asks these constants instead.
namespace tovrel::core {

#ifdef _WIN32
inline constexpr bool kIsWindows = true;
// The separator joinPath() puts between elements; both "/" and "\" are read.
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr bool kIsWindows = false;
inline constexpr char kPathSeparator = '/';
#endif

// The system and processor this program was built for, in the names release
// assets use: "linux", "darwin", "windows"; "amd64", "arm64", "386", ...
#if defined(_WIN32)
inline constexpr std::string_view kSystemName = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kSystemName = "darwin";
#elif defined(__linux__)
inline constexpr std::string_view kSystemName = "linux";
#elif defined(__FreeBSD__)
inline constexpr std::string_view kSystemName = "freebsd";
#elif defined(__OpenBSD__)
inline constexpr std::string_view kSystemName = "openbsd";
#elif defined(__NetBSD__)
inline constexpr std::string_view kSystemName = "netbsd";
#else
inline constexpr std::string_view kSystemName = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kProcessorName = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kProcessorName = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr std::string_view kProcessorName = "386";
#elif defined(__arm__) || defined(_M_ARM)
inline constexpr std::string_view kProcessorName = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view kProcessorName = "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
inline constexpr std::string_view kProcessorName = "ppc64le";
#elif defined(__s390x__)
inline constexpr std::string_view kProcessorName = "s390x";
#else
inline constexpr std::string_view kProcessorName = "unknown";
#endif

// Whether `c` separates path elements on this system.
constexpr bool isPathSeparator(char c) { return c == '/' || (kIsWindows && c == '\\'); }

}  // namespace tovrel::core
