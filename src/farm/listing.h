#pragma once

#include <string>
#include <string_view>

namespace farm {

// `item` at the end of `list`, after `separator` where the list holds one.
inline void appendTo(std::string& list, std::string_view separator, std::string_view item) {
  if (!list.empty()) list += separator;
  list += item;
}

}  // namespace farm
