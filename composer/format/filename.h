#pragma once
#include <string>
#include <string_view>

namespace tembrel {

// A file name (without extension) made from a project name: letters,
// numbers, "-", "_" and spaces kept, trimmed, cut to 70 UTF-16 code units,
// "Tembrel" when nothing is left.
std::string filename(std::string_view name);

}  // namespace tembrel
