#include "core/text.h"

#include <utf8proc.h>

#include <charconv>

namespace tovrel::core {

std::string hexDigits(std::string_view bytes, HexCase letters) {
  const char* digits = letters == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}
namespace {

// Decodes one code point; returns its byte length (1 for an invalid byte,
// which is reported as -1).
std::size_t decode(std::string_view s, std::size_t pos, utf8proc_int32_t& cp) {
  // Callers keep pos below s.size(), so the length passed is positive; utf8proc takes a negative
  // one to mean NUL-terminated input.
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  if (n <= 0) {
    cp = -1;
    return 1;
  }
  return static_cast<std::size_t>(n);
}

void encode(utf8proc_int32_t cp, std::string& out) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// U+0085 has a control category and so is listed by hand; above Latin-1 the Unicode separator
// categories decide, which covers U+3000 for one. The -1 of an invalid byte is caught by the 0x100
// test and is no space.
bool isSpace(utf8proc_int32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
    default:
      break;
  }
  if (cp < 0x100) return false;
  auto cat = utf8proc_category(cp);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

std::string trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    utf8proc_int32_t cp;
    std::size_t n = decode(s, start, cp);
    if (!isSpace(cp)) break;
    start += n;
  }
  // Decoding runs forwards only, so the end is found by remembering the offset after the last
  // non-space: " a b " starts at 1, end goes 2, 2, 4, 4, and the result is "a b". Text that is all
  // spaces leaves end at start and gives an empty string.
  std::size_t end = start;
  std::size_t pos = start;
  while (pos < s.size()) {
    utf8proc_int32_t cp;
    std::size_t n = decode(s, pos, cp);
    pos += n;
    if (!isSpace(cp)) end = pos;
  }
  return std::string(s.substr(start, end - start));
}

// Maps one code point to one, yet the byte length can change: the three-byte Kelvin sign becomes a
// one-byte k. Invalid bytes are copied as they are.
std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    utf8proc_int32_t cp;
    std::size_t n = decode(s, pos, cp);
    if (cp < 0)
      out.append(s.substr(pos, n));
    else
      encode(utf8proc_tolower(cp), out);
    pos += n;
  }
  return out;
}

// Compares code point with code point, so "ß" does not equal "ss". Both case mappings are tried,
// because final and ordinary small sigma differ in lower case and meet only in their capital.
bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    utf8proc_int32_t ca, cb;
    std::size_t na = decode(a, i, ca);
    std::size_t nb = decode(b, j, cb);
    if (ca < 0 || cb < 0) {
      if (a.substr(i, na) != b.substr(j, nb)) return false;
    } else if (ca != cb && utf8proc_tolower(ca) != utf8proc_tolower(cb) &&
               utf8proc_toupper(ca) != utf8proc_toupper(cb)) {
      return false;
    }
    i += na;
    j += nb;
  }
  return i == a.size() && j == b.size();
}

// An invalid byte counts as one, and so does a combining mark; the result is not a width in
// terminal columns.
std::size_t charCount(std::string_view s) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    utf8proc_int32_t cp;
    pos += decode(s, pos, cp);
    ++count;
  }
  return count;
}

std::size_t utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  utf8proc_int32_t cp;
  std::size_t n = decode(s, 0, cp);
  return cp < 0 ? 0 : n;
}

namespace {

// The offset of the first byte of `s` at or after `pos` that does not belong
// to a valid UTF-8 sequence, or s.size().
std::size_t firstInvalidUTF8(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t n = utf8SequenceLength(s.substr(pos));
    if (n == 0) return pos;
    pos += n;
  }
  return s.size();
}

}  // namespace

bool isValidUTF8(std::string_view s) { return firstInvalidUTF8(s, 0) == s.size(); }

std::string replaceInvalidUTF8(std::string_view s) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t bad = firstInvalidUTF8(s, pos);
    // Only the first round has pos at 0, so this is the way out for text that was valid
    // throughout.
    if (pos == 0 && bad == s.size()) return std::string(s);
    if (out.empty()) out.reserve(s.size() + 16);
    out.append(s.substr(pos, bad - pos));
    if (bad == s.size()) return out;
    out += "\xEF\xBF\xBD";
    // Moving on by one byte gives each bad byte its own U+FFFD: "a", 0xFF, 0xFE, "b" becomes "a",
    // two replacement characters, "b".
    pos = bad + 1;
  }
}

std::string padRight(std::string_view s, std::size_t width) {
  std::string out(s);
  std::size_t len = charCount(s);
  if (len < width) out.append(width - len, ' ');
  return out;
}

std::string repeat(std::string_view s, std::size_t count) {
  std::string out;
  out.reserve(s.size() * count);
  for (std::size_t i = 0; i < count; ++i) out.append(s);
  return out;
}

// n separators give n + 1 parts, empty ones included: "a,,b" split at "," yields three, and an
// empty text yields one empty part.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(items[i]);
  }
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

// Accepts an optional sign and decimal digits with nothing around them; `out` is written on
// success only.
bool parseInt(std::string_view s, long long& out) {
  if (s.empty()) return false;
  std::size_t start = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    start = 1;
  }
  if (start >= s.size()) return false;
  unsigned long long magnitude = 0;
  // from_chars takes no sign for an unsigned value, so "+-5" fails here, and a number beyond 64
  // bits reports an error.
  auto [ptr, ec] = std::from_chars(s.data() + start, s.data() + s.size(), magnitude);
  if (ec != std::errc() || ptr != s.data() + s.size()) return false;
  constexpr unsigned long long kMax = 9223372036854775807ULL;
  if (negative) {
    if (magnitude > kMax + 1) return false;
    // The lowest value has the magnitude 9223372036854775808, one more than a long long can hold
    // before negation, so it is written out as a constant.
    out = magnitude == kMax + 1 ? (-9223372036854775807LL - 1) : -static_cast<long long>(magnitude);
  } else {
    if (magnitude > kMax) return false;
    out = static_cast<long long>(magnitude);
  }
  return true;
}

namespace {

constexpr unsigned char kEsc = 0x1B;

bool inRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// The C1 control U+0080..U+009F in UTF-8: 0xC2 followed by 0x80..0x9F.
bool isEncodedC1(std::string_view s, std::size_t pos) {
  return pos + 1 < s.size() && static_cast<unsigned char>(s[pos]) == 0xC2 &&
         inRange(static_cast<unsigned char>(s[pos + 1]), 0x80, 0x9F);
}

// A control sequence introduced by ESC [ at `start`: parameter bytes,
// intermediate bytes, one final byte. Returns where it ends and whether it
// sets colours only; an unfinished sequence ends before the byte that broke
// it, which is then looked at on its own.
struct CsiSpan {
  std::size_t end;
  bool isColour;
};

CsiSpan scanCSI(std::string_view s, std::size_t start) {
  std::size_t pos = start + 2;
  bool colourParams = true;
  while (pos < s.size() && inRange(static_cast<unsigned char>(s[pos]), 0x30, 0x3F)) {
    const char c = s[pos];
    // Colour settings use digits, ";" and ":"; a byte such as "?" marks a private sequence.
    if (!(c >= '0' && c <= '9') && c != ';' && c != ':') colourParams = false;
    ++pos;
  }
  const std::size_t paramsEnd = pos;
  while (pos < s.size() && inRange(static_cast<unsigned char>(s[pos]), 0x20, 0x2F)) ++pos;
  if (pos < s.size() && inRange(static_cast<unsigned char>(s[pos]), 0x40, 0x7E)) {
    // pos == paramsEnd rules out intermediate bytes. ESC [31m at 0 has parameters at 2 and 3 and
    // "m" at 4, so it ends at 5 and counts as colour; ESC [2J ends at 4 and does not.
    return {pos + 1, colourParams && pos == paramsEnd && s[pos] == 'm'};
  }
  return {pos, false};
}

// A control string (OSC, DCS, SOS, PM, APC) runs to BEL, ESC \ or the C1
// string terminator; a terminal swallows an unterminated one, and so do we.
std::size_t controlStringEnd(std::string_view s, std::size_t start) {
  for (std::size_t pos = start + 2; pos < s.size(); ++pos) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c == 0x07) return pos + 1;
    if (c == kEsc && pos + 1 < s.size() && s[pos + 1] == '\\') return pos + 2;
    if (c == 0xC2 && pos + 1 < s.size() && static_cast<unsigned char>(s[pos + 1]) == 0x9C) return pos + 2;
  }
  return s.size();
}

// Where the escape sequence that starts at `start` (an ESC) ends.
std::size_t escapeEnd(std::string_view s, std::size_t start) {
  std::size_t pos = start + 1;
  // An ESC that is the last byte forms a sequence of its own, one byte long.
  if (pos >= s.size()) return pos;
  switch (s[pos]) {
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_':
      return controlStringEnd(s, start);
    default:
      break;
  }
  // nF escapes carry intermediate bytes before their final byte; two-byte
  // escapes are just the final byte.
  while (pos < s.size() && inRange(static_cast<unsigned char>(s[pos]), 0x20, 0x2F)) ++pos;
  // ESC ( B at 0 ends at 3. A byte that cannot finish an escape, such as a line feed, is left for
  // the caller to look at on its own.
  if (pos < s.size() && inRange(static_cast<unsigned char>(s[pos]), 0x30, 0x7E)) ++pos;
  return pos;
}

}  // namespace

std::string terminalSafe(std::string_view text, ColourSequences colour) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == kEsc) {
      if (pos + 1 < text.size() && text[pos + 1] == '[') {
        const CsiSpan csi = scanCSI(text, pos);
        if (csi.isColour && colour == ColourSequences::Keep) out.append(text.substr(pos, csi.end - pos));
        pos = csi.end;
      } else {
        pos = escapeEnd(text, pos);
      }
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      // Carriage return and backspace are dropped with the rest, as they would let later text
      // overwrite what is already shown.
      if (c == '\n' || c == '\t') out += static_cast<char>(c);
      ++pos;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++pos;
      continue;
    }
    // Has to come before the UTF-8 test, which would accept these two bytes as a valid character
    // and copy them.
    if (isEncodedC1(text, pos)) {
      pos += 2;
      continue;
    }
    const std::size_t length = utf8SequenceLength(text.substr(pos));
    if (length == 0) {
      // A stray byte: kept, unless a terminal that reads 8-bit controls
      // would take it for one.
      if (c > 0x9F) out += static_cast<char>(c);
      ++pos;
      continue;
    }
    out.append(text.substr(pos, length));
    pos += length;
  }
  return out;
}

}  // namespace tovrel::core
