// Streams a song in the audio rendering thread: the core renders one 512-frame block
// whenever the previous one has been played out, so blocks start at the same song
// times as in the listen flow (every 512 frames from time 0). The page steers it by
// messages: play, pause, seek, loop, which instruments are heard, and a new song to put
// in place of the playing one, which takes effect at the next block. A song that cannot
// be played is answered with its reason; the old one plays on. Seeks go to the start of
// the block that holds the time, so that blocks start where they start when the song
// plays from its beginning and the page's sync (counted in those blocks) is what is heard;
// a song that moves, whose notes start on their frames, goes to the time's own frame.
import { SongCore, BLOCK_FRAMES, SAMPLE_RATE } from './brplayer.js';

const PCM_SCALE = 1 / 32768;
const REPORT_FRAMES = SAMPLE_RATE / 20;  // position and levels go to the page 20 times a second

class SongPlayerProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { wasm, song, seed, seconds = 0, audible = 0xFFFFFFFF, loop = null,
            playing = true, seekId = 0, swapId = 0 } = options.processorOptions;
    this.core = SongCore.createSync(new WebAssembly.Module(wasm));
    this.core.open(song, seed);
    this.core.setAudible(audible);
    this.blockFrame = 0;           // the song frame of the current block's first frame
    this.blockStart = null;        // and its start time
    if (seconds > 0) this.core.seek(this.core.seekTime(seconds));
    this.loop = loop;
    this.playing = playing;
    this.block = null;
    this.position = BLOCK_FRAMES;  // frames of the current block already played
    this.blockEnd = BLOCK_FRAMES;  // and the frames of it that are played
    this.peak = 0;
    this.peaks = new Float32Array(32);
    this.framesSinceReport = 0;
    this.running = true;
    this.tap = null;               // { frames, left, right, filled } while the page listens
    this.seekId = seekId;          // the page's last seek, so that it can drop older reports
    this.swapId = swapId;          // and its last song taken, whose time the reports count
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(message) {
    if (message === 'stop') {
      this.running = false;
    } else if (message.type === 'play') {
      this.playing = true;
    } else if (message.type === 'pause') {
      this.playing = false;
      this.report();
    } else if (message.type === 'seek') {
      this.seekId = message.id;
      this.seek(message.seconds);
    } else if (message.type === 'loop') {
      this.loop = message.loop;
      this.blockEnd = this.playedFrames();
    } else if (message.type === 'audible') {
      this.core.setAudible(message.mask);
    } else if (message.type === 'swap') {
      this.swapId = message.id;
      try {
        const started = Date.now();
        this.core.swapSong(message.song);
        this.port.postMessage({ type: 'swapped', id: message.id, seconds: this.core.playTime(),
                                ms: Date.now() - started });
      } catch (error) {
        this.port.postMessage({ type: 'swapped', id: message.id, problem: error.message });
      }
    } else if (message.type === 'tap') {
      this.tap = { frames: message.frames, left: new Float32Array(message.frames),
                   right: new Float32Array(message.frames), filled: 0, id: message.id };
    }
  }

  // A seek starts a fresh block at the time: what is left of the current one is dropped.
  seek(seconds) {
    this.core.seek(this.core.seekTime(seconds));
    this.position = BLOCK_FRAMES;
    this.report();
  }

  // frame: the song frame that goes out next; contextFrame: the context's frame at which
  // it goes out (the end of the quantum just filled), for the page's heard position.
  report(contextFrame = currentFrame) {
    this.port.postMessage({ type: 'tick', seconds: this.core.playTime() -
                              (BLOCK_FRAMES - this.position) / SAMPLE_RATE,
                            frame: this.nextFrame(),
                            contextFrame, playing: this.playing, seekId: this.seekId,
                            swapId: this.swapId,
                            peak: this.peak, peaks: this.peaks.slice() });
    this.framesSinceReport = 0;
    this.peak = 0;
    this.peaks.fill(0);
  }

  // Null after a seek until the block at the new time starts.
  nextFrame() {
    if (this.position < this.blockEnd) return this.blockFrame + this.position;
    const onTheRun = this.blockStart !== null && !this.loopEnds() &&
                     this.core.playTime() === this.core.nextBlockStart(this.blockStart);
    return onTheRun ? this.blockFrame + BLOCK_FRAMES : null;
  }

  // The loop's end, where a seek to it goes: the first block of the bar after the loop
  // (a first-version song's block that starts that bar's notes), or that bar's own frame
  // in a song that moves.
  loopEnd() {
    return this.loop ? this.core.seekTime(this.loop.to) : Infinity;
  }

  loopEnds() {
    return this.core.playTime() >= this.loopEnd();
  }

  nextBlock() {
    if (this.loopEnds()) this.core.seek(this.core.seekTime(this.loop.from));
    const start = this.core.playTime();
    // A seek or a swap moves the time off the blocks' run: their frame is found afresh.
    if (this.blockStart !== null && start === this.core.nextBlockStart(this.blockStart)) {
      this.blockFrame += BLOCK_FRAMES;
    } else {
      const at = this.core.blockAt(start);
      this.blockFrame = at.frame + Math.round((start - at.seconds) * SAMPLE_RATE);
    }
    this.blockStart = start;
    this.block = this.core.renderLiveBlock();
    const peaks = this.core.instrumentPeaks();
    for (let i = 0; i < peaks.length; ++i) this.peaks[i] = Math.max(this.peaks[i], peaks[i]);
    this.position = 0;
    this.blockEnd = this.playedFrames();
  }

  // The frames of the current block that are played: a loop that ends inside it (on a
  // moving song's frame) leaves out the frames from its end on, the next bar's.
  playedFrames() {
    if (this.blockStart === null) return BLOCK_FRAMES;
    const end = Math.round((this.loopEnd() - this.blockStart) * SAMPLE_RATE);
    return end > 0 && end < BLOCK_FRAMES ? end : BLOCK_FRAMES;
  }

  process(inputs, outputs) {
    if (!this.running) return false;
    const [left, right] = outputs[0];
    if (!this.playing) return true;  // the outputs stay silent
    for (let i = 0; i < left.length; ++i) {
      if (this.position >= this.blockEnd) this.nextBlock();
      const l = this.block[2 * this.position] * PCM_SCALE;
      const r = this.block[2 * this.position + 1] * PCM_SCALE;
      left[i] = l;
      if (right) right[i] = r;
      this.peak = Math.max(this.peak, Math.abs(l), Math.abs(r));
      ++this.position;
    }
    if (this.tap) this.fillTap(left, right || left);
    this.framesSinceReport += left.length;
    if (this.framesSinceReport >= REPORT_FRAMES) this.report(currentFrame + left.length);
    return true;
  }

  // The page's tests listen to the exact output through this.
  fillTap(left, right) {
    const tap = this.tap;
    const count = Math.min(left.length, tap.frames - tap.filled);
    tap.left.set(left.subarray(0, count), tap.filled);
    tap.right.set(right.subarray(0, count), tap.filled);
    tap.filled += count;
    if (tap.filled === tap.frames) {
      this.port.postMessage({ type: 'tap', id: tap.id, left: tap.left, right: tap.right },
                            [tap.left.buffer, tap.right.buffer]);
      this.tap = null;
    }
  }
}

registerProcessor('song-player', SongPlayerProcessor);
