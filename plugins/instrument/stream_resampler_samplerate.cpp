// The stream resampled by libsamplerate at its best quality (Linux).
#include <samplerate.h>

#include <new>

#include "plugins/instrument/stream_resampler.h"

struct StreamResampler {
  SRC_STATE* state;
  double ratio;
};

// The libsamplerate state is made first and handed to the wrapper; if the wrapper's allocation
// fails the state is deleted here, so a null return holds nothing.
StreamResampler* createStreamResampler(double ratio) {
  int error = 0;
  SRC_STATE* state = src_new(SRC_SINC_BEST_QUALITY, 2, &error);
  if (state == nullptr) return nullptr;
  StreamResampler* resampler = new (std::nothrow) StreamResampler{state, ratio};
  if (resampler == nullptr) src_delete(state);
  return resampler;
}

void destroyStreamResampler(StreamResampler* resampler) {
  if (resampler == nullptr) return;
  src_delete(resampler->state);
  delete resampler;
}

void resetStreamResampler(StreamResampler* resampler) { src_reset(resampler->state); }

uint32_t resampleStream(StreamResampler* resampler, const float* in, uint32_t frames,
                        float* out, uint32_t capacity) {
  SRC_DATA data = {};
  data.data_in = in;
  data.input_frames = frames;
  data.src_ratio = resampler->ratio;
  uint32_t produced = 0;
  // One call may use only part of the block, so each round skips the frames used (two floats each)
  // and appends its output. Input left once out is full is not kept for later, so capacity must
  // cover the whole block.
  while (data.input_frames > 0 && produced < capacity) {
    data.data_out = out + 2 * produced;
    data.output_frames = capacity - produced;
    if (src_process(resampler->state, &data) != 0) break;
    produced += static_cast<uint32_t>(data.output_frames_gen);
    // A call that neither reads nor writes would repeat forever.
    if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
    data.data_in += data.input_frames_used * 2;
    data.input_frames -= data.input_frames_used;
  }
  return produced;
}
