/*
 * Runs the parser in a child process, because a rejected line exits, and compares either the
 * printed numbers or the usage line and status.
 */
#include "run/arguments.h"

#include <gtest/gtest.h>

#include "child_process.h"
#include "common/messages.h"
#include "rejected_command_lines.h"

namespace {

Outcome parse(std::vector<std::string> args) {
  return runInChild([&] {
    RunState state;
    state.args = std::move(args);
    parseArguments(state);
    std::printf("%lld %lld %d", static_cast<long long>(state.width),
                static_cast<long long>(state.height), state.fps);
  });
}

TEST(ParseArguments, RejectsEveryWrongLineWithTheUsageLineAndStatusTwo) {
  for (const auto& line : kRejectedCommandLines) {
    const Outcome o = parse(withPath(line, "a.mov", "tabrisk"));
    EXPECT_EQ(o.status, 2) << line.size();
    EXPECT_EQ(o.err, messages::kUsage);
    EXPECT_EQ(o.out, "");
  }
}

TEST(ParseArguments, AcceptsAnyPathAndTheLargestValues) {
  // An empty path is accepted, as are a plus sign and leading zeros: "000480" is read as decimal
  // 480, not as octal.
  EXPECT_EQ(parse({"tabrisk", "", "+640", "000480", "25"}).out, "640 480 25");
  // A leading dash does not make the path an option. The numbers are the largest that int64 and
  // int32 hold.
  const Outcome largest = parse({"x", "-not-an-option", "9223372036854775807", "1", "2147483647"});
  EXPECT_EQ(largest.status, 0);
  EXPECT_EQ(largest.out, "9223372036854775807 1 2147483647");
}

}  // namespace
