#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "media/asset_writer.h"
#include "media/pipeline/frame_encoder.h"
#include "media/pipeline/frame_queue.h"
#include "media/container/movie_file.h"
#include "media/pipeline/reorder_window.h"
#include "media/pipeline/track_clock.h"
#include "media/video_format.h"
#include "media/pipeline/worker_plan.h"
#include "media/prores/kernels.h"
#include "media/base/mutex.h"

namespace media {

// What stands behind the writer. Appended frames wait in a short queue; each
// worker converts and encodes one with its own encoder, straight from the
// frame's pixel buffer; the packets reach the movie in order through the
// reorder window. Both are bounded, so memory does
// not follow the producer. The status settles once: every failure, a finish
// and the destructor each end it.
//
// One mutex guards the coordination; the queue, the window and the clock are
// plain parts that it guards. The movie file is not guarded: the holder of
// the window's token writes to it, and the finisher once the workers are gone.
class EncodingPipeline {
 public:
  // The workers' encoders take their kernels from `instructionSets`.
  EncodingPipeline(std::filesystem::path path, WorkerPlan asked, prores::InstructionSetMask instructionSets);
  EncodingPipeline(const EncodingPipeline&) = delete;
  EncodingPipeline& operator=(const EncodingPipeline&) = delete;
  // Cancels whatever is under way, finishing included: its handler still
  // runs once, before this returns, and the unfinished file is removed.
  ~EncodingPipeline();

  // `timescale` 0: the first frame's.
  void addVideoTrack(const VideoFormat& format, std::int32_t timescale) EXCLUDES(mutex_);
  void refuseTrack(ErrorRef error) EXCLUDES(mutex_);

  bool start() EXCLUDES(mutex_);
  void startSession(MediaTime time) EXCLUDES(mutex_);
  bool hasStarted() EXCLUDES(mutex_);
  bool isReady() EXCLUDES(mutex_);
  bool append(const PixelBufferRef& buffer, MediaTime time) EXCLUDES(mutex_);
  void markFinished() EXCLUDES(mutex_);
  void finish(std::function<void()> handler) EXCLUDES(mutex_);

  AssetWriterStatus status() EXCLUDES(mutex_);
  ErrorRef error() EXCLUDES(mutex_);

 private:
  struct Worker {
    Worker(const VideoFormat& format, prores::InstructionSetMask sets) : encoder(format, sets) {}
    FrameEncoder encoder;
  };

  ErrorRef openWorkers() REQUIRES(mutex_);
  ErrorRef startWorkers() REQUIRES(mutex_);
  bool writing() const REQUIRES(mutex_) { return status_ == AssetWriterStatus::Writing; }
  bool full() const REQUIRES(mutex_) { return queue_.full() || window_.full(); }
  void fail(ErrorRef error) REQUIRES(mutex_);
  void work(Worker& worker) EXCLUDES(mutex_);
  void muxDuePackets() REQUIRES(mutex_);
  ErrorRef writePacket(const ReorderWindow::Packet& packet, std::int32_t timescale);
  void settle() EXCLUDES(mutex_);
  void stopWorkers() EXCLUDES(mutex_);

  const std::filesystem::path path_;
  const WorkerPlan asked_;
  const prores::InstructionSetMask instructionSets_;
  // Made by start(), then only read, by their own threads.
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;  // joined by the finisher, or by the destructor
  std::thread finisher_;
  MovieFile file_;

  Mutex mutex_;
  CondVar jobsChanged_{&mutex_};  // a job was queued, or the workers are to stop
  CondVar progress_{&mutex_};     // room for a frame, a packet written, or the status settled
  WorkerPlan plan_ GUARDED_BY(mutex_);
  VideoFormat format_ GUARDED_BY(mutex_);
  bool hasTrack_ GUARDED_BY(mutex_) = false;
  ErrorRef trackError_ GUARDED_BY(mutex_);
  TrackClock clock_ GUARDED_BY(mutex_);
  FrameQueue queue_ GUARDED_BY(mutex_);
  ReorderWindow window_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool inputFinished_ GUARDED_BY(mutex_) = false;
  bool finishRequested_ GUARDED_BY(mutex_) = false;
  AssetWriterStatus status_ GUARDED_BY(mutex_) = AssetWriterStatus::Unknown;
  ErrorRef error_ GUARDED_BY(mutex_);
};

}  // namespace media
