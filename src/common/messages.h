#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "media/asset_writer.h"

// Every line the tool writes. UTF-8 whatever the locale.
namespace messages {
inline constexpr std::string_view kUsage =
    "kullanım: tabrisk <çıktı.mov> <genişlik> <yükseklik> <fps>\n";
inline constexpr std::string_view kWriterNotCreated = "yazıcı açılamadı: ";
inline constexpr std::string_view kWritingNotStarted = "yazma başlamadı: ";
inline constexpr std::string_view kNoFrameBuffer = "kare arabelleği yok\n";
inline constexpr std::string_view kFrameNotWritten = "kare yazılamadı: ";
inline constexpr std::string_view kNotFinished = "bitirilemedi: ";
inline constexpr std::string_view kSuccess = "ok ";
inline constexpr std::string_view kInputUnreadable = "girdi okunamadı: ";
inline constexpr std::string_view kFrameCounterFull = "kare sayacı doldu\n";
inline constexpr std::string_view kUnexpected = "beklenmeyen hata: ";
inline constexpr std::string_view kResultNotWritten = "sonuç yazılamadı: ";
inline constexpr std::string_view kFolderNotFlushed = "film yerinde ama klasörü diske yazılamadı: ";
// Every one of them, for what must cover them all (their tests, the manual page).
inline constexpr std::string_view kAll[] = {kUsage,           kWriterNotCreated, kWritingNotStarted, kNoFrameBuffer,
                                            kFrameNotWritten,  kNotFinished,      kSuccess,           kInputUnreadable,
                                            kFrameCounterFull, kUnexpected,       kResultNotWritten,  kFolderNotFlushed};
}  // namespace messages

// The usage line on standard error, then status 2.
[[noreturn]] void printUsage();
// A program's own usage line, the same way.
[[noreturn]] void refuseCommandLine(std::string_view usage);
// `message` (a whole line, or a program's lines each whole) on standard error
// in one write, then status 1.
[[noreturn]] void reportFailure(std::string_view message);
// Runs a program's body and leaves with the status it returns; an exception
// that escapes it ends the run with its line instead.
[[noreturn]] void runAndLeave(const std::function<int()>& body);
// "ok <frames>" on standard output, checked: a line that cannot be written
// ends the run with its cause and status 1.
void printSuccess(std::int64_t frames);
// The writer's error as "nil" or "Optional(<debug description>)".
std::string writerErrorText(media::AssetWriter& writer);
// A prefix, a rendered error and the newline. The error is written so that
// the line stays one line of UTF-8, whatever bytes a path in it holds.
std::string messageLine(std::string_view prefix, std::string_view detail);
// `text` with a backslash doubled and every byte of a control character
// (C0, DEL, C1) or of no valid UTF-8 sequence written as \xhh, two lowercase
// hex digits; everything else as it is. Undone by reading \\ as a backslash
// and \xhh as that byte.
std::string escapedForLine(std::string_view text);
