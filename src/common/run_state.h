#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "media/asset_writer.h"

// Everything one run creates; each field is set once by its stage.
struct RunState {
  std::vector<std::string> args;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int32_t fps = 0;
  std::filesystem::path url;  // the output's file location: a path, the platform's own name for it
  std::unique_ptr<media::AssetWriter> writer;
  std::unique_ptr<media::AssetWriterInput> input;
  std::unique_ptr<media::PixelBufferAdaptor> adaptor;
  std::int64_t rowBytes = 0;
  std::int64_t frameBytes = 0;
  std::unique_ptr<std::uint8_t[]> buf;
  std::int64_t frame = 0;
  std::unique_ptr<std::binary_semaphore> done;
};
