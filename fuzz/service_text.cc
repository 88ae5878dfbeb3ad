// Text from the service shown on the terminal, through the sanitiser that
// keeps colour (SGR) sequences when asked and strips every other control and
// escape sequence. Besides not crashing, what it returns must be safe to
// print whatever came in, stable when sanitised again, and unchanged for
// text that never held a control.

#include <string>
#include <string_view>

#include "core/text.h"
#include "fuzz/fuzz.h"

namespace tovrel::fuzz {

namespace {

bool isC0OtherThanLineFeedOrTab(unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F; }

bool isEncodedC1At(std::string_view text, std::size_t pos) {
  return pos + 1 < text.size() && static_cast<unsigned char>(text[pos]) == 0xC2 &&
         static_cast<unsigned char>(text[pos + 1]) >= 0x80 && static_cast<unsigned char>(text[pos + 1]) <= 0x9F;
}

// The length of the valid UTF-8 sequence at `pos`, or 0 for a stray byte.
std::size_t sequenceAt(std::string_view text, std::size_t pos) {
  for (std::size_t length = 1; length <= 4 && pos + length <= text.size(); ++length) {
    if (core::isValidUTF8(text.substr(pos, length))) return length;
  }
  return 0;
}

// No C0 control but line feed and tab, no DEL, no C1 control: neither
// encoded nor as a stray byte 0x80..0x9F an 8-bit terminal would obey.
// `allowColour` lets ESC through where it starts a colour sequence.
void checkHarmless(std::string_view text, bool allowColour) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == 0x1B) {
      check(allowColour, "an escape sequence survived");
      std::size_t end = pos + 1;
      check(end < text.size() && text[end] == '[', "an escape that is not a colour sequence survived");
      ++end;
      while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';' || text[end] == ':')) {
        ++end;
      }
      check(end < text.size() && text[end] == 'm', "a control sequence that is not a colour survived");
      pos = end + 1;
      continue;
    }
    check(!isC0OtherThanLineFeedOrTab(c), "a control character survived");
    check(!isEncodedC1At(text, pos), "an encoded C1 control survived");
    const std::size_t length = sequenceAt(text, pos);
    if (length == 0) {
      check(c > 0x9F, "a stray byte an 8-bit terminal reads as a control survived");
      ++pos;
    } else {
      pos += length;
    }
  }
}

// Valid UTF-8 holding no control at all: what a plain message looks like.
bool isPlainText(std::string_view text) {
  if (!core::isValidUTF8(text)) return false;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == 0x1B || isC0OtherThanLineFeedOrTab(c) || isEncodedC1At(text, pos)) return false;
  }
  return true;
}

}  // namespace

void fuzzOne(std::string_view input) {
  const std::string dropped = core::terminalSafe(input, core::ColourSequences::Drop);
  const std::string kept = core::terminalSafe(input, core::ColourSequences::Keep);
  checkHarmless(dropped, false);
  checkHarmless(kept, true);
  check(core::terminalSafe(dropped, core::ColourSequences::Drop) == dropped, "sanitising twice changed the text");
  check(core::terminalSafe(kept, core::ColourSequences::Keep) == kept, "sanitising twice changed the coloured text");
  check(core::terminalSafe(kept, core::ColourSequences::Drop) == dropped,
        "the text without colour differs from the coloured text with its colours removed");
  if (isPlainText(input)) check(dropped == input && kept == input, "plain text was changed");
}

}  // namespace tovrel::fuzz
