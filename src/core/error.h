#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tovrel::core {

// An error value. Its text is its own message, with the text of the wrapped
// cause standing in for "%w" when the message was made by wrap(). The cause
// stays reachable, so identity tests (is) and payload lookups (find) see
// through any number of wrappings. Copies share the same identity.
class Error {
 public:
  // A new error with a fixed text and its own identity.
  explicit Error(std::string text);

  // A new error whose text is `format` with "%w" replaced by cause.text().
  // A format without "%w" gets the cause appended after ": ".
  static Error wrap(std::string_view format, const Error& cause);

  // A new error with exactly `text` whose cause is `cause` (the caller has
  // already put the cause's text where it belongs).
  static Error chain(std::string text, const Error& cause);

  // A new error carrying a typed payload (for example a service error record)
  // whose text is `text`. find<T>() on this error or any wrapper returns it.
  template <class T>
  static Error withPayload(std::string text, T payload) {
    Error e(std::move(text));
    e.node_->payload = std::make_shared<std::any>(std::move(payload));
    return e;
  }

  const std::string& text() const { return node_->text; }

  // The wrapped cause, or nullptr.
  const Error* cause() const { return node_->cause ? &*node_->cause : nullptr; }

  // True when this error or one it wraps is `target` (the same value, not an
  // equal text).
  bool is(const Error& target) const;

  // The first payload of type T along the chain, or nullptr.
  template <class T>
  const T* find() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->node_->payload) {
        if (const T* p = std::any_cast<T>(e->node_->payload.get())) return p;
      }
    }
    return nullptr;
  }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<Error> cause;
    std::shared_ptr<std::any> payload;
  };
  std::shared_ptr<Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(const Error& e) { return std::unexpected(e); }

// A failed system call as an error: "<what>: <errnoText>" ("start git: no
// such file or directory"). The error number travels with it, as with
// pathError, so hasErrno() sees it through any wrapping.
Error systemError(std::string_view what, int errnum);

// The system's reason for `errnum` with a lower-case first letter, as the
// program's own messages read ("no such file or directory").
std::string errnoText(int errnum);

// A failed system call on a path: "<op> <path>: <errnoText>" ("open /x: no
// such file or directory"). The error number travels with the error, so
// hasErrno() sees it through any wrapping.
Error pathError(std::string_view op, std::string_view path, int errnum);

// True when the error (or one it wraps) came from pathError() with `errnum`.
bool hasErrno(const Error& err, int errnum);

}  // namespace tovrel::core

// Propagation helpers: return the error of an expected, or take its value.
#define TOVREL_CONCAT_INNER(a, b) a##b
#define TOVREL_CONCAT(a, b) TOVREL_CONCAT_INNER(a, b)
#define TOVREL_TRY(expr)                                                         \
  do {                                                                           \
    auto&& tovrel_try_result_ = (expr);                                          \
    if (!tovrel_try_result_) return std::unexpected(tovrel_try_result_.error()); \
  } while (0)
#define TOVREL_TRY_ASSIGN_IMPL(tmp, lhs, expr)              \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)
#define TOVREL_TRY_ASSIGN(lhs, expr) TOVREL_TRY_ASSIGN_IMPL(TOVREL_CONCAT(tovrel_try_, __LINE__), lhs, expr)
