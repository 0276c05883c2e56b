/*
 * Splits exception-port lists into items and reads stored rates as integers. isExceptionPort
 * splits the list anew at each call and compares whole items as text, so "05" does not cover 5.
 * parseRate throws on malformed text and leaves the range check to its callers.
 */
#include "EnforcementRules.h"

#include <charconv>
#include <stdexcept>

namespace tarnwick::service {

namespace {

// Blanks, as the list's rule counts them: the control characters and the space.
bool isBlank(char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; }

std::string trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::vector<std::string> exceptionItems(std::string_view text)
{
    std::vector<std::string> items;
    std::size_t at = 0;
    auto skipBlanks = [&] {
        while (at < text.size() && isBlank(text[at]))
            ++at;
    };
    skipBlanks();
    // Each round uses up at least one character, an item or its comma, so the loop ends. Text
    // straight after a closing quote starts a new item: "2"5 gives 2 and 5.
    while (at < text.size()) {
        std::string item;
        if (text[at] == '"') {
            ++at;
            // Commas and blanks are plain text in here; without a closing quote the item runs to
            // the end of the list.
            while (at < text.size()) {
                if (text[at] == '"') {
                    if (at + 1 < text.size() && text[at + 1] == '"') {
                        item += '"';
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                item += text[at++];
            }
        } else {
            while (at < text.size() && !isBlank(text[at]) && text[at] != ',')
                item += text[at++];
        }
        items.push_back(trimmed(item));
        skipBlanks();
        if (at < text.size() && text[at] == ',') {
            if (at + 1 == text.size())
                items.emplace_back();  // a trailing comma ends with an empty item
            ++at;
            skipBlanks();
        }
    }
    return items;
}

bool isExceptionPort(std::string_view exportText, std::string_view portInt)
{
    for (const auto& item : exceptionItems(exportText))
        if (item == portInt)
            return true;
    return false;
}

std::int64_t parseRate(std::string_view text)
{
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end check refuses "12x". A
    // leading blank or plus sign is refused too, and a value beyond 64 bits sets error; "-5"
    // passes.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument("the rate \"" + std::string(text) + "\" is not a whole number");
    return value;
}

}  // namespace tarnwick::service
