#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/asset_writer.h"
#include "media/ffmpeg/frame_encoder.h"
#include "media/ffmpeg/movie_file.h"
#include "media/ffmpeg/video_format.h"
#include "media/ffmpeg/worker_plan.h"

struct AVPacket;

namespace media {

// What stands behind the writer: appended frames wait in a short queue;
// each worker converts and encodes one with its own encoder; packets reach
// the movie strictly in presentation order through a reorder window. Both
// are bounded, so memory does not follow the producer. Every failure settles
// the status once.
class EncodingPipeline {
 public:
  EncodingPipeline(std::filesystem::path path, WorkerPlan asked);
  EncodingPipeline(const EncodingPipeline&) = delete;
  EncodingPipeline& operator=(const EncodingPipeline&) = delete;
  ~EncodingPipeline();

  void addVideoTrack(const VideoFormat& format);
  void refuseTrack(ErrorRef error);

  bool start();
  void startSession(MediaTime time);
  bool hasStarted();
  bool isReady();
  bool append(const PixelBufferRef& buffer, MediaTime time);
  void markFinished();
  void finish(std::function<void()> handler);

  AssetWriterStatus status();
  ErrorRef error();

 private:
  struct Job {
    PixelBufferRef buffer;
    std::int64_t pts = 0;
    std::int64_t sequence = 0;
  };
  struct Slot {
    AVPacket* packet = nullptr;
    bool ready = false;
  };
  using Lock = std::unique_lock<std::mutex>;

  ErrorRef openEncoders();
  ErrorRef startWorkers();
  ErrorRef presentationTime(MediaTime time, std::int64_t* pts);
  void fail(ErrorRef error);
  bool full() const {
    return queueCount_ >= queue_.size() ||
           appended_ - written_ >= static_cast<std::int64_t>(window_.size());
  }
  void work(FrameEncoder& encoder, AVPacket* packet);
  void muxReadyPackets(Lock& lock, const FrameEncoder& encoder);
  ErrorRef writePacket(const FrameEncoder& encoder, AVPacket* packet, std::int32_t timescale);
  ErrorRef writeHeader(const FrameEncoder& encoder, std::int32_t timescale, bool withoutFrames);
  void settle();
  ErrorRef finishFile(std::int32_t timescale);
  void stopWorkers();

  const std::filesystem::path path_;
  const WorkerPlan asked_;
  WorkerPlan plan_;  // settled with the track's size
  VideoFormat format_;
  bool hasTrack_ = false;
  ErrorRef trackError_;
  std::vector<std::unique_ptr<FrameEncoder>> encoders_;
  std::vector<AVPacket*> packets_;  // one per worker, then one per window slot
  MovieFile file_;
  std::vector<std::thread> workers_;
  std::thread finisher_;

  std::mutex mutex_;
  std::condition_variable jobsChanged_;
  std::condition_variable progress_;
  std::vector<Job> queue_;  // a ring of frames that no worker has taken yet
  std::size_t queueHead_ = 0;
  std::size_t queueCount_ = 0;
  std::vector<Slot> window_;  // by sequence modulo its size
  std::int64_t appended_ = 0;
  std::int64_t written_ = 0;
  bool muxing_ = false;
  bool stopping_ = false;
  bool inputFinished_ = false;
  bool finishRequested_ = false;
  bool sessionStarted_ = false;
  MediaTime sessionStart_ = kMediaTimeZero;
  std::int32_t timescale_ = 0;
  std::int64_t lastPts_ = -1;
  AssetWriterStatus status_ = AssetWriterStatus::Unknown;
  ErrorRef error_;
};

}  // namespace media
