#pragma once

#include <string_view>

namespace tarnwick::store {

// Reads a stored flag: Y, YES, T or TRUE in any letter case, or a whole
// number other than 0, is true; everything else, empty and NULL included, is false.
bool flagFromText(std::string_view stored);

// Writes a flag: Y for true, N for false.
constexpr std::string_view flagText(bool value) { return value ? "Y" : "N"; }

}  // namespace tarnwick::store
