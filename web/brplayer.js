// The song player core (brplayer.wasm) for JavaScript: the page, its render worker, its
// audio worklet and node all use it. One SongCore is one module instance with its own
// memory, holding at most one song: make a new one for every play and every render.

export const SAMPLE_RATE = 44100;
export const BLOCK_FRAMES = 512;
export const CHANNELS = 2;
const BLOCK_VALUES = BLOCK_FRAMES * CHANNELS;
const MAX_SEED = (1n << 64n) - 1n;
// The sizes of the library's structures in the module's memory (wasm32).
const SONG_INFO_BYTES = 40;
const SYNC_BYTES = 32;
const EVENT_BYTES = 24;
const SYNC_SCRATCH_BYTES = 64;
const BAR_BEAT_TICK_BYTES = 12;
const ARGUMENT_STATUS = -5;       // BR_ERROR_ARGUMENT: asked with no room  // the handle, then one structure the calls fill

function syncRow(view, at) {
  return { sinceNote: view.getFloat32(at, true), note: view.getUint32(at + 4, true),
           velocity: view.getUint32(at + 8, true), notes: view.getUint32(at + 12, true),
           rms: view.getFloat32(at + 16, true), peak: view.getFloat32(at + 20, true),
           envelope: view.getFloat32(at + 24, true), hasLevels: view.getUint32(at + 28, true) };
}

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

// The time on the same beat in the song open in toClock as `seconds` in the one open in
// fromClock (SongCores), through each song's tempo map or tempo, as a swap keeps it; 0
// when either has no beats (a song of no tempo, such as a file of zeros).
export function sameBarTime(fromClock, toClock, seconds) {
  const time = toClock.timeOfBeats(fromClock.beatsAt(seconds));
  return Number.isFinite(time) && time > 0 ? time : 0;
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

  // The song clock (player/song_clock.h), which needs no open song: the player's blocks,
  // whose start times accumulate in single precision, and the loader's ticks.

  // The block that holds the time: its first frame (as the library counts frames) and
  // its start. Seeking to that start starts the same blocks as playing from the
  // beginning, so the same notes start at the same frames as the library's sync says.
  blockAt(seconds) {
    return { frame: this.exports.brBlockHolding(seconds) * BLOCK_FRAMES,
             seconds: this.exports.brBlockStartHolding(seconds) };
  }

  // Where a seek to the time goes: the start of the block that holds it, or for a song
  // that moves (its notes on their frames) the time itself.
  seekTime(seconds) {
    return this.exports.brSeekTime(seconds);
  }

  // The start time of the block after the one that starts at the time.
  nextBlockStart(seconds) {
    return this.exports.brNextBlockStart(seconds);
  }

  // The open song's clock: where a time stands in (fractional) beats, and a beat's time,
  // through its tempo map or its tempo.
  beatsAt(seconds) {
    return this.exports.brBeatsAt(seconds);
  }

  timeOfBeats(beats) {
    return this.exports.brTimeOfBeats(beats);
  }

  // The start of a bar from 1 (bars + 1: the end of the last one).
  barTime(bar) {
    return this.exports.brBarTime(bar);
  }

  // The bars a song of the length spans (at least one).
  barsUpTo(seconds) {
    return this.exports.brBarsUpTo(seconds);
  }

  // { bar, beat, tick } heard at the time: a beat has begun once the block that starts
  // its notes has (a moving song's: once its frame has come). Null for the tempo 0.
  barBeatTickAt(seconds) {
    if (this.clockScratch === undefined) {
      this.clockScratch = this.exports.brAllocate(BAR_BEAT_TICK_BYTES);
      if (!this.clockScratch) throw new Error('out of memory for the clock');
    }
    if (!this.exports.brBarBeatTickAt(seconds, this.clockScratch)) return null;
    const [bar, beat, tick] = new Uint32Array(this.exports.memory.buffer, this.clockScratch, 3);
    return { bar, beat, tick };
  }

  // The live controls of the editor page (see web/module/player_exports.cpp).

  // The next block with only the audible instruments heard; instrumentPeaks() then gives
  // each instrument's peak in it, in 16-bit full scale (an unheard one: its tails only).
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

  // Goes to the time as a render from the start reaches it (seconds of work for a time
  // late in the song).
  seekExactly(seconds) {
    if (!this.exports.brSeekExactly(seconds)) throw new Error('out of memory for the seek');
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

  // The library's sync on a player of this core's own (include/brplayer.h), opened with
  // the song (null: the embedded one) and the seed of the player that is heard, so that
  // its details are those heard. Throws with the library's message when it fails.
  syncOpen(songBytes = null, seed = null, names = null) {
    if (this.sync !== undefined) throw new Error('this core has a sync player already');
    const pointer = songBytes ? this.copyIn(songBytes) : 0;
    const handle = this.exports.brAllocate(SYNC_SCRATCH_BYTES);
    if (!handle) throw new Error('out of memory for the sync');
    this.scratch = handle;
    const status = this.exports.brSyncOpen(pointer, songBytes ? songBytes.length : 0,
                                           seed !== null, seed === null ? 0n : seed, handle);
    if (pointer) this.exports.brRelease(pointer);  // the library copies the bytes
    this.sync = new Int32Array(this.exports.memory.buffer, handle, 1)[0];
    this.checkSync(status);
    if (names) {
      const bytes = new TextEncoder().encode(names.join('\n'));
      const text = this.copyIn(bytes);
      const named = this.exports.brSyncSetNames(this.sync, text, bytes.length);
      this.exports.brRelease(text);
      this.checkSync(named);
    }
  }

  checkSync(status) {
    if (status !== 0) throw new Error(this.text(this.exports.brSyncMessage(this.sync)));
  }

  syncClose() {
    if (this.sync === undefined) return;
    this.exports.brSyncClose(this.sync);
    this.exports.brRelease(this.scratch);
    this.sync = undefined;
  }

  // br_song_info: sample rate, instruments, tempo, ticks per beat, beats per bar, blocks,
  // frames, seconds, note-ons.
  syncInfo() {
    this.checkSync(this.exports.brSyncInfo(this.sync, this.scratch));
    const view = new DataView(this.exports.memory.buffer, this.scratch, SONG_INFO_BYTES);
    const word = (i) => view.getUint32(4 * i, true);
    return { sampleRate: word(0), instruments: word(1), tempo: word(2), ticksPerBeat: word(3),
             beatsPerBar: word(4), blocks: word(5), frames: Number(view.getBigUint64(24, true)),
             seconds: view.getFloat32(32, true), noteOns: word(9) };
  }

  syncName(slot) {
    const place = this.scratch;
    this.checkSync(this.exports.brSyncName(this.sync, slot, place));
    return this.text(new Uint32Array(this.exports.memory.buffer, place, 1)[0]);
  }

  // br_sync of the slot at the frame.
  syncAt(slot, frame) {
    this.checkSync(this.exports.brSyncAt(this.sync, slot, BigInt(frame), this.scratch));
    return syncRow(new DataView(this.exports.memory.buffer, this.scratch, SYNC_BYTES), 0);
  }

  // The frame heard when the output has played `seconds` of the song and `latency`
  // seconds of it are still on their way (never before 0 nor past the song's end).
  syncFromClock(seconds, latency) {
    this.checkSync(this.exports.brSyncFromClock(this.sync, seconds, latency, this.scratch));
    return Number(new BigUint64Array(this.exports.memory.buffer, this.scratch, 1)[0]);
  }

  // Every note-on of the song, in onset order: { slot, note, velocity, time, onsetFrame }.
  syncEvents() {
    const count = this.syncCount((events, capacity, rows) =>
      this.exports.brSyncEvents(this.sync, events, capacity, rows), EVENT_BYTES);
    const { pointer, rows } = count;
    const view = new DataView(this.exports.memory.buffer, pointer, rows * EVENT_BYTES);
    const events = [];
    for (let i = 0; i < rows; ++i) {
      const at = i * EVENT_BYTES;
      events.push({ slot: view.getUint32(at, true), note: view.getUint32(at + 4, true),
                    velocity: view.getUint32(at + 8, true), time: view.getFloat32(at + 12, true),
                    onsetFrame: Number(view.getBigUint64(at + 16, true)) });
    }
    this.exports.brRelease(pointer);
    return events;
  }

  // Renders the song with the sync player's seed for its levels (seconds of work: for a
  // worker), then each block's RMS and peak per instrument, row block * instruments + slot.
  syncLevels() {
    this.checkSync(this.exports.brSyncPrepareLevels(this.sync));
    const { pointer, rows } = this.syncCount((table, capacity, count) =>
      this.exports.brSyncTable(this.sync, table, capacity, count), SYNC_BYTES);
    const view = new DataView(this.exports.memory.buffer, pointer, rows * SYNC_BYTES);
    const rms = new Float32Array(rows);
    const peak = new Float32Array(rows);
    for (let i = 0; i < rows; ++i) {
      rms[i] = view.getFloat32(i * SYNC_BYTES + 16, true);
      peak[i] = view.getFloat32(i * SYNC_BYTES + 20, true);
    }
    this.exports.brRelease(pointer);
    return { rms, peak };
  }

  // Asks a filling call for its count with no room, then fills a block of that size.
  syncCount(fill, rowBytes) {
    const place = this.scratch;
    const asked = fill(0, 0, place);
    const rows = new Uint32Array(this.exports.memory.buffer, place, 1)[0];
    if (rows === 0) {
      if (asked !== 0 && asked !== ARGUMENT_STATUS) this.checkSync(asked);
      return { pointer: this.exports.brAllocate(1), rows: 0 };
    }
    const pointer = this.exports.brAllocate(Math.max(1, rows * rowBytes));
    if (!pointer) throw new Error('out of memory for the sync');
    const status = fill(pointer, rows, place);
    if (status !== 0) {
      this.exports.brRelease(pointer);
      this.checkSync(status);
    }
    return { pointer, rows };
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
