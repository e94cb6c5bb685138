// Streams a song in the audio rendering thread: the core renders one 512-frame block
// whenever the previous one has been played out, so blocks start at the same song
// times as in the listen flow (every 512 frames from time 0).
import { SongCore, BLOCK_FRAMES, SAMPLE_RATE } from './brplayer.js';

const PCM_SCALE = 1 / 32768;
const REPORT_FRAMES = SAMPLE_RATE / 10;  // time and level go to the page ten times a second

class SongPlayerProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { wasm, song, seed } = options.processorOptions;
    this.core = SongCore.createSync(new WebAssembly.Module(wasm));
    this.core.open(song, seed);
    this.block = null;
    this.position = BLOCK_FRAMES;  // frames of the current block already played
    this.framesPlayed = 0;
    this.peak = 0;
    this.framesSinceReport = 0;
    this.running = true;
    this.port.onmessage = (event) => {
      if (event.data === 'stop') this.running = false;
    };
  }

  process(inputs, outputs) {
    if (!this.running) return false;
    const [left, right] = outputs[0];
    for (let i = 0; i < left.length; ++i) {
      if (this.position === BLOCK_FRAMES) {
        this.block = this.core.renderBlock();
        this.position = 0;
      }
      const l = this.block[2 * this.position] * PCM_SCALE;
      const r = this.block[2 * this.position + 1] * PCM_SCALE;
      left[i] = l;
      if (right) right[i] = r;
      this.peak = Math.max(this.peak, Math.abs(l), Math.abs(r));
      ++this.position;
    }
    this.framesPlayed += left.length;
    this.framesSinceReport += left.length;
    if (this.framesSinceReport >= REPORT_FRAMES) {
      this.port.postMessage({ seconds: this.framesPlayed / SAMPLE_RATE, peak: this.peak });
      this.framesSinceReport = 0;
      this.peak = 0;
    }
    return true;
  }
}

registerProcessor('song-player', SongPlayerProcessor);
