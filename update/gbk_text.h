#pragma once
// GBK (code page 936) texts. The update information file keeps that encoding; the program's own
// texts are UTF-8, so what's-new text is converted only to be shown, and the vendor tool converts
// the other way.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pixavo::update {

// Length in bytes of the character that starts at text[pos]: 2 for a lead byte (0x81–0xFE) with
// a byte after it, otherwise 1. Walking a text with it never splits a double-byte character.
std::size_t gbkCharLength(std::string_view text, std::size_t pos);

// UTF-8 form of a GBK text; a byte sequence that is not GBK becomes U+FFFD.
std::string gbkToUtf8(std::string_view gbk);

// GBK form of a UTF-8 text; nothing when the text is not valid UTF-8 or holds a character GBK
// cannot express.
std::optional<std::string> utf8ToGbk(std::string_view utf8);

}  // namespace pixavo::update
