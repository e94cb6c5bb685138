// The levels of the page's lanes: the library renders the whole song with the seed of the
// player that is heard (seconds of work, so away from the page's thread), and its sync
// table gives each block's RMS and peak per instrument.
import { SongCore } from './brplayer.js';

self.onmessage = (event) => {
  const { wasm, song, seed, id } = event.data;
  try {
    const core = SongCore.createSync(new WebAssembly.Module(wasm));
    core.syncOpen(song, seed);
    const { instruments } = core.syncInfo();
    const { rms, peak } = core.syncLevels();
    core.syncClose();
    self.postMessage({ id, instruments, rms, peak }, [rms.buffer, peak.buffer]);
  } catch (error) {
    self.postMessage({ id, error: error.message });
  }
};
