// The song player core (brplayer.wasm) for JavaScript: the page, its render worker, its
// audio worklet and node all use it. One SongCore is one module instance with its own
// memory, holding at most one song: make a new one for every play and every render.

export const SAMPLE_RATE = 44100;
export const BLOCK_FRAMES = 512;
export const CHANNELS = 2;
const BLOCK_VALUES = BLOCK_FRAMES * CHANNELS;
const MAX_SEED = (1n << 64n) - 1n;

// The clock that seeds undetermined renders; strictly rising, so that two draws in a
// row get different seeds, as the native counter gives.
let clockOrigin = Math.floor(Math.random() * 2 ** 40);
let lastClock = 0;
function nanoseconds() {
  const now = globalThis.performance ? performance.now() : Date.now();
  let value = clockOrigin + Math.floor(now * 1e6);
  if (value <= lastClock) value = lastClock + 1;
  lastClock = value;
  return value;
}

// "", null or undefined: no seed (the details differ from render to render); otherwise
// a whole number from 0 to 2^64 - 1 as text, number or BigInt. Throws on anything else.
export function parseSeed(text) {
  if (text === null || text === undefined) return null;
  const trimmed = String(text).trim();
  if (trimmed === '') return null;
  if (!/^[0-9]+$/.test(trimmed) || BigInt(trimmed) > MAX_SEED)
    throw new Error(`the seed must be a whole number from 0 to ${MAX_SEED}, not '${trimmed}'`);
  return BigInt(trimmed);
}

// Seconds as brrender writes them (C's %g): six significant digits, no trailing zeros.
function secondsText(seconds) {
  let [mantissa, exponent] = seconds.toPrecision(6).split('e');
  if (mantissa.includes('.')) mantissa = mantissa.replace(/\.?0+$/, '');
  if (exponent === undefined) return `${mantissa} s`;
  const power = Number(exponent);
  return `${mantissa}e${power < 0 ? '-' : '+'}${String(Math.abs(power)).padStart(2, '0')} s`;
}

// m:ss of a length, rounded to the nearest second as a person says it (16.0 s: 0:16,
// 3:50.4: 3:50).
export function lengthText(seconds) {
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export async function compileCore(wasmBytes) {
  return WebAssembly.compile(wasmBytes);
}

export class SongCore {
  // Synchronous: for workers and the audio worklet, where it is allowed for any size.
  static createSync(module, options = {}) {
    const core = new SongCore(options);
    core.attach(new WebAssembly.Instance(module, core.imports()));
    return core;
  }

  static async create(module, options = {}) {
    const core = new SongCore(options);
    core.attach(await WebAssembly.instantiate(module, core.imports()));
    return core;
  }

  constructor({ onProgress = null } = {}) {
    this.onProgress = onProgress;
    this.exports = null;
    this.opened = false;
  }

  imports() {
    return {
      env: {
        hostNanoseconds: nanoseconds,
        hostProgress: (done, total) => this.onProgress && this.onProgress(done, total),
        emscripten_notify_memory_growth: () => {},
      },
    };
  }

  attach(instance) {
    this.exports = instance.exports;
    if (this.exports._initialize) this.exports._initialize();
  }

  // Memory views are made afresh each time: growing the memory detaches older ones.
  bytesAt(pointer, length) {
    return new Uint8Array(this.exports.memory.buffer, pointer, length);
  }

  text(pointer) {
    const bytes = new Uint8Array(this.exports.memory.buffer);
    let text = '';
    for (let i = pointer; bytes[i] !== 0; ++i) text += String.fromCharCode(bytes[i]);
    return text;
  }

  copyIn(bytes) {
    const pointer = this.exports.brAllocate(Math.max(bytes.length, 1));
    if (!pointer) throw new Error('out of memory for the song');
    this.bytesAt(pointer, bytes.length).set(bytes);
    return pointer;
  }

  // Null when the song file can be played, else the one-line reason (as brrender says it).
  songProblem(songBytes) {
    const pointer = this.copyIn(songBytes);
    const problem = this.exports.brSongProblem(pointer, songBytes.length);
    this.exports.brRelease(pointer);
    return problem ? this.text(problem) : null;
  }

  // Opens the song (null: the embedded one) with a seed from parseSeed (null: none) and
  // starts it at its beginning. Throws with the reason when the song cannot be played.
  open(songBytes = null, seed = null) {
    if (this.opened) throw new Error('this core has a song already: make a new one');
    let pointer = 0;
    let size = 0;
    if (songBytes) {
      const problem = this.songProblem(songBytes);
      if (problem) throw new Error(problem);
      pointer = this.copyIn(songBytes);
      size = songBytes.length;
    }
    const opened = this.exports.brOpenSong(pointer, size, seed !== null, seed === null ? 0n : seed);
    if (pointer) this.exports.brRelease(pointer);  // the player keeps no reference to it
    if (!opened) throw new Error('out of memory');
    this.opened = true;
  }

  songLength() {
    return this.exports.brSongLength();
  }

  // Null when the open song's length can be rendered in one piece, else the reason (as
  // brrender says it): brrender refuses such a song before rendering, and so does the page.
  lengthProblem() {
    const length = this.songLength();
    if (!Number.isFinite(length)) return "the song's length is not finite (is its tempo 0?)";
    if (!this.exports.brSongFits()) return `${secondsText(length)} is too long to render`;
    return null;
  }

  // The next 512 frames of 16-bit stereo, left and right interleaved; the view is valid
  // until the next call.
  renderBlock() {
    const pointer = this.exports.brRenderBlock();
    if (!pointer) throw new Error('no song is open');
    return new Int16Array(this.exports.memory.buffer, pointer, BLOCK_VALUES);
  }

  // The live controls of the editor page (see platform/wasm/entry.cpp).

  // The next block with only the audible instruments mixed; instrumentPeaks() then gives
  // each instrument's level in it.
  renderLiveBlock() {
    const pointer = this.exports.brRenderLiveBlock();
    if (!pointer) throw new Error('no song is open');
    return new Int16Array(this.exports.memory.buffer, pointer, BLOCK_VALUES);
  }

  // Bit k set: instrument k is heard.
  setAudible(mask) {
    this.exports.brSetAudible(mask >>> 0);
  }

  instrumentPeaks() {
    return new Float32Array(this.exports.memory.buffer, this.exports.brInstrumentPeaks(),
                            this.instrumentCount());
  }

  instrumentCount() {
    return this.exports.brInstrumentCount();
  }

  tempo() {
    return this.exports.brSongTempo();
  }

  playTime() {
    return this.exports.brPlayTime();
  }

  seek(seconds) {
    this.exports.brSeek(seconds);
  }

  // Puts the song in place of the open one from the next block on, at the same bar and
  // beat. Throws with the reason, the open song playing on, when it cannot be played.
  swapSong(songBytes) {
    const problem = this.songProblem(songBytes);
    if (problem) throw new Error(problem);
    const pointer = this.copyIn(songBytes);
    const swapped = this.exports.brSwapSong(pointer, songBytes.length);
    this.exports.brRelease(pointer);
    if (!swapped) throw new Error('out of memory');
  }

  // The whole song from its start as the bytes of a WAV file, exactly as the export
  // writes it.
  renderWav() {
    const lengthProblem = this.lengthProblem();
    if (lengthProblem) throw new Error(lengthProblem);
    const problem = this.exports.brRenderWav();
    if (problem) throw new Error(this.text(problem));
    return this.bytesAt(this.exports.brWavData(), this.exports.brWavSize()).slice();
  }
}
