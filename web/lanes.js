// Each instrument's lane while the song plays: its name, its notes coming in from the
// right and struck at the line of what is heard now, and its level, all from the library's
// sync on a player of the page's own (same song, same seed as the one heard).
//
// What is heard lags what the worklet has handed out by the audio output's latency: the
// worklet reports which song frame goes out at which frame of the audio context, and the
// frame heard now is that of the context's time less baseLatency + outputLatency.
import { BLOCK_FRAMES, SAMPLE_RATE, SongCore } from './brplayer.js';

const LANE_HEIGHT = 24;
const NAME_WIDTH = 92;
const LEVEL_WIDTH = 56;
const SECONDS_BEFORE = 2.4;   // of the past on the left of the now line
const SECONDS_AFTER = 0.8;    // of the coming notes on its right
const FLASH_SECONDS = 0.15;
const REPORTS_KEPT = 40;      // two seconds of the worklet's reports
const METER_DECIBELS = 60;
const LEVELS_DELAY_MS = 400;
const MAX_STEP_FRAMES = SAMPLE_RATE / 4;  // a longer step is a seek, not the song moving on
const LEAD_RESET_SECONDS = 0.03;
const LEAD_DRIFT = 0.001;     // seconds per second the clocks may part

// The song frame heard now, from the worklet's reports and the audio context's clock.
export class HeardClock {
  constructor() {
    this.reports = [];
    this.seen = null;   // { time, at }: when the context's time was last seen to move
    this.frame = null;
    this.heardContext = null;  // the context's time heard at the last call, and when
  }

  // frame went out (or goes out) at the context's frame contextFrame.
  report(frame, contextFrame) {
    this.reports.push({ frame, contextFrame });
    if (this.reports.length > REPORTS_KEPT) this.reports.shift();
  }

  // A seek or a pause: what was reported no longer goes on.
  reset() {
    this.reports.length = 0;
  }

  // The context's currentTime moves in steps of the audio thread's callbacks (several
  // render quanta), seen late by up to a callback. Against the page's clock, its lead at
  // the steps is the greatest lead seen: the time is the page's clock plus that lead, which
  // moves smoothly. The lead may drift down slowly (the two clocks' rates) and starts
  // afresh when the context stops or jumps.
  contextTime(context, now) {
    const time = context.currentTime;
    const lead = time - now / 1000;
    const since = this.seen ? (now - this.seen.at) / 1000 : 0;
    if (!this.seen || lead > this.seen.lead || lead < this.seen.lead - LEAD_RESET_SECONDS) {
      this.seen = { lead, at: now };
    } else {
      this.seen = { lead: Math.max(lead, this.seen.lead - LEAD_DRIFT * since), at: now };
    }
    return Math.min(now / 1000 + this.seen.lead, time + LEAD_RESET_SECONDS);
  }

  static latency(context) {
    return (context.baseLatency || 0) + (context.outputLatency || 0);
  }

  // The frame heard at `now` (performance.now()), or null before any report. sync maps
  // the played position and the latency to the heard frame (brSyncFromClock).
  heard(context, now, sync) {
    if (this.reports.length === 0) return this.frame;
    const played = this.contextTime(context, now) * SAMPLE_RATE;
    const latency = HeardClock.latency(context);
    // The latest report at or before the context frame heard now.
    const heardContext = played - latency * SAMPLE_RATE;
    this.heardContext = { seconds: heardContext / SAMPLE_RATE, at: now };
    let report = this.reports[0];
    for (const r of this.reports) if (r.contextFrame <= heardContext) report = r;
    const playedSeconds = (report.frame + played - report.contextFrame) / SAMPLE_RATE;
    const frame = sync(playedSeconds, latency);
    // Never back, but for a seek.
    if (this.frame === null || frame >= this.frame || this.frame - frame > MAX_STEP_FRAMES)
      this.frame = frame;
    return this.frame;
  }
}

function meterValue(level) {
  return level > 0 ? Math.max(0, 1 + (20 * Math.log10(level)) / METER_DECIBELS) : 0;
}

export class SyncLanes {
  constructor(canvas) {
    this.canvas = canvas;
    this.core = null;
    this.worker = null;
    this.opens = 0;
    this.clear();
    // For the page's tests: every note-on mark struck, with the heard frames of the
    // animation frame that struck it and of the one before.
    this.drawn = [];
    this.shown = [];  // the RMS each lane shows
  }

  clear() {
    this.names = [];
    this.events = [];        // per slot, in onset order
    this.info = null;
    this.levels = null;      // { instruments, rms, peak } once the worker is done
    this.counts = [];        // note-ons struck per slot
    this.lows = [];          // the lowest note of each lane, its bottom
    this.lastFrame = null;
  }

  // Opens the sync player for the song heard (bytes, seed, names) and starts the worker
  // on its levels; the lanes show the new song from the next animation frame on.
  async open(module, wasmBytes, bytes, seed, names) {
    const ticket = ++this.opens;
    const core = await SongCore.create(module);
    core.syncOpen(bytes, seed, names);
    if (ticket !== this.opens) {
      core.syncClose();
      return;
    }
    this.core?.syncClose();
    this.core = core;
    this.clear();
    this.info = core.syncInfo();
    this.names = Array.from({ length: this.info.instruments }, (_, i) => core.syncName(i));
    this.events = this.names.map(() => []);
    for (const event of core.syncEvents()) this.events[event.slot]?.push(event);
    this.counts = this.names.map(() => 0);
    this.lows = this.events.map((events) => events.reduce((low, e) => Math.min(low, e.note), 127) - 2);
    this.canvas.dataset.instruments = String(this.names.length);
    this.canvas.dataset.levels = 'pending';
    this.worker?.terminate();
    this.worker = null;
    clearTimeout(this.levelTimer);
    // While edits follow each other, only the last one's levels are rendered.
    this.levelTimer = setTimeout(() => this.prepareLevels(ticket, wasmBytes, bytes, seed),
                                 LEVELS_DELAY_MS);
  }

  prepareLevels(ticket, wasmBytes, bytes, seed) {
    this.worker = new Worker('sync-worker.js', { type: 'module' });
    this.worker.onmessage = (event) => {
      if (event.data.id !== ticket) return;
      this.worker.terminate();
      this.worker = null;
      if (event.data.error) {
        this.canvas.dataset.levels = 'failed';
        return;
      }
      this.levels = event.data;
      this.canvas.dataset.levels = 'ready';
    };
    this.worker.postMessage({ wasm: wasmBytes, song: bytes, seed, id: ticket });
  }

  // The library's heard frame for a played position and latency.
  fromClock(seconds, latency) {
    return this.core ? this.core.syncFromClock(seconds, latency) : 0;
  }

  // Strikes the note-ons whose onsets the heard frame has reached since the last frame.
  strike(frame, now) {
    const step = this.lastFrame === null ? Infinity : frame - this.lastFrame;
    const moving = step >= 0 && step <= MAX_STEP_FRAMES;
    this.names.forEach((_, slot) => {
      const notes = this.core.syncAt(slot, frame).notes;
      if (moving) {
        for (let i = this.counts[slot]; i < notes; ++i) {
          const event = this.events[slot][i];
          this.drawn.push({ slot, note: event.note, onsetFrame: event.onsetFrame, frame,
                            previousFrame: this.lastFrame, at: now });
        }
      }
      this.counts[slot] = notes;
    });
    this.lastFrame = frame;
  }

  // One animation frame: frame is the song frame heard (null: nothing heard yet).
  draw(frame, now, playing) {
    const canvas = this.canvas;
    const scale = window.devicePixelRatio || 1;
    const width = canvas.clientWidth || 400;
    const height = LANE_HEIGHT * this.names.length;
    if (canvas.width !== Math.round(width * scale) || canvas.height !== Math.round(height * scale)) {
      canvas.width = Math.round(width * scale);
      canvas.height = Math.round(height * scale);
      canvas.style.height = `${height}px`;
    }
    if (!this.core) return;
    if (frame !== null && playing) this.strike(frame, now);
    const at = frame ?? 0;
    const g = canvas.getContext('2d');
    g.setTransform(scale, 0, 0, scale, 0, 0);
    g.clearRect(0, 0, width, height);
    const left = NAME_WIDTH;
    const right = width - LEVEL_WIDTH - 8;
    const nowX = left + ((right - left) * SECONDS_BEFORE) / (SECONDS_BEFORE + SECONDS_AFTER);
    const pixelsPerFrame = (right - left) / ((SECONDS_BEFORE + SECONDS_AFTER) * SAMPLE_RATE);
    const block = Math.floor(at / BLOCK_FRAMES);
    g.font = '12px system-ui, sans-serif';
    g.textBaseline = 'middle';
    this.names.forEach((name, slot) => {
      const top = slot * LANE_HEIGHT;
      const sync = this.core.syncAt(slot, at);
      const struck = frame !== null && sync.sinceNote >= 0 && sync.sinceNote < FLASH_SECONDS;
      g.fillStyle = slot % 2 ? '#181b22' : '#1c2029';
      g.fillRect(0, top, width, LANE_HEIGHT);
      if (struck) {
        g.fillStyle = `rgba(255, 158, 100, ${0.35 * (1 - sync.sinceNote / FLASH_SECONDS)})`;
        g.fillRect(0, top, NAME_WIDTH - 6, LANE_HEIGHT);
      }
      g.fillStyle = '#c9cdd6';
      g.fillText(name, 6, top + LANE_HEIGHT / 2, NAME_WIDTH - 12);
      // The notes in the window, placed by pitch within the lane's own range.
      const events = this.events[slot];
      const low = this.lows[slot];
      const from = at - SECONDS_BEFORE * SAMPLE_RATE;
      const to = at + SECONDS_AFTER * SAMPLE_RATE;
      for (let i = firstFrom(events, from); i < events.length && events[i].onsetFrame <= to; ++i) {
        const event = events[i];
        const x = nowX + (event.onsetFrame - at) * pixelsPerFrame;
        const y = top + LANE_HEIGHT - 4 - Math.max(0, Math.min(LANE_HEIGHT - 8,
                                                              ((event.note - low) * (LANE_HEIGHT - 8)) / 36));
        const heard = event.onsetFrame <= at;
        g.fillStyle = heard ? `rgba(158, 206, 106, ${0.35 + (0.65 * event.velocity) / 127})`
                            : 'rgba(122, 162, 247, 0.55)';
        g.fillRect(x - 1, y - 2, 3, 4);
      }
      // The level of the block heard: RMS as the bar, the peak as a tick.
      const instruments = this.levels?.instruments;
      const row = block * instruments + slot;
      const levelLeft = width - LEVEL_WIDTH;
      g.fillStyle = '#262a35';
      g.fillRect(levelLeft, top + 7, LEVEL_WIDTH - 6, LANE_HEIGHT - 14);
      this.shown[slot] = 0;
      if (this.levels && frame !== null && playing && row < this.levels.rms.length) {
        this.shown[slot] = this.levels.rms[row];
        g.fillStyle = '#9ece6a';
        g.fillRect(levelLeft, top + 7, (LEVEL_WIDTH - 6) * meterValue(this.levels.rms[row]),
                   LANE_HEIGHT - 14);
        g.fillStyle = '#e0af68';
        g.fillRect(levelLeft + (LEVEL_WIDTH - 7) * meterValue(this.levels.peak[row]), top + 5, 1,
                   LANE_HEIGHT - 10);
      }
    });
    g.fillStyle = '#ff9e64';
    g.fillRect(nowX, 0, 1, height);
  }
}

// The first event at or after the frame (events in onset order).
function firstFrom(events, frame) {
  let low = 0;
  let high = events.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (events[middle].onsetFrame < frame) low = middle + 1;
    else high = middle;
  }
  return low;
}
