#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace media {

class Dictionary;

// A settings value: a string constant, a signed or unsigned number, or a
// nested dictionary.
using DictionaryValue =
    std::variant<std::string, std::int64_t, std::uint32_t, std::shared_ptr<const Dictionary>>;

// Keyed settings, as the writer's output settings and the adaptor's source
// pixel buffer attributes are passed.
class Dictionary {
 public:
  Dictionary() = default;
  Dictionary(std::initializer_list<std::pair<const std::string, DictionaryValue>> entries)
      : entries_(entries) {}

  const std::map<std::string, DictionaryValue>& entries() const { return entries_; }
  const DictionaryValue* find(const std::string& key) const;

 private:
  std::map<std::string, DictionaryValue> entries_;
};

inline std::shared_ptr<const Dictionary> makeNested(Dictionary d) {
  return std::make_shared<const Dictionary>(std::move(d));
}

// A stable, readable rendering: keys in order, nested dictionaries in braces.
std::string describe(const Dictionary& d);

}  // namespace media
