#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/error.h"

namespace tovrel::core {

// One argument of format(). Texts, integers, floating-point numbers, lists of
// texts and errors.
class FormatArg {
 public:
  FormatArg(std::string_view s) : value_(std::string(s)) {}
  FormatArg(const std::string& s) : value_(s) {}
  FormatArg(const char* s) : value_(std::string(s ? s : "")) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) FormatArg(I i)
      : value_(static_cast<std::int64_t>(i)) {}
  FormatArg(bool b) : value_(b) {}
  FormatArg(double d) : value_(d) {}
  FormatArg(const std::vector<std::string>& list) : value_(list) {}
  FormatArg(const Error& e) : value_(&e) {}

  using Value = std::variant<std::string, std::int64_t, bool, double, std::vector<std::string>, const Error*>;
  const Value& value() const { return value_; }

 private:
  Value value_;
};

// printf-style formatting with the verbs the program's messages use:
//   %s text, %d integer, %q quoted text with escapes, %v plain value form
//   (a list as "[a b]"), %w the text of an error, %% a percent sign,
//   %.2f fixed decimals, and widths such as %-26s or %2d.
// Widths count characters (code points), not bytes; a longer value is
// printed whole. A missing argument prints "%!v(MISSING)".
std::string formatv(std::string_view format, const std::vector<FormatArg>& args);

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
  return formatv(fmt, std::vector<FormatArg>{FormatArg(args)...});
}

// An error whose text is format() of the arguments and whose cause is the
// error given for the (first) %w verb.
Error wrapv(std::string_view format, const std::vector<FormatArg>& args);

template <class... A>
Error wrapf(std::string_view fmt, const A&... args) {
  return wrapv(fmt, std::vector<FormatArg>{FormatArg(args)...});
}

// The one way to fail with a wrapped cause: wrapf as a failed result
// ("failed to save .tovrel.json: %w", error).
template <class... A>
std::unexpected<Error> failWrap(std::string_view fmt, const A&... args) {
  return std::unexpected(wrapf(fmt, args...));
}

// Go-style double-quoted text: backslash escapes for quotes, backslashes and
// control characters; printable Unicode kept as it is.
std::string quote(std::string_view s);

}  // namespace tovrel::core
