#pragma once

#include <cstdint>

// Copies `height` rows of `rowBytes` RGBA bytes into BGRA rows that lie
// `destinationBytesPerRow` apart; the padding of each row is not touched.
void transferPixels(const std::uint8_t* source, std::int64_t rowBytes, std::int64_t height,
                    std::uint8_t* destination, std::int64_t destinationBytesPerRow);
