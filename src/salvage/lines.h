#pragma once

#include <string_view>

// Every line tabrisk-salvage writes, UTF-8 whatever the locale; its success
// line is tabrisk's own (messages::kSuccess).
namespace salvage::lines {
inline constexpr std::string_view kUsage =
    "kullanım: tabrisk-salvage <çıktı.mov> <fps> <dosya>... | <klasör>\n";
inline constexpr std::string_view kNotSalvaged = "kurtarılamadı: ";
inline constexpr std::string_view kAll[] = {kUsage, kNotSalvaged};
}  // namespace salvage::lines
