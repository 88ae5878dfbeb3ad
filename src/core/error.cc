/*
 * Builds errors as shared nodes, each linked to its cause. Wrapping puts a new node in front and
 * leaves the cause as it was, so a walk along the chain still meets the first error's identity and
 * its errno payload.
 */
#include "core/error.h"

#include <cstring>

namespace tovrel::core {

Error::Error(std::string text) : node_(std::make_shared<Node>()) { node_->text = std::move(text); }

Error Error::wrap(std::string_view format, const Error& cause) {
  std::string text;
  // Only the first "%w" is replaced: "load: %w" around "denied" gives "load: denied".
  if (auto pos = format.find("%w"); pos != std::string_view::npos) {
    text.append(format.substr(0, pos));
    text.append(cause.text());
    text.append(format.substr(pos + 2));
  } else {
    text.append(format);
    text.append(": ");
    text.append(cause.text());
  }
  return chain(std::move(text), cause);
}

Error Error::chain(std::string text, const Error& cause) {
  Error e(std::move(text));
  e.node_->cause = std::make_shared<Error>(cause);
  return e;
}

bool Error::is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Nodes are compared by address, so a copy matches but a second error with equal text does
    // not.
    if (e->node_ == target.node_) return true;
  }
  return false;
}

namespace {

struct SystemErrno {
  int code;
};

}  // namespace

std::string errnoText(int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error systemError(std::string_view what, int errnum) {
  std::string text(what);
  if (!text.empty()) text += ": ";
  text += errnoText(errnum);
  return Error::withPayload(std::move(text), SystemErrno{errnum});
}

Error pathError(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += errnoText(errnum);
  return Error::withPayload(std::move(text), SystemErrno{errnum});
}

bool hasErrno(const Error& err, int errnum) {
  // The nearest errno decides; one further down the chain is not compared.
  const SystemErrno* e = err.find<SystemErrno>();
  return e != nullptr && e->code == errnum;
}

}  // namespace tovrel::core
