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

// A switch address as read from the stored switch row (switch_ip): without
// the blanks, tabs and line breaks around it, which older releases saved as
// typed. Every program reads the stored address through it, and every
// per-switch row carries the address so trimmed. It trims what the SQL
// expression "trim(switch_ip, ' ' || char(9, 10, 11, 12, 13))" trims, with
// which the statements look a switch row up by its address.
std::string SwitchAddress(std::string_view stored);

}  // namespace tarnwick
