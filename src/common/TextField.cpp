/*
 * Cuts single values out of text by byte position: between two markers, by field number, or by
 * trimming the ends. A value that cannot be found comes back as empty text, so callers cannot tell
 * it from an empty one.
 */
#include "TextField.h"

namespace tarnwick {

std::string_view TrimBlanks(std::string_view text)
{
    // Without the cast, bytes from 128 up would be negative where char is signed, count as blanks,
    // and UTF-8 text would lose its ends.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string SwitchAddress(std::string_view stored)
{
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    const auto first = stored.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return std::string(stored.substr(first, stored.find_last_not_of(kBlanks) - first + 1));
}

std::string TextBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker)
{
    if (startMarker.empty())
        return {};
    std::size_t start = text.find(startMarker);
    if (start == std::string_view::npos)
        return {};
    std::size_t begin = start + startMarker.size();
    if (endMarker.empty())
        return {};
    std::size_t end = text.find(endMarker);  // searched from the first byte of the whole text
    // In "b=1;a=2;" with markers "a=" and ";", begin is 6 but the first ";" is at 3, so the result
    // is empty.
    if (end == std::string_view::npos || end <= begin)
        return {};
    return std::string(TrimBlanks(text.substr(begin, end - begin)));
}

std::string NthField(std::string_view text, std::string_view separator, std::string_view terminator,
                     std::int32_t n)
{
    std::int64_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // For n = 1 in "a,b,c" the count reaches 1 at i = 1 and the field starts at 2. A leading
        // separator raises the count at once, so field 0 is then empty.
        if (separator.size() == 1 && text[i] == separator[0])
            ++count;
        if (count != n)
            continue;
        std::size_t begin = n > 0 ? i + 1 : 0;
        if (begin > text.size())
            return {};
        std::string_view rest = text.substr(begin);
        if (terminator == "null")
            return std::string(rest);
        if (terminator.size() != 1)  // empty or longer: never matches a single byte
            return std::string(rest);
        // With no terminator found, substr clips the npos length and returns all of rest.
        return std::string(rest.substr(0, rest.find(terminator[0])));
    }
    return {};
}

}  // namespace tarnwick
