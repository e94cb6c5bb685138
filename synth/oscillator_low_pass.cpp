#include "synth/oscillator_low_pass.h"

#include "runtime/vector_form.h"
#include "synth/filter.h"
#include "synth/ladder.h"
#include "synth/unison_copies.h"
#include "synth/unison_copies_avx2.h"

namespace {

// The ladder over the frames before a chunk, whose samples are final, stepped a frame
// at a time in the chunk's frame loop on a copy of the cursor, which the loop keeps in
// registers; one whose end is 0 does nothing.
struct LadderBeside {
  LadderCursor* cursor;
  uint32_t end;
  LadderCursor start() const { return *cursor; }
  [[gnu::always_inline]] void step(LadderCursor& local) const { local.stepOne(end); }
  void finish(const LadderCursor& local) const {
    *cursor = local;
    cursor->stepTo(end);
  }
  LadderBeside spent() const { return {cursor, 0}; }
};

}  // namespace

void renderOscillatorWithLowPass(const OscillatorBlock& block, WavetableGenerator& generator,
                                 float channelGain[2], Filter& lowPass, StereoBuffer out,
                                 uint32_t frames) {
  // Beside one vector of copies the ladder would wait on itself most of the time anyway:
  // it runs after them, which spares the code of one more loop with it inside.
  if (!block.audible || block.copies <= COPIES_PER_VECTOR) {
    renderOscillator(block, generator, channelGain, out, frames);
    processFilter(lowPass, FILTER_LOWPASS, out, frames);
    return;
  }
  CopyRun run;
  startCopies(block, generator, channelGain, run);
  LadderCursor ladder = startLadder(lowPass, out);
#if BR_HAVE_AVX2
  if (run.singleWraps && useAvx2()) {
    runCopiesWithLadderAvx2(run, out, frames, ladder);
    finishCopies(block, run, generator, channelGain);
    finishLadder(lowPass, ladder);
    return;
  }
#endif
  // The ladder of a chunk's frames runs in the next chunk's frame loop.
  runCopies(run, out, frames, [&ladder](uint32_t first) { return LadderBeside{&ladder, first}; });
  finishCopies(block, run, generator, channelGain);
  ladder.stepTo(frames);
  finishLadder(lowPass, ladder);
}
