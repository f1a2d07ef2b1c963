/*
 * Looks up settings without copying them, and renders a dictionary as text by visiting its values,
 * descending into nested dictionaries through describe itself.
 */
#include "media/dictionary.h"

namespace media {

const DictionaryValue* Dictionary::find(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

namespace {

struct ValueText {
  std::string operator()(const std::string& s) const { return s; }
  std::string operator()(std::int64_t v) const { return std::to_string(v); }
  std::string operator()(std::uint32_t v) const { return std::to_string(v) + "u"; }
  std::string operator()(const std::shared_ptr<const Dictionary>& d) const {
    return d ? describe(*d) : "{}";
  }
};

}  // namespace

std::string describe(const Dictionary& d) {
  std::string text = "{";
  for (const auto& [key, value] : d.entries()) {
    // Text longer than the opening brace means an entry came before, so a signed 1 and an unsigned
    // 2 give {a=1, b=2u}.
    if (text.size() > 1) text += ", ";
    text += key + "=" + std::visit(ValueText{}, value);
  }
  return text + "}";
}

}  // namespace media
