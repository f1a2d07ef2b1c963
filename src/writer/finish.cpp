#include "writer/finish.h"

#include <cstdio>
#include <string>

#include "run/messages.h"

void finishMovie(RunState& state) {
  state.input->markAsFinished();
  state.done = std::make_unique<std::binary_semaphore>(0);
  state.writer->finishWritingWithCompletionHandler([&state] { state.done->release(); });
  state.done->acquire();
  if (state.writer->status() != media::AssetWriterStatus::Completed) {
    reportFailure(messageLine(messages::kNotFinished, writerErrorText(*state.writer)));
  }
  const std::string line = std::string(messages::kSuccess) + std::to_string(state.frame) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}
