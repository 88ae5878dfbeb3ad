// The console on Windows. UTF-8 text reaches a console through
// WriteConsoleW as UTF-16 (the console's code page would garble it); a pipe
// or file gets the bytes unchanged, without "\r" added.
#include <cstring>
#include <iostream>
#include <streambuf>

#include "core/console.h"
#include "core/windows_support.h"

namespace tovrel::core {

namespace {

HANDLE standardHandle(int fd) {
  return ::GetStdHandle(fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// A stream buffer over a standard handle.
class ConsoleBuffer final : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE handle) : handle_(handle) {
    DWORD mode = 0;
    console_ = ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode);
    setp(buffer_, buffer_ + sizeof buffer_);
  }
  ~ConsoleBuffer() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (!flushBuffer()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return flushBuffer() ? 0 : -1; }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n > epptr() - pptr()) {
      if (!flushBuffer()) return 0;
      if (n >= static_cast<std::streamsize>(sizeof buffer_)) return writeOut(s, static_cast<std::size_t>(n)) ? n : 0;
    }
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }

 private:
  bool flushBuffer() {
    const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_, buffer_ + sizeof buffer_);
    return n == 0 || writeOut(buffer_, n);
  }

  bool writeOut(const char* data, std::size_t size) {
    if (!console_) {
      while (size > 0) {
        DWORD written = 0;
        if (!::WriteFile(handle_, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
      }
      return true;
    }
    // A UTF-8 sequence cut at the end waits for the rest.
    pending_.append(data, size);
    std::size_t complete = pending_.size();
    for (std::size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
      const unsigned char c = static_cast<unsigned char>(pending_[pending_.size() - back]);
      if ((c & 0xC0) == 0x80) continue;  // a continuation byte
      const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (length > back) complete = pending_.size() - back;
      break;
    }
    const std::wstring wide = windows::toWide(std::string_view(pending_).substr(0, complete));
    pending_.erase(0, complete);
    std::size_t at = 0;
    while (at < wide.size()) {
      DWORD written = 0;
      if (!::WriteConsoleW(handle_, wide.data() + at, static_cast<DWORD>(wide.size() - at), &written, nullptr) ||
          written == 0) {
        return false;
      }
      at += written;
    }
    return true;
  }

  HANDLE handle_;
  bool console_ = false;
  char buffer_[4096];
  std::string pending_;
};

// Reads a console's input as UTF-16 and hands it on as UTF-8 (a narrow
// read would give text in the console's code page).
class ConsoleInputBuffer final : public std::streambuf {
 public:
  explicit ConsoleInputBuffer(HANDLE handle) : handle_(handle) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    wchar_t wide[1024];
    DWORD read = 0;
    if (!::ReadConsoleW(handle_, wide, static_cast<DWORD>(std::size(wide)), &read, nullptr) || read == 0) {
      return traits_type::eof();
    }
    std::wstring text(wide, read);
    // Ctrl-Z at the start of a line is the console's end of input.
    if (text.starts_with(L"\x1a")) return traits_type::eof();
    // The console ends a line with "\r\n"; the program reads "\n".
    for (std::size_t at; (at = text.find(L"\r\n")) != std::wstring::npos;) text.erase(at, 1);
    held_ = windows::toUtf8(text);
    setg(held_.data(), held_.data(), held_.data() + held_.size());
    return held_.empty() ? traits_type::eof() : traits_type::to_int_type(*gptr());
  }

 private:
  HANDLE handle_;
  std::string held_;
};

}  // namespace

bool isTerminal(int fd) {
  HANDLE handle = standardHandle(fd);
  DWORD mode = 0;
  // The null device is a character device too, but has no console mode.
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(handle, &mode);
}

bool enableColourSequences(int fd) {
  HANDLE handle = standardHandle(fd);
  DWORD mode = 0;
  if (!::GetConsoleMode(handle, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void installConsoleStreams() {
  // Made once and kept for the life of the process, as the streams are.
  static ConsoleBuffer* out = new ConsoleBuffer(standardHandle(1));
  static ConsoleBuffer* err = new ConsoleBuffer(standardHandle(2));
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
  if (isTerminal(0)) {
    static ConsoleInputBuffer* in = new ConsoleInputBuffer(standardHandle(0));
    std::cin.rdbuf(in);
  }
  std::cerr.setf(std::ios::unitbuf);
}

}  // namespace tovrel::core
