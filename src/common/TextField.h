#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// The trimmed text between the first occurrence of startMarker and the first
// occurrence of endMarker in the whole text; empty text when the end does not
// lie after the start. Positions count bytes.
std::string TextBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker);

// Field n of text split at a one-byte separator, read up to a one-byte
// terminator. A terminator of the word "null" takes the rest of the text, an
// empty one runs to the end. Field 0 is the text before the first separator;
// a negative n, or one above the number of separators, gives empty text.
std::string NthField(std::string_view text, std::string_view separator, std::string_view terminator,
                     std::int32_t n);

// Removes leading and trailing bytes of code 32 or less.
std::string_view TrimBlanks(std::string_view text);

}  // namespace tarnwick
