#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "media/avfoundation.h"
#include "media/corevideo.h"
#include "media/dictionary.h"
#include "media/base/error.h"
#include "media/media_time.h"
#include "media/pixel_buffer.h"

// The seam between the tool and whatever encodes and writes its movie.
//
// The names mirror a platform's asset-writer API (a writer, its video input,
// a pixel buffer adaptor with a pool, media times of value and timescale) on
// purpose: the tool was designed against that API, so each stage reads like
// its description, and a port to that platform is a thin binding of this
// interface. The implementation here is our own ProRes encoder and
// libavformat behind it (media/platform); the tests put a scripted one in its
// place.
//
// The contract, for every implementation:
// - One thread, the caller's, makes every call, in the order of a run: create
//   the writer, its input (and set it up) and adaptor, addInput, startWriting,
//   startSessionAtSourceTime, then per frame isReadyForMoreMediaData, a buffer
//   from pixelBufferPool, appendPixelBuffer; then markAsFinished,
//   finishWritingWithCompletionHandler, status and error. Only the completion
//   handler runs on a thread of the implementation's.
// - An appended buffer belongs to the writer: the caller must not touch it
//   again, as a worker reads it later. The caller lets its own reference go;
//   the buffer returns to its pool once the writer has done with it.
// - isReadyForMoreMediaData answers no while the writer holds as much as it
//   will, and yes again as soon as it can take a frame. Once the writer has
//   failed or stopped it answers yes, so that the next append is refused
//   with the writer's error instead of being waited for.
// - appendPixelBuffer returns at once when the input was ready; a caller that
//   appends without asking waits inside it until there is room. A refused
//   append (false) leaves the writer failed, with its error set.
// - The completion handler runs exactly once, when finishing is over, whether
//   it succeeded or not; status and error are final by then. A writer that
//   completed holds an error only where the movie is whole at its path but
//   the folder that holds it could not be flushed to disk after it was put
//   there, so that a power cut could still take the movie's move back.
// - Destroying the writer cancels whatever is under way: a finish in progress
//   ends at once, its handler still runs once, and nothing unfinished stays
//   at the output path.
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
  // The units the track counts in, before writing starts; without it the
  // track takes the first frame's timescale.
  virtual void setMediaTimeScale(std::int32_t timescale) = 0;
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
  // Returns at once; the handler runs once, when finishing is over, on a
  // thread of the layer's (within this call when none can be had). A writer
  // given no frame completes without writing anything: what stood at the
  // path stays.
  virtual void finishWritingWithCompletionHandler(std::function<void()> handler) = 0;
  virtual AssetWriterStatus status() = 0;
  virtual ErrorRef error() = 0;
};

// Makes the writer, its inputs and their adaptors.
class MediaPlatform {
 public:
  virtual ~MediaPlatform() = default;
  // Absent, with *error set, when the writer cannot be made. `path` is the
  // output's file location, a path and never a URL string.
  virtual std::unique_ptr<AssetWriter> createAssetWriter(const std::filesystem::path& path,
                                                         const std::string& fileType,
                                                         ErrorRef* error) = 0;
  virtual std::unique_ptr<AssetWriterInput> createAssetWriterInput(
      const std::string& mediaType, const Dictionary& outputSettings) = 0;
  virtual std::unique_ptr<PixelBufferAdaptor> createPixelBufferAdaptor(
      AssetWriterInput& input, const Dictionary& sourcePixelBufferAttributes) = 0;
};

}  // namespace media
