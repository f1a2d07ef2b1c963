// The real binary, fed through a pipe as a renderer feeds it, and its movie
// read back by libavformat, libavcodec and ffprobe.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "binary_runs.h"
#include "common/messages.h"
#include "movie_atoms.h"
#include "movie_reader.h"
#include "media/prores/frame_syntax.h"
#include "rejected_command_lines.h"
#include "test_frames.h"

namespace {

namespace fs = std::filesystem;

// Sends the whole stream through the child's standard input and returns what the run left. The
// rate is text, unlike the sizes, so that a test can pass spellings such as "+0025"; sizes beyond
// int have to go to runTabrisk directly.
Outcome encode(const std::string& path, int width, int height, const std::string& fps,
               const std::string& stream) {
  RunOptions options;
  options.feed = bytesFeeder(stream);
  return runTabrisk({path, std::to_string(width), std::to_string(height), fps}, options);
}

// ffprobe's whole-file view: one line per stream field and per packet.
std::string probe(const std::string& path) {
  // Returns standard output alone, so a failing ffprobe shows up as a mismatch in the caller's
  // comparison. With the section wrappers off, what remains is bare key=value lines, in ffprobe's
  // own order and not in the order asked for here: profile comes out before codec_tag_string.
  return runProgram({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                     "stream=codec_name,codec_tag_string,profile,width,height,pix_fmt,color_space,"
                     "color_transfer,color_primaries,nb_frames:packet=pts",
                     "-of", "default=noprint_wrappers=1", path})
      .out;
}

TEST(CommandLine, EveryRejectedLineGivesOnlyTheUsageLineAndTouchesNothing) {
  // Each list replaces the child's whole environment; the last one leaves it empty.
  const std::vector<std::vector<std::string>> locales = {
      {"LC_ALL=C"}, {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"}, {"LANG=tr_TR.UTF-8", "LC_ALL=tr_TR.UTF-8"},
      {"LC_ALL=de_DE.ISO-8859-1"}, {}};
  TempDir dir;
  const std::string path = dir.path("standing.mov");
  writeFile(path, "already here");
  for (const auto& environment : locales) {
    for (const auto& line : kRejectedCommandLines) {
      const std::vector<std::string> args = withPath(line, path);
      RunOptions options;
      options.environment = &environment;
      // 12288 bytes, one full 64x48 frame at four bytes a pixel. A line wrongly accepted at that
      // size or smaller would have a frame to encode, and the standing file would show it.
      options.feed = bytesFeeder(std::string(64 * 48 * 4, 'x'));
      const Outcome o = runTabrisk(args, options);
      // Status 2 is kept for a rejected command line; runs that start and then fail end with 1.
      EXPECT_EQ(o.status, 2) << args.size();
      EXPECT_EQ(o.err, messages::kUsage);
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(readFile(path), "already here");
      EXPECT_EQ(fs::directory_iterator(dir.path()) == fs::directory_iterator(), false);
    }
  }
  // Counted after all the runs: a temporary file left by one of them would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(EndToEnd, PipedFramesBecomeAProRes4444MovieThatReadersAgreeOn) {
  struct Case {
    int width, height;
    std::string fps;
    int frames;
  };
  // 33x17 and 7x5 do not fill ProRes's 16-pixel macroblocks, 1x1 is the smallest frame, and
  // 2147483647 is the largest rate that still fits the int it is parsed into below. "+0025" has to
  // mean 25 to the tool as it does to std::stoi.
  const Case cases[] = {{33, 17, "30", 4}, {1, 1, "1", 3}, {64, 48, "2147483647", 3}, {7, 5, "+0025", 2}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.path("movie.mov");
    const std::string stream = testStream(c.width, c.height, c.frames);
    const Outcome o = encode(path, c.width, c.height, c.fps, stream);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "ok " + std::to_string(c.frames) + "\n");
    EXPECT_EQ(o.err, "");

    const ReadMovie r = readMovie(path);
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.videoStreams, 1);
    EXPECT_EQ(r.codecTag, MKTAG('a', 'p', '4', 'h'));
    EXPECT_EQ(r.bitsPerCodedSample, 32);
    ASSERT_EQ(r.frames.size(), static_cast<std::size_t>(c.frames));
    const int fps = std::stoi(c.fps);
    for (int n = 0; n < c.frames; ++n) {
      // Compared as times, n / fps, so the check does not depend on which time base the reader
      // reports.
      EXPECT_EQ(exactSeconds(r.pts[static_cast<std::size_t>(n)], r.timeBase), exactSeconds(n, AVRational{1, fps}));
      // Cuts frame n out of the raw stream: at 33x17 a frame is 2244 bytes, so frame 2 starts at
      // byte 4488. The cast comes first so that the product is computed in size_t.
      const Fidelity f = compare(r.frames[static_cast<std::size_t>(n)],
                                 stream.substr(static_cast<std::size_t>(n) * c.width * c.height * 4,
                                               static_cast<std::size_t>(c.width) * c.height * 4));
      ASSERT_TRUE(f.sizeMatches);
      EXPECT_EQ(f.alphaMismatches, 0u);
      // Alpha must be exact because ProRes codes it without loss; colour goes through a lossy
      // transform and gets a small tolerance.
      EXPECT_LE(f.worstColour, 6);
    }

    // ffprobe prints the packets ahead of the stream's fields, and the comparison is of the whole
    // text. A pts equal to n also means that one tick of the track is one frame.
    std::ostringstream expected;
    for (int n = 0; n < c.frames; ++n) expected << "pts=" << n << "\n";
    expected << "codec_name=prores\nprofile=4444\ncodec_tag_string=ap4h\nwidth=" << c.width
             << "\nheight=" << c.height << "\npix_fmt=yuva444p12le\ncolor_space=bt709\n"
             << "color_transfer=bt709\ncolor_primaries=bt709\nnb_frames=" << c.frames << "\n";
    EXPECT_EQ(probe(path), expected.str());
  }
}

// Every alpha value through the decodes users run: ffmpeg to RGBA, GStreamer's
// libav decoder and videoconvert, libavcodec with libswscale in this process,
// and the 16-bit value in the stream, which conversions to 8 bits by
// truncation or rounding bring back as well.
TEST(EndToEnd, EveryAlphaValueComesBackFromEveryDecode) {
  std::string frame;
  for (int y = 0; y < 2; ++y) {
    for (int a = 0; a < 256; ++a) {
      // Column a has alpha a in both rows. The colours are not premultiplied: at alpha 0 green is
      // 255. The third byte wraps on purpose of the cast, so a = 100 in row 1 gives 301, stored as
      // 45.
      const char pixel[4] = {static_cast<char>(a), static_cast<char>(255 - a), static_cast<char>(a * 3 + y), static_cast<char>(a)};
      frame.append(pixel, 4);
    }
  }
  TempDir dir;
  const std::string path = dir.path("m.mov");
  ASSERT_EQ(encode(path, 256, 2, "30", frame).out, "ok 1\n");
  const auto alphaOfRgba = [](const std::string& rgba) {
    std::vector<int> alpha;
    // Takes the fourth byte of each pixel and stops after the first row. Short output gives a
    // shorter list, which fails the comparison instead of being read past its end.
    for (std::size_t i = 3; i < rgba.size() && alpha.size() < 256; i += 4) alpha.push_back(static_cast<unsigned char>(rgba[i]));
    return alpha;
  };
  std::vector<int> every(256);
  for (int a = 0; a < 256; ++a) every[static_cast<std::size_t>(a)] = a;

  const Outcome ffmpeg = runProgram({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
  EXPECT_EQ(alphaOfRgba(ffmpeg.out), every) << ffmpeg.err;
  // The pixels leave through standard output, so -q is needed to keep gst-launch's own progress
  // lines out of them.
  const Outcome gstreamer = runProgram({"/usr/bin/gst-launch-1.0", "-q", "filesrc", "location=" + path, "!", "qtdemux", "!",
                                        "avdec_prores", "!", "videoconvert", "!", "video/x-raw,format=RGBA", "!", "fdsink", "fd=1"});
  EXPECT_EQ(alphaOfRgba(gstreamer.out), every) << gstreamer.err;
  const ReadMovie r = readMovie(path);
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(std::vector<int>(r.frames[0].alpha.begin(), r.frames[0].alpha.begin() + 256), every);
  const std::vector<std::uint16_t> wide = media::prores::readAsWritten(r.packets[0]).alpha;
  ASSERT_EQ(wide.size(), 512u);
  for (int a = 0; a < 256; ++a) {
    const int value = wide[static_cast<std::size_t>(a)];
    // Truncation and rounding together confine the value to 256a through 256a + 127, except at
    // 255, where the cap admits everything up to 65535. Plain widening by 257 would fail from a =
    // 128 on: 200 gives 51400, which rounds to 201. The last check also keeps the value within 127
    // of a * 257, which for a = 254 leaves 65151 alone.
    EXPECT_EQ(value >> 8, a);
    EXPECT_EQ(std::min((value + 128) >> 8, 255), a);
    EXPECT_NEAR(value, a * 257, 127) << a;
  }
}

// What editors read rather than guess: progressive frames, square pixels, and
// the name of the format, in the sample description and as ffprobe tells.
TEST(EndToEnd, TheTrackSaysProgressiveSquarePixelsAndNamesItsFormat) {
  TempDir dir;
  const std::string path = dir.path("m.mov");
  ASSERT_EQ(encode(path, 1920, 1080, "25", testStream(1920, 1080, 1)).out, "ok 1\n");
  const SampleDescription s = readSampleDescription(path);
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.format, "ap4h");
  EXPECT_EQ(s.compressorName, "Apple ProRes 4444");
  EXPECT_EQ(s.depth, 32);
  // In QuickTime's fiel atom a field count of 1 means progressive, and the field order is then 0.
  EXPECT_EQ(s.fiel, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(s.paspHorizontal, 1u);
  EXPECT_EQ(s.paspVertical, 1u);
  const Outcome probe = runProgram({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=field_order,sample_aspect_ratio",
                                    "-of", "default=noprint_wrappers=1", path});
  EXPECT_EQ(probe.out, "sample_aspect_ratio=1:1\nfield_order=progressive\n");
}

// MediaInfo: a reader that shares no code with libavformat.
TEST(EndToEnd, AnotherIndependentReaderAgrees) {
  TempDir dir;
  const std::string path = dir.path("m.mov");
  ASSERT_EQ(encode(path, 35, 21, "24", testStream(35, 21, 6)).out, "ok 6\n");
  const Outcome info = runProgram(
      {"/usr/bin/mediainfo",
       "--Inform=Video;%Format%|%Format_Version%|%Format_Profile%|%CodecID%|%ColorSpace%|%ChromaSubsampling%|"
       "%colour_primaries%|%transfer_characteristics%|%matrix_coefficients%|%FrameCount%|"
       "%Width%x%Height%|%FrameRate%",
       path});
  // Version 1 is the syntax's for 4:4:4 with alpha.
  EXPECT_EQ(info.out, "ProRes|Version 1|4444|ap4h|YUVA|4:4:4|BT.709|BT.709|BT.709|6|35x21|24.000\n");
}

// A producer that fails before its first frame (a glob that matches
// nothing, a missing module) leaves what stood at the path as it was.
TEST(EndToEnd, NoFrameWritesNothing) {
  TempDir dir;
  const std::string path = dir.path("m.mov");
  // A frame here is 128 bytes, so both inputs end before the first one is complete. That counts as
  // success with no frames, and not even a temporary file may remain.
  for (const char* partial : {"", "less than a frame"}) {
    const Outcome o = encode(path, 8, 4, "24", partial);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "ok 0\n");
    EXPECT_TRUE(folderEntries(dir.path()).empty()) << partial;
  }
  ASSERT_EQ(encode(path, 8, 4, "24", testStream(8, 4, 2)).out, "ok 2\n");
  const std::string older = readFile(path);
  // The same empty input with a movie already in place: it must survive byte for byte.
  const Outcome o = encode(path, 8, 4, "24", "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "ok 0\n");
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"m.mov"});
  EXPECT_EQ(readFile(path), older);
}

TEST(EndToEnd, PartialAndPausedInput) {
  TempDir dir;
  const std::string path = dir.path("m.mov");
  const std::string stream = testStream(8, 4, 3);
  // The tail is one byte short of a fourth 128-byte frame; it is dropped and the three whole
  // frames still make a movie.
  EXPECT_EQ(encode(path, 8, 4, "30", stream + stream.substr(0, 127)).out, "ok 3\n");
  EXPECT_EQ(readMovie(path, false).packets.size(), 3u);

  RunOptions paused;
  // Frame ends never fall on a piece's end before the last: the first frame finishes 28 bytes into
  // the third piece.
  paused.feed = trickleFeeder(stream, 50, 20);  // frames of 128 bytes, pauses mid-frame
  const Outcome o = runTabrisk({path, "8", "4", "30"}, paused);
  EXPECT_EQ(o.out, "ok 3\n");
  const ReadMovie r = readMovie(path);
  ASSERT_EQ(r.frames.size(), 3u);
  // The last frame is the one to check, since bytes lost or repeated at an earlier pause would
  // shift it.
  EXPECT_EQ(compare(r.frames[2], stream.substr(256)).alphaMismatches, 0u);
}

TEST(EndToEnd, AnUnreadableInputIsAFailureNotTheEnd) {
  TempDir dir;
  RunOptions options;
  // A directory can be opened for reading, but read fails on it with EISDIR. Taking that failure
  // for the end of input would report "ok 0".
  options.inputPath = dir.path();
  const Outcome o = runTabrisk({dir.path("m.mov"), "8", "4", "30"}, options);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, messageLine(messages::kInputUnreadable, "Is a directory"));
  EXPECT_EQ(o.out, "");
}

TEST(EndToEnd, WhatStandsAtTheOutputPath) {
  TempDir dir;
  const std::string stream = testStream(8, 4, 2);
  const std::string file = dir.path("old.mov");
  writeFile(file, "an old movie");
  EXPECT_EQ(encode(file, 8, 4, "30", stream).out, "ok 2\n");
  EXPECT_EQ(readMovie(file, false).packets.size(), 2u);

  const std::string target = dir.path("target"), link = dir.path("link.mov");
  writeFile(target, "keep me");
  // The link itself is replaced by the movie, and the file it pointed to is not written through.
  fs::create_symlink(target, link);
  EXPECT_EQ(encode(link, 8, 4, "30", stream).out, "ok 2\n");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(readFile(target), "keep me");

  const std::string folder = dir.path("folder");
  fs::create_directories(folder + "/inside");
  writeFile(folder + "/inside/f", "keep");
  const Outcome intoFolder = encode(folder, 8, 4, "30", stream);
  EXPECT_EQ(intoFolder.status, 1);
  // rfind with position 0 tests for a prefix only; the system's reason follows later in the same
  // line.
  EXPECT_EQ(intoFolder.err.rfind(std::string(messages::kWritingNotStarted) + "Optional(", 0), 0u) << intoFolder.err;
  EXPECT_NE(intoFolder.err.find("Is a directory"), std::string::npos);
  EXPECT_EQ(readFile(folder + "/inside/f"), "keep");

  const Outcome missing = encode(dir.path("no/such/m.mov"), 8, 4, "30", stream);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos);
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1);
  EXPECT_EQ(missing.out, "");
}

TEST(EndToEnd, SizesNoEncoderCanTakeFailAtOnceWithOneLine) {
  // Held as text because some exceed int. Several are picked for their arithmetic:
  // 2305843009213693952 is 2^61, so four bytes a pixel reach 2^63, and 3037000500 squared is just
  // past the largest signed 64-bit value.
  const std::pair<std::string, std::string> sizes[] = {
      {"9223372036854775807", "1"}, {"1", "9223372036854775807"}, {"2305843009213693952", "1"},
      {"70000", "70000"}, {"3037000500", "3037000500"}, {"65535", "65535"}, {"32768", "16"},
      {"16", "65535"}, {"16384", "8192"}, {"32767", "4081"}};
  for (const auto& [w, h] : sizes) {
    TempDir dir;
    RunOptions options;
    // Far less than one frame at any of these sizes. At a workable size such input ends with "ok
    // 0", so status 1 shows that the size was refused without waiting for a whole frame.
    options.feed = bytesFeeder(std::string(4096, 'x'));
    options.timeoutSeconds = 30;  // a run that hangs ends with status -1
    const Outcome o = runTabrisk({dir.path("m.mov"), w, h, "30"}, options);
    EXPECT_EQ(o.status, 1) << w << "x" << h;
    EXPECT_EQ(o.err.rfind(std::string(messages::kWritingNotStarted) + "Optional(", 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

}  // namespace
