#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel::core {

enum class HexCase { Lower, Upper };

// Each byte of `bytes` as two hexadecimal digits ("\x01\xab" -> "01ab").
std::string hexDigits(std::string_view bytes, HexCase letters = HexCase::Lower);

// Leading and trailing white space removed; every Unicode white-space
// character counts (line feeds and carriage returns included).
std::string trim(std::string_view s);

// Unicode lower-casing, code point by code point.
std::string toLower(std::string_view s);

// Equality under Unicode simple case folding.
bool equalFold(std::string_view a, std::string_view b);

// Number of characters (code points) in UTF-8 text; invalid bytes count one each.
std::size_t charCount(std::string_view s);

// Length in bytes of the UTF-8 sequence at the start of s, or 0 when invalid.
std::size_t utf8SequenceLength(std::string_view s);

// True when every byte of `s` belongs to a valid UTF-8 sequence.
bool isValidUTF8(std::string_view s);

// `s` with each byte that does not belong to a valid UTF-8 sequence replaced
// by U+FFFD, as a lenient decoder reads it; valid text comes back unchanged.
std::string replaceInvalidUTF8(std::string_view s);

// Pads with blanks on the right to `width` characters; longer text is kept whole.
std::string padRight(std::string_view s, std::size_t width);

// `s` repeated `count` times.
std::string repeat(std::string_view s, std::size_t count);

// Splits at every occurrence of `sep` (n separators give n + 1 pieces).
std::vector<std::string> split(std::string_view s, char sep);

// Joins with `sep` between items.
std::string join(const std::vector<std::string>& items, std::string_view sep);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view needle);

// Whether colour sequences survive terminalSafe.
enum class ColourSequences { Keep, Drop };

// Text that came from outside (the service, a release mirror) made harmless
// to print on a terminal: escape sequences and control characters are
// removed, so the text cannot retitle the terminal, move the cursor, clear
// the screen or overwrite a line it did not write. Line feeds and tabs stay.
// Colour sequences (SGR: ESC [ digits and separators m) stay when asked for.
// Removed: every other escape sequence (CSI, OSC and the other string
// controls up to their terminator, or to the end when unterminated, two-byte
// and nF escapes), C0 controls, DEL and C1 controls (encoded or as stray
// bytes). Everything else, invalid UTF-8 included, is kept byte for byte.
std::string terminalSafe(std::string_view text, ColourSequences colour);

// Reads a decimal integer with an optional sign and nothing else around it.
// Returns false for anything else (also on overflow).
bool parseInt(std::string_view s, long long& out);

}  // namespace tovrel::core
