#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "media/avfoundation.h"
#include "media/corevideo.h"
#include "media/dictionary.h"
#include "media/error.h"
#include "media/media_time.h"
#include "media/pixel_buffer.h"

namespace media {

enum class AssetWriterStatus : int {
  Unknown = 0,
  Writing = 1,
  Completed = 2,
  Failed = 3,
  Cancelled = 4,
};

class AssetWriterInput {
 public:
  virtual ~AssetWriterInput() = default;
  virtual void setExpectsMediaDataInRealTime(bool realTime) = 0;
  virtual bool isReadyForMoreMediaData() = 0;
  virtual void markAsFinished() = 0;
};

class PixelBufferAdaptor {
 public:
  virtual ~PixelBufferAdaptor() = default;
  // Absent until writing has started.
  virtual std::shared_ptr<PixelBufferPool> pixelBufferPool() = 0;
  virtual bool appendPixelBuffer(const PixelBufferRef& buffer, MediaTime presentationTime) = 0;
};

class AssetWriter {
 public:
  virtual ~AssetWriter() = default;
  virtual void addInput(AssetWriterInput& input) = 0;
  virtual bool startWriting() = 0;
  virtual void startSessionAtSourceTime(MediaTime time) = 0;
  // Returns at once; the handler runs once, on a thread of the layer, when
  // finishing is over, whether it succeeded or not.
  virtual void finishWritingWithCompletionHandler(std::function<void()> handler) = 0;
  virtual AssetWriterStatus status() = 0;
  virtual ErrorRef error() = 0;
};

// Makes the writer, its inputs and their adaptors: the one seam between the
// tool and whatever encodes and writes the movie.
class MediaPlatform {
 public:
  virtual ~MediaPlatform() = default;
  // Absent, with *error set, when the writer cannot be made.
  virtual std::unique_ptr<AssetWriter> createAssetWriter(const std::filesystem::path& url,
                                                         const std::string& fileType,
                                                         ErrorRef* error) = 0;
  virtual std::unique_ptr<AssetWriterInput> createAssetWriterInput(
      const std::string& mediaType, const Dictionary& outputSettings) = 0;
  virtual std::unique_ptr<PixelBufferAdaptor> createPixelBufferAdaptor(
      AssetWriterInput& input, const Dictionary& sourcePixelBufferAttributes) = 0;
};

}  // namespace media
