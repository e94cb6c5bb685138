// The patch panel's audition in the audio rendering thread: a player of its own holding
// the patch alone (a song of one instrument and no notes), played by the keyboard's and
// MIDI's notes, block by block as the song's player renders. A new version of the patch
// takes the old one's place as a song edit does; the page can listen to the exact output.
import { SongCore, BLOCK_FRAMES } from '../brplayer.js';

const PCM_SCALE = 1 / 32768;
const SLOT = 0;

class PatchAuditionProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { wasm, song } = options.processorOptions;
    this.core = SongCore.createSync(new WebAssembly.Module(wasm));
    this.core.open(song);
    this.block = null;
    this.position = BLOCK_FRAMES;
    this.tap = null;
    this.running = true;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(message) {
    const core = this.core.exports;
    if (message.type === 'stop') {
      this.running = false;
    } else if (message.type === 'on') {
      core.brNoteOn(SLOT, message.note, message.velocity);
    } else if (message.type === 'off') {
      core.brNoteOff(SLOT, message.note);
    } else if (message.type === 'all-off') {
      core.brAllNotesOff(SLOT);
    } else if (message.type === 'patch') {
      try {
        this.core.swapSong(message.song);
      } catch (error) {
        this.port.postMessage({ type: 'problem', message: error.message });
      }
    } else if (message.type === 'tap') {
      this.tap = { frames: message.frames, left: new Float32Array(message.frames),
                   right: new Float32Array(message.frames), filled: 0, id: message.id };
    }
  }

  process(inputs, outputs) {
    if (!this.running) return false;
    const [left, right] = outputs[0];
    for (let i = 0; i < left.length; ++i) {
      if (this.position === BLOCK_FRAMES) {
        this.block = this.core.renderBlock();
        this.position = 0;
      }
      left[i] = this.block[2 * this.position] * PCM_SCALE;
      if (right) right[i] = this.block[2 * this.position + 1] * PCM_SCALE;
      ++this.position;
    }
    if (this.tap) this.fillTap(left, right || left);
    return true;
  }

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

registerProcessor('patch-audition', PatchAuditionProcessor);
