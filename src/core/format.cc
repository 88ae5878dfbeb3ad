/*
 * Renders printf-style formats over typed arguments held in a variant. formatv walks the format
 * once, copying literal text and parsing each directive into flags, width, precision and verb;
 * render then picks the output form by verb and argument type, and pad widens it. A missing
 * argument or a verb that does not fit its value shows up as marked text in the output instead of
 * failing. wrapv scans the format on its own for an error to chain, then has formatv produce the
 * text.
 */
#include "core/format.h"

#include <cstdio>

#include "core/text.h"

namespace tovrel::core {
namespace {

// One parsed directive. In width and precision -1 means the format gave none, which differs from
// an explicit 0: %f prints six decimals, %.0f prints none.
struct Directive {
  bool leftAlign = false;
  bool zeroPad = false;
  bool plus = false;
  int width = -1;
  int precision = -1;
  char verb = 0;
};

std::string pad(std::string s, const Directive& directive) {
  if (directive.width < 0) return s;
  std::size_t len = charCount(s);
  if (len >= static_cast<std::size_t>(directive.width)) return s;
  std::size_t fill = static_cast<std::size_t>(directive.width) - len;
  if (directive.leftAlign) return s + std::string(fill, ' ');
  // Zeros go between the sign and the digits: "-5" at width 4 has fill 2 and becomes "-005", not
  // "00-5".
  if (directive.zeroPad && !s.empty() && (s[0] == '-' || s[0] == '+')) {
    return s.substr(0, 1) + std::string(fill, '0') + s.substr(1);
  }
  return std::string(fill, directive.zeroPad ? '0' : ' ') + s;
}

std::string plainText(const FormatArg::Value& v) {
  struct Visitor {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(double d) const {
      char buf[64];
      // %g keeps six significant digits, so 1234567.0 comes out as 1.23457e+06.
      std::snprintf(buf, sizeof buf, "%g", d);
      return buf;
    }
    std::string operator()(const std::vector<std::string>& list) const {
      std::string out = "[";
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ' ';
        out += list[i];
      }
      return out + "]";
    }
    std::string operator()(const Error* e) const { return e ? e->text() : "<nil>"; }
  };
  return std::visit(Visitor{}, v);
}

std::string render(const Directive& directive, const FormatArg::Value& v) {
  switch (directive.verb) {
    case 'd':
      if (auto* i = std::get_if<std::int64_t>(&v)) {
        std::string s = std::to_string(*i);
        if (directive.plus && *i >= 0) s.insert(s.begin(), '+');
        return pad(s, directive);
      }
      // A value of the wrong type is shown in place with its verb and without padding: %d given
      // "abc" prints %!d(abc).
      return "%!d(" + plainText(v) + ")";
    case 'f':
      if (auto* d = std::get_if<double>(&v)) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%.*f", directive.precision < 0 ? 6 : directive.precision, *d);
        return pad(buf, directive);
      }
      // Integers are accepted too, so %.2f of 3 prints 3.00.
      if (auto* i = std::get_if<std::int64_t>(&v)) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%.*f", directive.precision < 0 ? 6 : directive.precision,
                      static_cast<double>(*i));
        return pad(buf, directive);
      }
      return "%!f(" + plainText(v) + ")";
    case 'q':
      // Quoting item by item keeps the borders visible: "a b" and "c" print as ["a b" "c"], where
      // %v gives [a b c].
      if (auto* list = std::get_if<std::vector<std::string>>(&v)) {
        std::string out = "[";
        for (std::size_t i = 0; i < list->size(); ++i) {
          if (i > 0) out += ' ';
          out += quote((*list)[i]);
        }
        return pad(out + "]", directive);
      }
      return pad(quote(plainText(v)), directive);
    case 's':
    case 'v':
    case 'w':
      return pad(plainText(v), directive);
    default:
      return std::string("%!") + directive.verb + "(" + plainText(v) + ")";
  }
}

}  // namespace

std::string formatv(std::string_view format, const std::vector<FormatArg>& args) {
  std::string out;
  out.reserve(format.size() + 16);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    Directive directive;
    std::size_t j = i + 1;
    // A leading 0 is taken here as a flag, so %08d yields zeroPad and width 8.
    for (; j < format.size(); ++j) {
      if (format[j] == '-')
        directive.leftAlign = true;
      else if (format[j] == '0')
        directive.zeroPad = true;
      else if (format[j] == '+')
        directive.plus = true;
      else
        break;
    }
    // Zeros added on the right would change a number's value, so "-" overrides "0" in either
    // order.
    if (directive.leftAlign) directive.zeroPad = false;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
      // The first digit replaces the -1 and later ones shift it left: "26" goes -1, 2, 26.
      directive.width = (directive.width < 0 ? 0 : directive.width * 10) + (format[j] - '0');
      ++j;
    }
    if (j < format.size() && format[j] == '.') {
      directive.precision = 0;
      ++j;
      while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
        directive.precision = directive.precision * 10 + (format[j] - '0');
        ++j;
      }
    }
    if (j >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    directive.verb = format[j];
    i = j;
    if (next >= args.size()) {
      out += std::string("%!") + directive.verb + "(MISSING)";
      continue;
    }
    // The argument is used up whatever the verb, even an unknown one; arguments left over at the
    // end are ignored.
    out += render(directive, args[next++].value());
  }
  return out;
}

// Counts directives to match them with arguments: in "%d: %w" the %d takes index 0 and the %w
// index 1, while "%%" takes none. A %w whose argument is not an error, or is a null one, sets no
// cause, and the search goes on to the next directive. The cause points at the caller's Error,
// which must stay alive until this returns.
Error wrapv(std::string_view format, const std::vector<FormatArg>& args) {
  // Find the argument that the first %w consumes.
  const Error* cause = nullptr;
  std::size_t argIndex = 0;
  for (std::size_t i = 0; i + 1 < format.size() && cause == nullptr; ++i) {
    if (format[i] != '%') continue;
    std::size_t j = i + 1;
    if (format[j] == '%') {
      i = j;
      continue;
    }
    while (j < format.size() && std::string_view("-+0123456789.").find(format[j]) != std::string_view::npos) ++j;
    if (j >= format.size()) break;
    if (format[j] == 'w' && argIndex < args.size()) {
      if (auto* e = std::get_if<const Error*>(&args[argIndex].value())) cause = *e;
    }
    ++argIndex;
    i = j;
  }
  std::string text = formatv(format, args);
  if (cause == nullptr) return Error(std::move(text));
  return Error::chain(std::move(text), *cause);
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::size_t len = utf8SequenceLength(s.substr(i));
    // A byte that starts no valid sequence is escaped alone, so 0xFF becomes \xff and decoding
    // resumes at the very next byte.
    if (len == 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out + "\"";
}

}  // namespace tovrel::core
