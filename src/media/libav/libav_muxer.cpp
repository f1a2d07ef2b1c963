// The process's only use of FFmpeg's libraries, built as a module of its
// own: libavformat's QuickTime muxer over the movie file's descriptor.

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "media/libav/av_error.h"
#include "media/muxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace media {

namespace {

constexpr int kIoBufferBytes = 1 << 20;
// FFmpeg 6.1 renamed the profiles; 7 removed the old names.
#if defined(AV_PROFILE_PRORES_4444)
constexpr int kProfile4444 = AV_PROFILE_PRORES_4444;
#else
constexpr int kProfile4444 = FF_PROFILE_PRORES_4444;
#endif
constexpr const char* kCompressorName = "Apple ProRes 4444";

// The layer's colour codes are libav's values.
static_assert(kColourBt709 == AVCOL_PRI_BT709 && kColourBt709 == AVCOL_TRC_BT709 && kColourBt709 == AVCOL_SPC_BT709);
static_assert(kColourUnspecified == AVCOL_PRI_UNSPECIFIED && kColourUnspecified == AVCOL_TRC_UNSPECIFIED &&
              kColourUnspecified == AVCOL_SPC_UNSPECIFIED);

// The libraries' own log lines would reach the tool's standard error; what
// matters of a failure comes back in the layer's errors instead.
void silenceTheLibraries() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

class LibavMuxer final : public Muxer {
 public:
  explicit LibavMuxer(MuxerOutput& output) : output_(output) {}
  ~LibavMuxer() override;
  LibavMuxer(const LibavMuxer&) = delete;
  LibavMuxer& operator=(const LibavMuxer&) = delete;

  ErrorRef open(const VideoFormat& format);
  ErrorRef writeHeader(std::int32_t timescale, std::int32_t frameDuration) override;
  ErrorRef writePacket(const std::uint8_t* data, std::size_t size, std::int64_t pts) override;
  ErrorRef writeTrailer() override;

 private:
  void describeTrack(const VideoFormat& format);
  // The muxer's code, or the output's error that it kept.
  ErrorRef failure(int code, const char* what) const;
  static int writeBytes(void* opaque, std::uint8_t* data, int size);
  static std::int64_t seekTo(void* opaque, std::int64_t offset, int whence);

  MuxerOutput& output_;
  AVCodecParameters* parameters_ = nullptr;
  AVPacket* packet_ = nullptr;  // what a written frame is handed to the muxer in
  std::int32_t timescale_ = 0;
  std::int32_t frameDuration_ = 1;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVStream* stream_ = nullptr;
};

LibavMuxer::~LibavMuxer() {
  if (format_) avformat_free_context(format_);
  if (io_) av_freep(&io_->buffer);
  avio_context_free(&io_);
  av_packet_free(&packet_);
  avcodec_parameters_free(&parameters_);
}

ErrorRef LibavMuxer::open(const VideoFormat& format) {
  silenceTheLibraries();
  parameters_ = avcodec_parameters_alloc();
  packet_ = av_packet_alloc();
  if (!parameters_ || !packet_) return avError(AVERROR(ENOMEM), "describing the video track");
  describeTrack(format);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (!buffer) return avError(AVERROR(ENOMEM), "allocating the output buffer");
  io_ = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &LibavMuxer::writeBytes, &LibavMuxer::seekTo);
  if (!io_) {
    av_free(buffer);
    return avError(AVERROR(ENOMEM), "allocating the output context");
  }
  io_->seekable = AVIO_SEEKABLE_NORMAL;

  const AVOutputFormat* mov = av_guess_format("mov", nullptr, nullptr);
  if (!mov) return makeError(AVERROR_MUXER_NOT_FOUND, "finding the QuickTime muxer", "libavformat has none");
  const int rc = avformat_alloc_output_context2(&format_, mov, nullptr, nullptr);
  if (rc < 0) return avError(rc, "creating the QuickTime muxer");
  format_->pb = io_;
  return nullptr;
}

void LibavMuxer::describeTrack(const VideoFormat& format) {
  parameters_->codec_type = AVMEDIA_TYPE_VIDEO;
  parameters_->codec_id = AV_CODEC_ID_PRORES;
  parameters_->codec_tag = MKTAG('a', 'p', '4', 'h');
  parameters_->profile = kProfile4444;
  parameters_->format = AV_PIX_FMT_YUVA444P10LE;
  parameters_->bits_per_raw_sample = 10;
  // Depth 32 in the sample description: the track carries alpha.
  parameters_->bits_per_coded_sample = 32;
  parameters_->width = format.width;
  parameters_->height = format.height;
  parameters_->color_primaries = static_cast<AVColorPrimaries>(format.colour[ColourProperty::Primaries]);
  parameters_->color_trc = static_cast<AVColorTransferCharacteristic>(format.colour[ColourProperty::Transfer]);
  parameters_->color_space = static_cast<AVColorSpace>(format.colour[ColourProperty::Matrix]);
  parameters_->color_range = AVCOL_RANGE_MPEG;
  // Written as the 'fiel' and 'pasp' atoms, which editors read rather than
  // guess: progressive frames of square pixels.
  parameters_->field_order = AV_FIELD_PROGRESSIVE;
  parameters_->sample_aspect_ratio = AVRational{1, 1};
}

ErrorRef LibavMuxer::writeHeader(std::int32_t timescale, std::int32_t frameDuration) {
  stream_ = avformat_new_stream(format_, nullptr);
  if (!stream_) return avError(AVERROR(ENOMEM), "adding the video track");
  int rc = avcodec_parameters_copy(stream_->codecpar, parameters_);
  if (rc < 0) return avError(rc, "describing the video track");
  stream_->time_base = AVRational{1, timescale};
  timescale_ = timescale;
  frameDuration_ = frameDuration;
  // The sample description's compressor name, which editors show as the format.
  rc = av_dict_set(&stream_->metadata, "encoder", kCompressorName, 0);
  if (rc < 0) return avError(rc, "describing the video track");

  AVDictionary* options = nullptr;
  const std::string scale = std::to_string(timescale);
  // The track counts in the frames' own timescale and carries no edit list,
  // so frame n is presented at exactly n / timescale in every reader.
  av_dict_set(&options, "video_track_timescale", scale.c_str(), 0);
  av_dict_set(&options, "movie_timescale", scale.c_str(), 0);
  av_dict_set(&options, "use_editlist", "0", 0);
  av_dict_set(&options, "movflags", "+write_colr", 0);
  rc = avformat_write_header(format_, &options);
  av_dict_free(&options);
  return failure(rc, kWritingTheHeader);
}

// The bytes stay the caller's: av_write_frame neither keeps nor frees them.
ErrorRef LibavMuxer::writePacket(const std::uint8_t* data, std::size_t size, std::int64_t pts) {
  packet_->data = const_cast<std::uint8_t*>(data);
  packet_->size = static_cast<int>(size);
  packet_->pts = packet_->dts = pts;
  packet_->duration = frameDuration_;
  packet_->flags = AV_PKT_FLAG_KEY;
  av_packet_rescale_ts(packet_, AVRational{1, timescale_}, stream_->time_base);
  packet_->stream_index = stream_->index;
  const int rc = av_write_frame(format_, packet_);
  // Every packet reaches the file at once: what a killed run leaves holds
  // every frame it wrote, for a salvage to take.
  if (rc >= 0) avio_flush(io_);
  return failure(rc, kWritingAFrame);
}

ErrorRef LibavMuxer::writeTrailer() {
  const int rc = av_write_trailer(format_);
  if (rc >= 0) avio_flush(io_);
  return failure(rc, kWritingTheIndex);
}

ErrorRef LibavMuxer::failure(int code, const char* what) const {
  if (code < 0) return avError(code, what);
  if (io_->error < 0) return avError(io_->error, what);
  return nullptr;
}

int LibavMuxer::writeBytes(void* opaque, std::uint8_t* data, int size) {
  return static_cast<LibavMuxer*>(opaque)->output_.write(data, size);
}

std::int64_t LibavMuxer::seekTo(void* opaque, std::int64_t offset, int whence) {
  MuxerOutput& output = static_cast<LibavMuxer*>(opaque)->output_;
  if (whence & AVSEEK_SIZE) return output.size();
  return output.seek(offset, whence & ~AVSEEK_FORCE);
}

}  // namespace

}  // namespace media

extern "C" __attribute__((visibility("default"))) media::Muxer* tabriskOpenMuxer2(const media::VideoFormat& format,
                                                                                  media::MuxerOutput& output,
                                                                                  media::ErrorRef& failure) {
  auto muxer = std::make_unique<media::LibavMuxer>(output);
  failure = muxer->open(format);
  return failure ? nullptr : muxer.release();
}

// The entry's name and type are the interface's.
static_assert(std::is_same_v<decltype(&tabriskOpenMuxer2), media::OpenMuxer>);
