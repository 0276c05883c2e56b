/*
 * Reads a stored flag by comparing its upper-cased text with four words, then by parsing it as a
 * decimal number.
 */
#include "Flag.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>

namespace tarnwick::store {

bool flagFromText(std::string_view stored)
{
    std::string upper(stored);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper == "Y" || upper == "YES" || upper == "T" || upper == "TRUE")
        return true;
    std::int64_t number = 0;
    const char* first = upper.data();
    const char* last = upper.data() + upper.size();
    auto [end, ec] = std::from_chars(first, last, number);
    // Requiring the parse to reach the end makes "1x" false, although from_chars reads a 1 from
    // it.
    return ec == std::errc() && end == last && number != 0;
}

}  // namespace tarnwick::store
