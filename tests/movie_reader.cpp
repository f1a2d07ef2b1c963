/*
 * Demuxes a movie with FFmpeg and, on request, decodes it into plain structs that hold no FFmpeg
 * pointers. readMovie notes the stream's parameters, then takes the packets in file order: each is
 * copied, held to the ProRes syntax and only then sent to the decoder, whose frames pass through
 * readFrame into RGBA. An FFmpeg error is told in ReadMovie::failure, beside whatever was gathered
 * before it.
 */
#include "movie_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>

#include "media/prores/frame_syntax.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// Owns the FFmpeg objects of one read, so that each early return in readMovie frees them. FFmpeg's
// free functions accept pointers that are still null, so a half-filled one may be destroyed.
struct Contexts {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ~Contexts() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

std::vector<std::uint8_t> toRgba(const AVFrame* f) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(f->width) * f->height * 4);
  // Source and target have the same size, so only the pixel format changes and the chroma is
  // brought to full width.
  SwsContext* sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                   f->width, f->height, AV_PIX_FMT_RGBA,
                                   SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                   nullptr, nullptr);
  if (!sws) return {};
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // Video range in (0), full range out (1), with neutral brightness, contrast and saturation (1 <<
  // 16 is 1.0 in fixed point). BT.709 is used whatever matrix the frame is tagged with.
  sws_setColorspaceDetails(sws, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
  std::uint8_t* dst[4] = {rgba.data()};
  int stride[4] = {f->width * 4};
  sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
  sws_freeContext(sws);
  return rgba;
}

// One packet may yield no frame or several, so the decoder is emptied after each send. EAGAIN (it
// wants more input) and EOF (it is drained) both count as success.
bool receiveAll(Contexts& c, ReadMovie& movie) {
  for (;;) {
    const int rc = avcodec_receive_frame(c.codec, c.frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return false;
    movie.frames.push_back(readFrame(c.frame));
    av_frame_unref(c.frame);
  }
}

// Every ProRes packet held to the syntax as strict decoders read it, which
// FFmpeg's decoder does not check; inside a test, a fault fails it, so that
// no test that reads a movie can let one pass.
void holdToTheSyntax(const std::string& path, ReadMovie& movie) {
  // Only the first fault is kept, so a movie adds at most one failure to a test. The packet must
  // already be in movie.packets, as the last one is read.
  if (movie.codec != AV_CODEC_ID_PRORES || !movie.syntaxFault.empty()) return;
  const media::prores::SyntaxReading reading = media::prores::readAsWritten(movie.packets.back(), static_cast<int>(movie.packets.size()) - 1);
  if (reading.fault.empty()) return;
  movie.syntaxFault = reading.fault;
  if (testing::UnitTest::GetInstance()->current_test_info()) ADD_FAILURE() << path << ": " << reading.fault;
}

}  // namespace

ReadFrame readFrame(const AVFrame* f) {
  ReadFrame frame;
  frame.pts = f->pts;
  frame.primaries = f->color_primaries;
  frame.transfer = f->color_trc;
  frame.matrix = f->colorspace;
  frame.rgba = toRgba(f);
  // Alpha is byte 3 of each four: bytes 3 and 7 for two pixels. A failed conversion leaves both
  // vectors empty.
  for (std::size_t i = 3; i < frame.rgba.size(); i += 4) frame.alpha.push_back(frame.rgba[i]);
  return frame;
}

ReadMovie readMovie(const std::string& path, bool decode) {
  ReadMovie movie;
  Contexts c;
  if (avformat_open_input(&c.format, path.c_str(), nullptr, nullptr) < 0) {
    movie.failure = "cannot open";
    return movie;
  }
  if (avformat_find_stream_info(c.format, nullptr) < 0) {
    movie.failure = "no stream info";
    return movie;
  }
  int index = -1;
  for (unsigned i = 0; i < c.format->nb_streams; ++i) {
    if (c.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++movie.videoStreams;
      // With several video streams the last one is read; videoStreams tells how many there were.
      index = static_cast<int>(i);
    }
  }
  if (index < 0) {
    movie.failure = "no video stream";
    return movie;
  }
  const AVStream* st = c.format->streams[index];
  const AVCodecParameters* par = st->codecpar;
  movie.codec = par->codec_id;
  movie.codecTag = par->codec_tag;
  movie.profile = par->profile;
  movie.width = par->width;
  movie.height = par->height;
  movie.bitsPerCodedSample = par->bits_per_coded_sample;
  movie.pixelFormat = static_cast<AVPixelFormat>(par->format);
  movie.primaries = par->color_primaries;
  movie.transfer = par->color_trc;
  movie.matrix = par->color_space;
  movie.range = par->color_range;
  movie.timeBase = st->time_base;
  movie.streamDuration = st->duration;

  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  c.codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
  // A missing decoder is a failure only when frames are wanted.
  if (decode && (!c.codec || avcodec_parameters_to_context(c.codec, par) < 0 ||
                 avcodec_open2(c.codec, decoder, nullptr) < 0)) {
    movie.failure = "no decoder";
    return movie;
  }
  while (av_read_frame(c.format, c.packet) >= 0) {
    if (c.packet->stream_index == index) {
      movie.pts.push_back(c.packet->pts);
      movie.durations.push_back(c.packet->duration);
      movie.packets.emplace_back(reinterpret_cast<const char*>(c.packet->data),
                                 static_cast<std::size_t>(c.packet->size));
      holdToTheSyntax(path, movie);
      // A decoding failure does not end the loop, so later packets are still recorded and checked.
      if (decode && (avcodec_send_packet(c.codec, c.packet) < 0 || !receiveAll(c, movie))) {
        movie.failure = "decoding failed";
      }
    }
    av_packet_unref(c.packet);
  }
  // A null packet starts draining; without it, frames the decoder still holds back would be lost.
  if (decode && (avcodec_send_packet(c.codec, nullptr) < 0 || !receiveAll(c, movie))) {
    movie.failure = "decoding failed";
  }
  return movie;
}

void readEveryMovieIn(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::recursive_directory_iterator at(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && at != end; at.increment(error)) {
    // Never a pipe or a device that a test put there, nor through a link;
    // and only a QuickTime file, which begins with its file type's atom, not
    // what a test wrote to stand at a path.
    if (at->symlink_status(error).type() != fs::file_type::regular || at->path().extension() != ".mov") continue;
    // Zeroed, so a file too short to hold the type at bytes 4 to 7 cannot match.
    char start[8] = {};
    std::ifstream(at->path(), std::ios::binary).read(start, sizeof start);
    // The result is dropped: the syntax check reports its fault itself and needs no decoding.
    if (std::string_view(start + 4, 4) == "ftyp") readMovie(at->path().string(), false);
  }
}

std::string exactSeconds(std::int64_t pts, AVRational timeBase) {
  // pts × num / den, reduced; 128-bit so that no product wraps.
  __extension__ using Wide = __int128;
  Wide num = static_cast<Wide>(pts) * timeBase.num;
  Wide den = timeBase.den;
  Wide a = num < 0 ? -num : num, b = den;
  // Euclid's algorithm on the magnitudes; the sign stays in num. A pts of 10 at 1/24 has the
  // divisor 2 and gives "5/12"; a pts of 0 has the divisor 24 and gives "0/1".
  while (b != 0) {
    const Wide t = a % b;
    a = b;
    b = t;
  }
  if (a != 0) {
    num /= a;
    den /= a;
  }
  return std::to_string(static_cast<long long>(num)) + "/" + std::to_string(static_cast<long long>(den));
}
