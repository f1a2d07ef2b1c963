/*
 * Joins the asset writer interfaces to one EncodingPipeline per writer. The writer makes the
 * pipeline, and addInput() checks the input's settings, adds the track and gives the input a share
 * of the pipeline. From then on the adaptor appends frames through its input, and the writer
 * starts, finishes and reports on the same pipeline. The pixel buffer pool can be had only once
 * the pipeline has started.
 */
#include "media/platform/platform.h"

#include <malloc.h>
#include <pthread.h>

#include <cerrno>
#include <optional>

#include "media/pipeline/encoding_pipeline.h"
#include "media/pipeline/process_limits.h"
#include "media/video_format.h"

namespace media {

namespace {

// Holds settings until a writer adds it. pipeline_ stays null until attach(), and an input that
// was refused never gets one.
class PlatformInput : public AssetWriterInput {
 public:
  PlatformInput(std::string mediaType, Dictionary settings)
      : mediaType_(std::move(mediaType)), settings_(std::move(settings)) {}

  // Writing is offline: there is nothing to trade for latency.
  void setExpectsMediaDataInRealTime(bool) override {}
  // addInput() reads this value once, so it has to be set before the input is added.
  void setMediaTimeScale(std::int32_t timescale) override { timescale_ = timescale; }
  // An input that belongs to no writer answers yes, so that its append is
  // refused rather than waited for.
  bool isReadyForMoreMediaData() override { return !pipeline_ || pipeline_->isReady(); }
  void markAsFinished() override {
    if (pipeline_) pipeline_->markFinished();
  }

  const std::string& mediaType() const { return mediaType_; }
  const Dictionary& settings() const { return settings_; }
  std::int32_t timescale() const { return timescale_; }
  const std::shared_ptr<EncodingPipeline>& pipeline() const { return pipeline_; }
  void attach(std::shared_ptr<EncodingPipeline> pipeline) { pipeline_ = std::move(pipeline); }

 private:
  const std::string mediaType_;
  const Dictionary settings_;
  std::int32_t timescale_ = 0;
  std::shared_ptr<EncodingPipeline> pipeline_;
};

// Keeps a plain reference to its input, so the input must outlive each use of the adaptor.
class PlatformAdaptor : public PixelBufferAdaptor {
 public:
  PlatformAdaptor(PlatformInput& input, const Dictionary& attributes)
      : input_(input), size_(parseSourceAttributes(attributes)) {}

  std::shared_ptr<PixelBufferPool> pixelBufferPool() override {
    // Null until the input is attached and the pipeline has started, or for as long as the
    // attributes gave no size. After that the one pool is kept and returned on later calls, so its
    // buffers are reused.
    if (!pool_ && size_ && input_.pipeline() && input_.pipeline()->hasStarted()) {
      pool_ = PixelBufferPool::create(size_->width, size_->height);
    }
    return pool_;
  }

  bool appendPixelBuffer(const PixelBufferRef& buffer, MediaTime time) override {
    // Without a pipeline the append is refused, which matches the readiness such an input reports.
    return input_.pipeline() && input_.pipeline()->append(buffer, time);
  }

 private:
  PlatformInput& input_;
  const std::optional<SourceSize> size_;
  std::shared_ptr<PixelBufferPool> pool_;
};

class PlatformWriter : public AssetWriter {
 public:
  PlatformWriter(std::filesystem::path path, const PlatformOptions& options)
      : pipeline_(std::make_shared<EncodingPipeline>(std::move(path), options.plan, options.instructionSets)) {}

  void addInput(AssetWriterInput& input) override {
    auto* own = dynamic_cast<PlatformInput*>(&input);
    // Refuses an input of another implementation, and one that already feeds a writer, this one
    // included. addInput() returns nothing, so the refusal is left with the pipeline, where
    // startWriting() and error() can show it.
    if (!own || own->pipeline()) {
      pipeline_->refuseTrack(makeError(EINVAL, "adding an input", "the input cannot be added"));
      return;
    }
    VideoFormat format;
    if (ErrorRef refusal = parseOutputSettings(own->mediaType(), own->settings(), &format)) {
      pipeline_->refuseTrack(std::move(refusal));
      return;
    }
    pipeline_->addVideoTrack(format, own->timescale());
    // Attached last, so that a refused input keeps no pipeline.
    own->attach(pipeline_);
  }

  bool startWriting() override { return pipeline_->start(); }
  void startSessionAtSourceTime(MediaTime time) override { pipeline_->startSession(time); }
  void finishWritingWithCompletionHandler(std::function<void()> handler) override {
    pipeline_->finish(std::move(handler));
  }
  AssetWriterStatus status() override { return pipeline_->status(); }
  ErrorRef error() override { return pipeline_->error(); }

 private:
  // Shared with the attached input, which may still call into it after the writer has gone.
  std::shared_ptr<EncodingPipeline> pipeline_;
};

class Platform : public MediaPlatform {
 public:
  explicit Platform(PlatformOptions options) : options_(options) {}

  std::unique_ptr<AssetWriter> createAssetWriter(const std::filesystem::path& path,
                                                 const std::string& fileType,
                                                 ErrorRef* error) override {
    // The error is written only on this path, so a caller tells failure by the null writer. The
    // path itself is not looked at here.
    if (fileType != avfoundation::AVFileTypeQuickTimeMovie) {
      *error = makeError(EINVAL, "creating the writer",
                         "the file type " + fileType + " is not supported; only QuickTime is");
      return nullptr;
    }
    return std::make_unique<PlatformWriter>(path, options_);
  }

  std::unique_ptr<AssetWriterInput> createAssetWriterInput(const std::string& mediaType,
                                                           const Dictionary& settings) override {
    return std::make_unique<PlatformInput>(mediaType, settings);
  }

  std::unique_ptr<PixelBufferAdaptor> createPixelBufferAdaptor(
      AssetWriterInput& input, const Dictionary& attributes) override {
    auto* own = dynamic_cast<PlatformInput*>(&input);
    // The adaptor needs the pipeline behind the input, which only this platform's own inputs have.
    if (!own) return nullptr;
    return std::make_unique<PlatformAdaptor>(*own, attributes);
  }

 private:
  const PlatformOptions options_;
};

}  // namespace

std::unique_ptr<MediaPlatform> makePlatform(PlatformOptions options) {
  return std::make_unique<Platform>(options);
}

// Both only lower what a thread maps: where either is refused, threads map
// more address space, and nothing else changes.
void confineEveryNewThread() {
  (void)::mallopt(M_ARENA_MAX, 1);
  // The attributes start out with the defaults and only the stack size is changed. If that size is
  // refused, the process default is left as it was.
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return;
  if (::pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0) {
    (void)::pthread_setattr_default_np(&attributes);
  }
  ::pthread_attr_destroy(&attributes);
}

}  // namespace media
