// The patch panel beside the editor: the patch under the cursor in sections as its sound
// flows, every control in its unit with its byte, pictures of the sound, warnings where
// the sound hides, an audition keyboard (on screen, computer keys, MIDI) playing the
// patch alone, and a scope and spectrum of the output. The text stays the truth: a
// control rewrites its line of the patch (or adds it), one drag is one undo step, and the
// page hears the edit as any other.
import { PanelModel, laneReading } from './panel-model.js';
import { automatedNames, automationChange, parameterChange, patchAt, patchFileChange, patchesOf } from './patch-source.js';
import { drawChain, drawEnvelope, drawLfo, drawResponse, drawRoutes, drawScope, drawSpectrum,
         drawWave } from './panel-pictures.js';

const REFRESH_MS = 40;          // after the last change of text or cursor
const PIXELS_PER_STEP = 4;      // of a vertical drag
const AUDITION_VELOCITY = 110;
const FIRST_KEY_NOTE = 48;      // C3: the on-screen keyboard's two octaves from here
const KEYBOARD_KEYS = 24;
// Computer keys, a piano's row: a w s e d f t g y h u j k o l p ; from the octave's C.
const COMPUTER_KEYS = 'awsedftgyhujkolp;';
const PICTURE_SECTIONS = {
  'Spectrum and oscillator': ['spectrum', 'period'],
  'Low-pass': ['response0'], 'High-pass': ['response1'], 'Band-pass': ['response2'],
  'Notch': ['response3'], 'Envelope 1': ['envelope0'], 'Envelope 2': ['envelope1'],
  'LFO 1': ['lfo0'], 'LFO 2': ['lfo1'], 'Modulation': ['routes'], 'Effects': ['chain'],
};
const SHORT_NAMES = [[/^MOD([1-8])_/, 'M$1 '], [/^FX([0-9]+)_TYPE$/, 'Slot $1'], [/_/g, ' ']];
// Sections whose controls keep their whole names: routes and slots are told apart by them.
const NAMED_SECTIONS = new Set(['Modulation', 'Output', 'Effects']);

// The first words of a section's names that several of its controls share: they name
// the controls' group, which the section's legend says already.
function groupWords(section) {
  const counts = new Map();
  if (NAMED_SECTIONS.has(section.title)) return counts;
  for (const control of section.controls) {
    const word = control.name.split('_')[0];
    counts.set(word, (counts.get(word) || 0) + 1);
  }
  for (const [word, count] of counts) if (count < 2) counts.delete(word);
  return counts;
}

function shortName(name, groups) {
  const word = name.split('_')[0];
  let text = groups.has(word) ? name.slice(word.length + 1) : name;
  for (const [pattern, replacement] of SHORT_NAMES) text = text.replace(pattern, replacement);
  return text.toLowerCase();
}

function element(tag, className, parent, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  if (parent) parent.appendChild(made);
  return made;
}

export class PatchPanel {
  // cursorBar: the bar (from 1) the song's cursor is at, whose automation points a control
  // of an automated parameter edits.
  constructor(host, { editor, compiler, wasmBytes, songNode = () => null, cursorBar = () => null }) {
    this.host = host;
    this.editor = editor;
    this.cursorBar = cursorBar;
    this.model = new PanelModel(compiler);
    this.wasmBytes = wasmBytes;
    this.songNode = songNode;
    this.patch = null;          // { index, name, first, last } of the patch shown
    this.document = null;       // the model's panel of it
    this.shownKey = '';         // what the document was made from
    this.controls = new Map();  // parameter index -> its control's elements
    this.drag = null;
    this.audition = null;       // { context, node, analyser } once a note has played
    this.pendingNotes = [];
    this.auditionKey = '';      // the text the audition's patch came from
    this.tapWaiters = new Map();
    this.tapCount = 0;
    this.held = new Set();
    this.songAnalyser = null;
    this.build();
    editor.onUpdate(() => this.scheduleRefresh());
    this.refresh();
    this.listenToKeys();
    this.listenToMidi();
    this.drawMeters();
  }

  // ---------------------------------------------------------------------------------
  // The panel's elements: made once; a new patch or edit changes their values only, so
  // a drag keeps its element.

  build() {
    const host = this.host;
    host.textContent = '';
    const head = element('div', 'pane-head', host);
    const title = element('span', '', head, 'Patch: ');
    this.nameText = element('strong', '', title, '—');
    const opener = element('label', 'panel-open', head, 'Open .patch ');
    this.patchInput = element('input', '', opener);
    this.patchInput.type = 'file';
    this.patchInput.accept = '.patch';
    this.patchInput.addEventListener('change', async () => {
      const file = this.patchInput.files[0];
      this.patchInput.value = '';
      if (file) this.openPatchFile(file.name, await file.text());
    });
    this.stateText = element('span', 'panel-state', head);
    this.warningList = element('ul', 'panel-warnings', host);
    const audition = element('div', 'panel-audition', host);
    this.keyboard = element('div', 'panel-keyboard', audition);
    this.keyboard.tabIndex = 0;
    this.keyboard.title = 'click or press a w s e d f t g y h u j k: play the patch alone';
    for (let k = 0; k < KEYBOARD_KEYS; ++k) {
      const note = FIRST_KEY_NOTE + k;
      const black = [1, 3, 6, 8, 10].includes(note % 12);
      const key = element('div', black ? 'key black' : 'key', this.keyboard);
      key.dataset.note = String(note);
      key.addEventListener('pointerdown', (event) => {
        event.preventDefault();
        key.setPointerCapture(event.pointerId);
        this.noteOn(note, AUDITION_VELOCITY);
      });
      const release = () => this.noteOff(note);
      key.addEventListener('pointerup', release);
      key.addEventListener('pointercancel', release);
    }
    const meters = element('div', 'panel-meters', audition);
    this.scope = element('canvas', 'panel-scope', meters);
    this.spectrum = element('canvas', 'panel-spectrum', meters);
    this.scope.title = 'the output: scope';
    this.spectrum.title = 'the output: spectrum, 20 Hz .. 20 kHz';
    this.sections = element('div', 'panel-sections', host);
    this.pictures = {};
  }

  buildSections(document) {
    this.sections.textContent = '';
    this.controls.clear();
    for (const section of document.sections) {
      const box = element('fieldset', 'panel-section', this.sections);
      element('legend', '', box, section.title);
      for (const name of PICTURE_SECTIONS[section.title] || []) {
        const canvas = element('canvas', `panel-picture picture-${name.replace(/[0-9]$/, '')}`, box);
        canvas.dataset.picture = name;
        this.pictures[name] = canvas;
      }
      const grid = element('div', 'panel-controls', box);
      const groups = groupWords(section);
      for (const control of section.controls) this.buildControl(grid, control, groups);
    }
  }

  buildControl(grid, control, groups) {
    const box = element('div', 'panel-control', grid);
    box.dataset.index = String(control.index);
    box.dataset.name = control.name;
    box.title = `${control.name}: ${control.controls}`;
    element('div', 'control-name', box, shortName(control.name, groups));
    const parts = { box, control };
    if (control.choices) {
      parts.select = element('select', 'control-choice', box);
      parts.select.setAttribute('aria-label', control.name);
      parts.select.addEventListener('change', () => {
        const byte = Number(parts.select.value);
        if (Number.isFinite(byte)) this.setByte(control.index, byte);
      });
    } else {
      parts.knob = element('div', 'control-knob', box);
      parts.knob.tabIndex = 0;
      parts.knob.setAttribute('role', 'slider');
      parts.knob.setAttribute('aria-label', control.name);
      parts.value = element('div', 'control-value', box);
      this.listenToKnob(parts);
    }
    parts.byte = element('div', 'control-byte', box);
    this.controls.set(control.index, parts);
  }

  // The control's shown value, byte and mark from the model's reading.
  showControl(control) {
    const parts = this.controls.get(control.index);
    if (!parts) return;
    parts.control = control;
    parts.box.dataset.byte = String(control.byte);
    parts.box.dataset.text = control.text;
    parts.box.classList.toggle('beyond', control.beyond);
    const automated = control.lane !== undefined;
    parts.box.classList.toggle('automated', automated);
    if (automated) parts.box.dataset.lane = String(control.lane);
    else delete parts.box.dataset.lane;
    parts.byte.textContent = automated ? `auto ${control.lane}` : control.beyond ? `${control.byte} !` : String(control.byte);
    parts.byte.title = automated
      ? `the track's lane at bar ${this.shownBar} (the patch: ${control.patchText}); a change edits its point there`
      : control.beyond ? 'a byte above 100, which no source can write: the engine plays it as shown' : 'the stored byte';
    if (parts.select) {
      const select = parts.select;
      select.textContent = '';
      let chosen = false;
      for (const [name, byte] of control.choices) {
        const option = element('option', '', select, name);
        option.value = String(byte);
        if (name === control.text && !chosen) {
          option.selected = true;
          chosen = true;
        }
      }
      if (!chosen) {
        const option = element('option', '', select, `${control.text} (byte ${control.byte})`);
        option.value = 'current';
        option.selected = true;
      }
      return;
    }
    parts.value.textContent = control.text + (control.beyond ? ' !' : '');
    parts.knob.style.setProperty('--turn', String(Math.min(control.byte, 100) / 100));
    parts.knob.setAttribute('aria-valuenow', String(control.byte));
    parts.knob.setAttribute('aria-valuetext', control.text);
  }

  // ---------------------------------------------------------------------------------
  // Following the text

  scheduleRefresh() {
    clearTimeout(this.refreshTimer);
    this.refreshTimer = setTimeout(() => this.refresh(), REFRESH_MS);
  }

  refresh() {
    const text = this.editor.text();
    // The patch under the cursor; outside every patch, the one shown stays (found again
    // by its number, as lines above it may have moved).
    let patch = patchAt(text, this.editor.cursorLine());
    if (!patch && this.patch) patch = patchesOf(text).find((p) => p.index === this.patch.index) || null;
    if (!patch) patch = patchesOf(text)[0] || null;
    if (!patch) {
      this.stateText.textContent = 'the source has no patch';
      return;
    }
    // An automated parameter shows its lane at the player's bar, so a new bar refreshes.
    const bar = automatedNames(text, patch.index).size ? this.cursorBar() : null;
    const key = `${patch.index}\n${bar}\n${text}`;
    if (key === this.shownKey) return;
    const document = this.model.panel(text, patch.index);
    if (document.error) {
      // A source that does not parse leaves the panel as it was.
      const where = document.line ? `line ${document.line}: ` : '';
      this.stateText.textContent = `${where}${document.error} — the panel shows the last version`;
      this.stateText.classList.add('error');
      this.host.dataset.problemLine = String(document.line);
      return;
    }
    this.stateText.classList.remove('error');
    this.stateText.textContent = `patch ${patch.index}, lines ${patch.first}–${patch.last}`;
    delete this.host.dataset.problemLine;
    this.shownKey = key;
    this.shownBar = bar;
    this.patch = patch;
    const lanes = bar ? this.model.laneValues(text, patch.index, bar) : [];
    this.show(document, lanes.error ? [] : lanes);
    this.updateAudition(text);
  }

  show(document, lanes) {
    if (!this.document) this.buildSections(document);
    this.document = document;
    this.host.dataset.patchIndex = String(this.patch.index);
    this.host.dataset.patchName = document.name;
    this.nameText.textContent = `${this.patch.index} ${document.name}`;
    const laneOf = new Map(lanes.map((lane) => [lane.index, lane]));
    for (const section of document.sections) {
      for (const control of section.controls) {
        const lane = laneOf.get(control.index);
        this.showControl(lane ? laneReading(control, lane) : control);
      }
    }
    this.warningList.textContent = '';
    for (const warning of document.warnings) element('li', '', this.warningList, warning);
    this.host.dataset.warnings = String(document.warnings.length);
    this.drawPictures();
  }

  drawPictures() {
    const pictures = this.document.pictures;
    const p = this.pictures;
    drawWave(p.spectrum, p.period, pictures.wave);
    pictures.filters.forEach((filter, i) => drawResponse(p[`response${i}`], filter));
    pictures.envelopes.forEach((envelope, i) => drawEnvelope(p[`envelope${i}`], envelope));
    pictures.lfos.forEach((lfo, i) => drawLfo(p[`lfo${i}`], lfo));
    drawRoutes(p.routes, pictures.routes, this.document.warnings);
    drawChain(p.chain, pictures.chain);
  }

  // ---------------------------------------------------------------------------------
  // Writing the text

  // The change that gives parameter `index` the byte, against `text`: on a parameter the
  // patch's track automates, its point at the cursor's bar (a quantity as its byte: an
  // automation value is one word); else the patch's line.
  changeFor(text, index, byte) {
    const control = this.controls.get(index).control;
    const source = this.model.control(index, byte).source;
    const bar = this.cursorBar();
    if (bar) {
      const point = automationChange(text, this.patch.index, control.name, bar, /\s/.test(source) ? String(byte) : source);
      if (point) return point;
    }
    return parameterChange(text, this.patch, control.name, source);
  }

  // One edit, one undo step.
  setByte(index, byte) {
    if (!this.patch) return;
    const change = this.changeFor(this.editor.text(), index, byte);
    this.editor.change(change.from, change.to, change.insert);
    this.refresh();
  }

  // A drag's moves rewrite the line outside the history; its end puts the text back and
  // makes the last value one undo step.
  dragTo(byte) {
    const drag = this.drag;
    if (byte === drag.byte) return;
    drag.byte = byte;
    const change = this.changeFor(drag.text, drag.index, byte);
    const shownTo = drag.shown ? drag.shown.from + drag.shown.insert.length : change.to;
    this.editor.change(change.from, shownTo, change.insert, false);
    drag.shown = change;
    this.refresh();
  }

  endDrag() {
    const drag = this.drag;
    this.drag = null;
    if (!drag || !drag.shown) return;
    const { from, to, insert } = drag.shown;
    this.editor.change(from, from + insert.length, drag.text.slice(from, to), false);
    this.editor.change(from, to, insert, true);
    this.refresh();
  }

  listenToKnob(parts) {
    const { knob, box } = parts;
    const index = () => parts.control.index;
    knob.addEventListener('pointerdown', (event) => {
      if (!this.patch) return;
      event.preventDefault();
      knob.setPointerCapture(event.pointerId);
      knob.focus();
      this.drag = { index: index(), start: parts.control.byte, byte: parts.control.byte,
                    y: event.clientY, text: this.editor.text(), shown: null };
    });
    knob.addEventListener('pointermove', (event) => {
      const drag = this.drag;
      if (!drag || drag.index !== index()) return;
      const steps = Math.trunc((drag.y - event.clientY) / PIXELS_PER_STEP);
      let byte = drag.start;
      for (let i = 0; i < Math.abs(steps); ++i) {
        const next = this.model.step(drag.index, byte, Math.sign(steps), event.shiftKey);
        if (next === byte) break;
        byte = next;
      }
      this.dragTo(byte);
    });
    const finish = () => this.endDrag();
    knob.addEventListener('pointerup', finish);
    knob.addEventListener('pointercancel', finish);
    knob.addEventListener('wheel', (event) => {
      event.preventDefault();
      this.stepBy(index(), event.deltaY < 0 ? 1 : -1, event.shiftKey);
    }, { passive: false });
    knob.addEventListener('keydown', (event) => {
      const direction = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1 }[event.key];
      if (direction) {
        event.preventDefault();
        event.stopPropagation();
        this.stepBy(index(), direction, event.shiftKey);
      } else if (event.key === 'Enter') {
        event.preventDefault();
        this.typeInto(parts);
      }
    });
    box.addEventListener('dblclick', () => this.typeInto(parts));
  }

  // One step (fine with shift) as one edit.
  stepBy(index, direction, fine) {
    const byte = this.controls.get(index).control.byte;
    const next = this.model.step(index, byte, direction, fine);
    if (next !== byte) this.setByte(index, next);
  }

  // A field over the value: a quantity in units, a symbol or a byte; Enter sets it.
  typeInto(parts) {
    if (parts.box.querySelector('input')) return;
    const input = element('input', 'control-type', parts.box);
    input.value = parts.control.text;
    input.setAttribute('aria-label', `${parts.control.name} in units`);
    input.focus();
    input.select();
    // Removing the field blurs it, which closes it again.
    let closed = false;
    const close = () => {
      if (closed) return;
      closed = true;
      input.remove();
    };
    input.addEventListener('keydown', (event) => {
      event.stopPropagation();
      if (event.key === 'Escape') close();
      if (event.key !== 'Enter') return;
      const typed = this.model.type(parts.control.index, input.value.trim());
      if (typed.error) {
        input.classList.add('error');
        input.title = typed.error;
        this.stateText.textContent = typed.error;
        return;
      }
      close();
      this.setByte(parts.control.index, typed.byte);
    });
    input.addEventListener('blur', close);
  }

  // A .patch file in place of the shown patch's settings, as one edit; one the library
  // would refuse is refused with its line, and the patch stays as it is.
  openPatchFile(fileName, fileText) {
    const checked = this.model.patchFile(fileText);
    const change = this.patch && patchFileChange(this.editor.text(), this.patch, fileText);
    if (checked.error || !change) {
      const why = checked.error ? `line ${checked.line}: ${checked.error}` : 'the patch has no end yet';
      this.stateText.textContent = `'${fileName}' is refused (${why}); the patch stays`;
      this.stateText.classList.add('error');
      this.host.dataset.patchFileProblem = String(checked.line ?? 0);
      return;
    }
    delete this.host.dataset.patchFileProblem;
    this.editor.change(change.from, change.to, change.insert);
    this.refresh();
  }

  // ---------------------------------------------------------------------------------
  // The audition

  updateAudition(text) {
    const key = `${this.patch.index}\n${text}`;
    if (key === this.auditionKey) return;
    this.auditionKey = key;
    const made = this.model.auditionSong(text, this.patch.index);
    if (made.error) return;
    this.auditionSong = made.song;
    if (this.audition) this.audition.node.port.postMessage({ type: 'patch', song: made.song });
  }

  async startAudition() {
    if (this.audition || this.auditionStarting) return this.auditionStarting;
    this.auditionStarting = (async () => {
      const context = new AudioContext({ sampleRate: 44100 });
      await context.audioWorklet.addModule('panel/audition-worklet.js');
      const node = new AudioWorkletNode(context, 'patch-audition', {
        numberOfInputs: 0,
        outputChannelCount: [2],
        processorOptions: { wasm: this.wasmBytes, song: this.auditionSong },
      });
      node.port.onmessage = (event) => this.received(event.data);
      const analyser = context.createAnalyser();
      analyser.fftSize = 2048;
      node.connect(context.destination);
      node.connect(analyser);
      await context.resume();
      this.audition = { context, node, analyser };
      for (const message of this.pendingNotes.splice(0)) node.port.postMessage(message);
      this.drawMeters();
    })();
    return this.auditionStarting;
  }

  received(message) {
    if (message.type === 'tap') {
      const resolve = this.tapWaiters.get(message.id);
      this.tapWaiters.delete(message.id);
      if (resolve) resolve({ left: message.left, right: message.right });
    } else if (message.type === 'problem') {
      this.stateText.textContent = `the audition keeps the last patch: ${message.message}`;
    }
  }

  send(message) {
    if (this.audition) this.audition.node.port.postMessage(message);
    else {
      this.pendingNotes.push(message);
      this.startAudition();
    }
  }

  noteOn(note, velocity) {
    if (!this.auditionSong) return;
    this.held.add(note);
    this.markKey(note, true);
    this.send({ type: 'on', note, velocity });
    this.host.dataset.notesPlayed = String(Number(this.host.dataset.notesPlayed || 0) + 1);
  }

  noteOff(note) {
    if (!this.held.delete(note)) return;
    this.markKey(note, false);
    this.send({ type: 'off', note });
  }

  markKey(note, down) {
    const key = this.keyboard.querySelector(`[data-note="${note}"]`);
    if (key) key.classList.toggle('down', down);
  }

  // Computer keys play while the focus is not in the editor or a field.
  listenToKeys() {
    const noteOf = (event) => {
      const at = COMPUTER_KEYS.indexOf(event.key.toLowerCase());
      return at < 0 ? null : FIRST_KEY_NOTE + 12 + at;
    };
    const ours = (event) => !event.ctrlKey && !event.metaKey && !event.altKey &&
        !event.target.closest?.('.cm-editor, input, select, textarea');
    document.addEventListener('keydown', (event) => {
      const note = noteOf(event);
      if (note === null || !ours(event) || event.repeat) return;
      event.preventDefault();
      this.noteOn(note, AUDITION_VELOCITY);
    });
    document.addEventListener('keyup', (event) => {
      const note = noteOf(event);
      if (note !== null) this.noteOff(note);
    });
  }

  // MIDI input: every input's note-ons and note-offs play the patch. The tests give a
  // MIDI access object of their own as window.brMidiAccess.
  async listenToMidi() {
    let access = window.brMidiAccess || null;
    if (!access && navigator.requestMIDIAccess) {
      try {
        access = await navigator.requestMIDIAccess();
      } catch {
        access = null;  // refused or absent: the keyboards still play
      }
    }
    if (!access) return;
    const attach = () => {
      for (const input of access.inputs.values()) input.onmidimessage = (event) => this.midi(event.data);
    };
    attach();
    access.onstatechange = attach;
    this.host.dataset.midi = 'listening';
  }

  midi(data) {
    const [status, note, velocity = 0] = data;
    const kind = status & 0xF0;
    if (kind === 0x90 && velocity > 0) this.noteOn(note, velocity);
    else if (kind === 0x80 || kind === 0x90) this.noteOff(note);
  }

  // The scope and spectrum of what the page plays: the audition and, while it plays, the
  // song.
  drawMeters() {
    if (this.metersRunning) return;
    this.metersRunning = true;
    const frame = () => {
      // The player moved to another bar: its lanes' values (once per bar reached).
      const bar = this.shownBar && this.cursorBar();
      if (bar && bar !== this.polledBar) {
        this.polledBar = bar;
        this.refresh();
      }
      const analysers = [this.audition?.analyser, this.songMeter()].filter(Boolean);
      if (analysers.length) {
        const size = analysers[0].fftSize;
        const sum = new Float32Array(size);
        const part = new Float32Array(size);
        for (const a of analysers) {
          a.getFloatTimeDomainData(part);
          for (let i = 0; i < size; ++i) sum[i] += part[i];
        }
        drawScope(this.scope, sum);
        const loudest = analysers[analysers.length - 1];
        const db = new Float32Array(loudest.frequencyBinCount);
        loudest.getFloatFrequencyData(db);
        drawSpectrum(this.spectrum, db, loudest.context.sampleRate);
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }

  songMeter() {
    const node = this.songNode();
    if (!node) return null;
    if (this.songAnalyser?.context !== node.context) {
      this.songAnalyser = node.context.createAnalyser();
      this.songAnalyser.fftSize = 2048;
      node.connect(this.songAnalyser);
    }
    return this.songAnalyser;
  }

  // The audition's next frames exactly as it played them, for the tests.
  tap(frames) {
    return new Promise((resolve) => {
      const id = ++this.tapCount;
      this.tapWaiters.set(id, resolve);
      this.audition.node.port.postMessage({ type: 'tap', frames, id });
    });
  }
}

// Starts the panel in the host element once the page has its editor and compiler.
export function startPatchPanel(host, options) {
  const panel = new PatchPanel(host, options);
  window.brPanel = panel;
  return panel;
}
