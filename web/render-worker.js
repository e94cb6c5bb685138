// Renders a whole song to WAV bytes away from the page's thread, so that the page stays
// responsive and can show the progress.
import { SongCore } from './brplayer.js';

const PROGRESS_STEPS = 100;

self.onmessage = (event) => {
  const { wasm, song, seed } = event.data;
  try {
    let shown = -1;
    const core = SongCore.createSync(new WebAssembly.Module(wasm), {
      onProgress(done, total) {
        const step = Math.floor((done * PROGRESS_STEPS) / total);
        if (step !== shown) self.postMessage({ progress: step / PROGRESS_STEPS });
        shown = step;
      },
    });
    core.open(song, seed);
    const seconds = core.songLength();
    const started = performance.now();
    const wav = core.renderWav();
    const elapsed = (performance.now() - started) / 1000;
    self.postMessage({ wav, seconds, elapsed }, [wav.buffer]);
  } catch (error) {
    self.postMessage({ error: error.message });
  }
};
