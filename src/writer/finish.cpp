#include "writer/finish.h"

#include "common/messages.h"

void finishMovie(RunState& state) {
  state.input->markAsFinished();
  state.done = std::make_unique<std::binary_semaphore>(0);
  state.writer->finishWritingWithCompletionHandler([&state] { state.done->release(); });
  state.done->acquire();
  if (state.writer->status() != media::AssetWriterStatus::Completed) {
    reportFailure(messageLine(messages::kNotFinished, writerErrorText(*state.writer)));
  }
  // The movie is at its path, but a power cut could still take it back.
  if (state.writer->error()) reportFailure(messageLine(messages::kFolderNotFlushed, writerErrorText(*state.writer)));
  printSuccess(state.frame);
}
