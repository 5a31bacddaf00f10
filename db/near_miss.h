// Near misses of a known name: what a typo most likely meant.
#pragma once

#include <cstddef>
#include <string_view>

namespace ortanvel {

// Edits (insert, delete, replace, swap of neighbours) that turn one text into the other.
std::size_t EditDistance(std::string_view a, std::string_view b);

// Whether `typed` is close enough to `known` to be a typo of it: at most two edits, and at most a
// third of the known name's length plus one.
bool IsNearMiss(std::string_view typed, std::string_view known);

}  // namespace ortanvel
