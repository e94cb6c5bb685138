// The page: the song's source in an editor, compiled in the page at every edit and put in
// place of the playing song where it plays; a transport with bars, sections, a loop and
// each instrument's level, solo and mute; share links; the WAV render in a worker.
import { SAMPLE_RATE, SongCore, compileCore, lengthText, parseSeed, sameBarTime } from './brplayer.js';
import { SongCompiler } from './song-compiler.js';
import { createSongEditor } from './song-editor.js';
import { LARGEST_SOURCE, holdsSong, shareFragment, sourceFromFragment } from './share.js';
import { HeardClock, SyncLanes } from './lanes.js';
import { startPatchPanel } from './panel/patch-panel.js';

const EMBEDDED_NAME = 'Lumentide';
const EMBEDDED_STEM = 'lumentide';
const COMPILE_DELAY_MS = 60;     // after the last key; the compile itself takes a few ms
const END_TAIL_SECONDS = 2;      // the song's last notes ring this long before it stops
const METER_DECIBELS = 60;       // meters span the top 60 dB

const $ = (id) => document.getElementById(id);
const playButton = $('play');
const renderButton = $('render');
const copyLinkButton = $('copy-link');
const downloadSongButton = $('download-song');
const positionText = $('position');
const timeText = $('time');
const levelMeter = $('level');
const seedInput = $('seed');
const fileInput = $('file');
const embeddedButton = $('embedded');
const progressBar = $('progress');
const statusText = $('status');
const songNameText = $('song-name');
const compileState = $('compile-state');
const timeline = $('timeline');
const sectionsLayer = $('sections');
const barsLayer = $('bars');
const loopRange = $('loop-range');
const playhead = $('playhead');
const loopBox = $('loop');
const loopFrom = $('loop-from');
const loopTo = $('loop-to');
const instrumentRows = $('instrument-rows');
const editorHost = $('editor');
const lanes = new SyncLanes($('lanes'));
const heardClock = new HeardClock();

let wasmBytes = null;  // the player module's bytes, for the worklet and the worker
let coreModule = null;
let compiler = null;
let editor = null;
let embeddedSource = '';

// The song that plays: its bytes and what the page shows of it. source is the text it
// was compiled from, null for song bytes opened as they are.
let song = null;
let songName = EMBEDDED_NAME;
let songStem = EMBEDDED_STEM;
// The text as it was opened (the embedded song, a file or a link): a song edited away
// from it is no longer that song, and its heading and downloads say so.
let openedSource = '';
let position = 0;      // seconds into the song
let playing = false;
let audio = null;      // { context, node } once playing has started
const solo = new Set();
const mute = new Set();
let compileTimer = 0;
let compileCount = 0;  // compiles started; a result that a later one overtook is dropped
let swapCount = 0;
const swapsSent = new Map();  // swap id -> performance.now() when the edit was made
// The seed of the playing song's random details, which the lanes' sync player shares so
// that its levels are those heard; the seed field's when it holds one as playing starts.
let playSeed = randomSeed();

function randomSeed() {
  const [high, low] = crypto.getRandomValues(new Uint32Array(2));
  return (BigInt(high) << 32n) | BigInt(low);
}

// ---------------------------------------------------------------------------------------
// What the page shows

// m:ss of a time played (counting up, so whole seconds passed).
function clockText(seconds) {
  const whole = Math.max(0, Math.floor(seconds + 1e-6));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

function showStatus(text, isError = false) {
  statusText.textContent = text;
  statusText.classList.toggle('error', isError);
}

function meterValue(peak) {
  return peak > 0 ? Math.max(0, 1 + (20 * Math.log10(peak)) / METER_DECIBELS) : 0;
}

// The start of a bar of the playing song (song.bars + 1: its end), by the player's clock:
// a core of the page's own with the song open, so that bars follow its tempo map and metres.
function barTime(bar) {
  return song.clock.barTime(bar);
}

function songEnd() {
  return barTime(song.bars + 1);
}

// The bar (from 1) and beat (from 1) at a time, as the player's clock has them: a beat
// has begun once the block that starts its notes has (the worklet plays from block
// starts, a little before a bar's time).
function barAndBeat(seconds) {
  return song.clock.barBeatTickAt(seconds) ?? { bar: 1, beat: 1 };
}

// The bars played by a time, a fraction into the bar that holds it: the timeline's bars
// are of one width, whatever their metre and tempo.
function barsPlayed(seconds) {
  const bar = barAndBeat(seconds).bar;
  const start = barTime(bar);
  const length = barTime(bar + 1) - start;
  const into = length > 0 ? (seconds - start) / length : 0;
  return bar - 1 + Math.max(0, Math.min(1, into));
}

function showPosition() {
  if (!song) return;
  // The last notes' tails ring past the last bar: the position stays on it.
  const { bar, beat } = barAndBeat(Math.min(position, songEnd() - 1e-3));
  positionText.textContent = `${bar}.${beat}`;
  positionText.dataset.bar = String(bar);
  timeText.textContent = `${clockText(Math.min(position, song.length))} / ${lengthText(song.length)}`;
  playhead.style.left = `${Math.min(100, (100 * barsPlayed(position)) / song.bars)}%`;
}

function showTimeline() {
  const bars = song.bars;
  const pixelsPerBar = (timeline.clientWidth || 600) / bars;
  let every = 1;
  while (every * pixelsPerBar < 26) every *= 2;
  barsLayer.replaceChildren();
  for (let bar = 1; bar <= bars; ++bar) {
    const tick = document.createElement('div');
    tick.className = 'bar';
    tick.style.left = `${(100 * (bar - 1)) / bars}%`;
    if ((bar - 1) % every === 0) {
      tick.classList.add('numbered');
      const label = document.createElement('span');
      label.textContent = String(bar);
      tick.append(label);
    }
    barsLayer.append(tick);
  }
  sectionsLayer.replaceChildren();
  for (const section of song.sections) {
    if (section.first > bars) continue;
    const box = document.createElement('div');
    box.className = 'section';
    box.style.left = `${(100 * (section.first - 1)) / bars}%`;
    box.style.width = `${(100 * (Math.min(section.last, bars) - section.first + 1)) / bars}%`;
    box.textContent = section.name;
    box.title = `${section.name}: bars ${section.first}-${section.last}`;
    sectionsLayer.append(box);
  }
  showLoop();
  showPosition();
}

function showInstruments() {
  const names = song.names;
  if (instrumentRows.dataset.names === names.join('\n')) return;
  instrumentRows.dataset.names = names.join('\n');
  for (const set of [solo, mute]) for (const i of [...set]) if (i >= names.length) set.delete(i);
  instrumentRows.replaceChildren();
  names.forEach((name, i) => {
    const row = document.createElement('tr');
    row.dataset.index = String(i);
    const cells = [String(i), name].map((text) => {
      const cell = document.createElement('td');
      cell.textContent = text;
      return cell;
    });
    const meterCell = document.createElement('td');
    const meter = document.createElement('meter');
    meter.min = 0;
    meter.max = 1;
    meter.value = 0;
    meter.title = `${name}: level`;
    meterCell.append(meter);
    const toggles = ['solo', 'mute'].map((kind) => {
      const cell = document.createElement('td');
      const button = document.createElement('button');
      button.type = 'button';
      button.className = kind;
      button.textContent = kind === 'solo' ? 'S' : 'M';
      button.title = `${kind} ${name}`;
      button.setAttribute('aria-pressed', String((kind === 'solo' ? solo : mute).has(i)));
      button.addEventListener('click', () => toggleAudible(kind, i));
      cell.append(button);
      return cell;
    });
    row.append(...cells, meterCell, ...toggles);
    instrumentRows.append(row);
  });
  sendAudible();
}

function showLevels(peak, peaks) {
  levelMeter.dataset.peak = String(peak);
  levelMeter.value = meterValue(peak);
  instrumentRows.querySelectorAll('tr').forEach((row, i) => {
    const level = peaks[i] || 0;  // in full scale, as the module measures it
    const meter = row.querySelector('meter');
    meter.value = meterValue(level);
    meter.dataset.peak = String(level);
  });
}

// ---------------------------------------------------------------------------------------
// Solo, mute and the loop

function audibleMask() {
  let mask = 0;
  for (let i = 0; i < song.names.length; ++i) {
    if ((solo.size === 0 || solo.has(i)) && !mute.has(i)) mask |= 1 << i;
  }
  // Slots past the song's instruments stay on, so a song that gains one is heard whole.
  for (let i = song.names.length; i < 32; ++i) if (solo.size === 0) mask |= 1 << i;
  return mask >>> 0;
}

function sendAudible() {
  instrumentRows.querySelectorAll('tr').forEach((row, i) => {
    row.querySelector('.solo').setAttribute('aria-pressed', String(solo.has(i)));
    row.querySelector('.mute').setAttribute('aria-pressed', String(mute.has(i)));
    row.classList.toggle('silent', !(audibleMask() & (1 << i)));
  });
  audio?.node.port.postMessage({ type: 'audible', mask: audibleMask() });
}

function toggleAudible(kind, index) {
  const set = kind === 'solo' ? solo : mute;
  if (set.has(index)) set.delete(index);
  else set.add(index);
  sendAudible();
}

function loopBars() {
  if (!loopBox.checked || !song) return null;
  const a = Math.max(1, Math.min(song.bars, Math.round(Number(loopFrom.value) || 1)));
  const b = Math.max(1, Math.min(song.bars, Math.round(Number(loopTo.value) || a)));
  return { first: Math.min(a, b), last: Math.max(a, b) };
}

function loopSeconds() {
  const bars = loopBars();
  return bars && { from: barTime(bars.first), to: barTime(bars.last + 1) };
}

function showLoop() {
  const bars = loopBars();
  loopRange.hidden = !bars;
  if (bars) {
    loopRange.style.left = `${(100 * (bars.first - 1)) / song.bars}%`;
    loopRange.style.width = `${(100 * (bars.last - bars.first + 1)) / song.bars}%`;
  }
}

function sendLoop() {
  showLoop();
  const loop = loopSeconds();
  audio?.node.port.postMessage({ type: 'loop', loop });
  if (loop && (position < loop.from || position >= loop.to)) seek(loop.from);
}

for (const input of [loopBox, loopFrom, loopTo]) input.addEventListener('change', sendLoop);

// ---------------------------------------------------------------------------------------
// Playing

let seekCount = 0;
function seek(seconds) {
  position = Math.max(0, Math.min(seconds, songEnd()));
  heardClock.reset();
  if (audio) audio.node.port.postMessage({ type: 'seek', seconds: position, id: ++seekCount });
  showPosition();
}

function seekBar(bar) {
  seek(barTime(Math.max(1, Math.min(song.bars, bar))));
}

function moveBars(step) {
  seekBar(barAndBeat(position).bar + step);
}

function received(message) {
  if (message.type === 'tick') {
    // Reports made before the last seek or song reached the worklet tell an old position
    // (in another song's time).
    if (!message.playing || message.seekId !== seekCount || message.swapId < swapCount) return;
    position = message.seconds;
    if (message.frame !== null) heardClock.report(message.frame, message.contextFrame);
    showLevels(message.peak, message.peaks);
    showPosition();
    if (!loopBars() && position >= song.length + END_TAIL_SECONDS) {
      pause();
      seek(0);
    }
  } else if (message.type === 'swapped') {
    const editedAt = swapsSent.get(message.id);
    swapsSent.delete(message.id);
    if (message.problem) {
      showStatus(`cannot play the new version: ${message.problem}`, true);
    } else if (editedAt !== undefined) {
      // From the last key to the worklet's first block of the new song.
      document.body.dataset.swapId = String(message.id);
      document.body.dataset.swapMs = (performance.now() - editedAt).toFixed(1);
      document.body.dataset.swapWorkMs = String(message.ms);  // the audio thread's share
    }
  } else if (message.type === 'tap') {
    tapWaiters.get(message.id)?.(message);
    tapWaiters.delete(message.id);
  }
}

async function startAudio() {
  let chosen = null;
  try {
    chosen = parseSeed(seedInput.value);
  } catch {}
  if (chosen !== null && chosen !== playSeed) {
    playSeed = chosen;
    openLanes();
  }
  const context = new AudioContext({ sampleRate: SAMPLE_RATE });
  await context.audioWorklet.addModule('player-worklet.js');
  const node = new AudioWorkletNode(context, 'song-player', {
    numberOfInputs: 0,
    outputChannelCount: [2],
    processorOptions: { wasm: wasmBytes, song: song.bytes, seed: playSeed, seconds: position,
                        audible: audibleMask(), loop: loopSeconds(), playing: true,
                        seekId: seekCount, swapId: swapCount },
  });
  node.port.onmessage = (event) => received(event.data);
  node.connect(context.destination);
  await context.resume();
  audio = { context, node };
}

async function play() {
  if (!audio) await startAudio();
  else {
    await audio.context.resume();
    audio.node.port.postMessage({ type: 'play' });
  }
  playing = true;
  playButton.textContent = 'Pause';
  document.body.dataset.playing = 'true';
}

function pause() {
  audio?.node.port.postMessage({ type: 'pause' });
  heardClock.reset();
  playing = false;
  playButton.textContent = 'Play';
  document.body.dataset.playing = 'false';
  showLevels(0, []);
}

async function togglePlay() {
  if (!song) return;
  try {
    if (playing) pause();
    else await play();
  } catch (error) {
    showStatus(`cannot play: ${error.message}`, true);
  }
}

playButton.addEventListener('click', togglePlay);

function openLanes() {
  lanes.open(coreModule, wasmBytes, song.bytes, playSeed, song.names)
    .catch((error) => showStatus(`cannot show the lanes: ${error.message}`, true));
}

function drawLanes(now) {
  const frame = audio && playing ? heardClock.heard(audio.context, now,
                                                    (s, l) => lanes.fromClock(s, l))
                                 : heardClock.frame;
  lanes.draw(frame, now, playing);
  requestAnimationFrame(drawLanes);
}
requestAnimationFrame(drawLanes);

// For the page's tests: the editor, a message to the worklet, the next `frames` frames
// of the worklet's output exactly as it played them, and the lanes' struck note-ons.
const tapWaiters = new Map();
let tapCount = 0;
window.brPage = {
  editor: () => editor,
  context: () => audio?.context,
  lanes: () => ({ drawn: lanes.drawn, frame: heardClock.frame, names: lanes.names,
                  heardContext: heardClock.heardContext, levels: lanes.shown.slice(),
                  latency: audio ? HeardClock.latency(audio.context) : null,
                  baseLatency: audio?.context.baseLatency, outputLatency: audio?.context.outputLatency }),
  post: (message) => audio.node.port.postMessage(message),
  tap: (frames) => new Promise((resolve) => {
    const id = ++tapCount;
    tapWaiters.set(id, resolve);
    audio.node.port.postMessage({ type: 'tap', frames, id });
  }),
};

// Dragging over the bars chooses the loop; a click without a drag goes to the bar.
let dragFrom = null;
function barAt(event) {
  const box = timeline.getBoundingClientRect();
  const fraction = Math.min(0.9999, Math.max(0, (event.clientX - box.left) / box.width));
  return Math.floor(fraction * song.bars) + 1;
}
timeline.addEventListener('pointerdown', (event) => {
  if (!song) return;
  dragFrom = barAt(event);
  timeline.setPointerCapture(event.pointerId);
});
timeline.addEventListener('pointermove', (event) => {
  if (dragFrom === null || barAt(event) === dragFrom) return;
  loopBox.checked = true;
  loopFrom.value = String(Math.min(dragFrom, barAt(event)));
  loopTo.value = String(Math.max(dragFrom, barAt(event)));
  showLoop();
});
timeline.addEventListener('pointerup', (event) => {
  if (dragFrom === null) return;
  const bar = barAt(event);
  if (bar === dragFrom) seekBar(bar);
  else sendLoop();
  dragFrom = null;
});
window.addEventListener('resize', () => song && showTimeline());

// Space and the arrows outside the editor; inside it they need Ctrl (the editor's keymap).
function forTransport(event) {
  if (editorHost.contains(event.target)) return false;
  const tag = event.target.tagName;
  return !((tag === 'INPUT' && !['checkbox', 'file'].includes(event.target.type)) || tag === 'TEXTAREA');
}
// A focused button would also take the space as a click when it is let go.
document.addEventListener('keyup', (event) => {
  if (event.key === ' ' && forTransport(event)) event.preventDefault();
});
document.addEventListener('keydown', (event) => {
  if (!forTransport(event)) return;
  if (event.key === ' ') togglePlay();
  else if (event.key === 'ArrowLeft') moveBars(-1);
  else if (event.key === 'ArrowRight') moveBars(1);
  else return;
  event.preventDefault();
});
const editorKeys = [
  { key: 'Ctrl-Space', run: () => (togglePlay(), true) },
  { key: 'Ctrl-ArrowLeft', run: () => (moveBars(-1), true) },
  { key: 'Ctrl-ArrowRight', run: () => (moveBars(1), true) },
];

// ---------------------------------------------------------------------------------------
// Songs: compiled from the editor's text, or bytes as they are

// The facts of playable song bytes, from a core of the page's own, which keeps the song
// open as its clock; throws with the reason (as brrender says it) when they cannot be
// played.
async function inspect(bytes) {
  const core = await SongCore.create(coreModule);
  const problem = core.songProblem(bytes);
  if (problem) throw new Error(problem);
  core.open(bytes, null);
  const lengthProblem = core.lengthProblem();
  if (lengthProblem) throw new Error(lengthProblem);
  return { length: core.songLength(), count: core.instrumentCount(), clock: core };
}

// Makes the song the one that plays: swapped into the worklet where it plays, at the
// same bar and beat.
function useSong(next, editedAt) {
  const first = song === null;
  if (!first) position = sameBarTime(song.clock, next.clock, position);
  song = next;
  songNameText.textContent = shownName();
  embeddedButton.hidden = songName === EMBEDDED_NAME && !isEdited();
  if (!first && audio) {
    const id = ++swapCount;
    if (editedAt !== undefined) swapsSent.set(id, editedAt);
    audio.node.port.postMessage({ type: 'swap', song: song.bytes, id });
    audio.node.port.postMessage({ type: 'loop', loop: loopSeconds() });
  }
  position = Math.min(position, songEnd());
  openLanes();
  showInstruments();
  showTimeline();
  for (const button of [playButton, renderButton, copyLinkButton, downloadSongButton])
    button.disabled = false;
}

function showCompileError(error) {
  editor.showError(error.line, error.message);
  const where = error.line > 0 ? `line ${error.line}: ` : '';
  compileState.textContent = `${where}${error.message}` +
      (song ? ' — the last good version plays on' : '');
  compileState.classList.add('error');
  compileState.dataset.line = String(error.line);
}

function compileWithRecovery(source) {
  try {
    return compiler.compile(source);
  } catch (error) {
    // The compiler's module stopped (out of memory): a new one for the next edit.
    SongCompiler.create().then((fresh) => { compiler = fresh; });
    return { error: { line: 0, message: `the compiler stopped: ${error.message}` } };
  }
}

// Compiles the editor's text; the song that plays changes only when it compiles and
// plays. editedAt: when the edit was made, for the change-to-sound time.
async function compileNow(editedAt) {
  clearTimeout(compileTimer);
  const ticket = ++compileCount;
  const source = editor.text();
  const started = performance.now();
  const result = compileWithRecovery(source);
  if (result.error) {
    showCompileError(result.error);
    return false;
  }
  let facts;
  try {
    facts = await inspect(result.song);
  } catch (error) {
    if (ticket === compileCount) showCompileError({ line: 0, message: error.message });
    return false;
  }
  if (ticket !== compileCount) return false;
  editor.clearError();
  compileState.classList.remove('error');
  delete compileState.dataset.line;
  compileState.textContent = `compiled in ${(performance.now() - started).toFixed(0)} ms`;
  useSong({ bytes: result.song, source, bars: result.bars,
            names: result.names, length: facts.length, sections: result.sections,
            clock: facts.clock }, editedAt);
  return true;
}

function edited() {
  clearTimeout(compileTimer);
  const editedAt = performance.now();
  compileTimer = setTimeout(() => compileNow(editedAt), COMPILE_DELAY_MS);
}

function isEdited() {
  return song !== null && song.source !== null && song.source !== openedSource;
}

function shownName() {
  return isEdited() ? `${songName} (edited)` : songName;
}

// The name the downloads of the playing song take.
function downloadStem() {
  return isEdited() ? `${songStem}-edited` : songStem;
}

function setSource(text, name, stem) {
  songName = name;
  songStem = stem;
  openedSource = text;
  editor.setText(text);
  clearTimeout(compileTimer);
  return compileNow();
}

// Song bytes have zero bytes in their counts; a source is text without them.
function isSource(bytes) {
  if (bytes.includes(0)) return false;
  try {
    new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    return true;
  } catch {
    return false;
  }
}

// As every tool bounds a song file: no song's bytes reach 8,392,144, and a source stops
// at 16 MiB, so a larger file is read no further.
const LARGEST_SONG_FILE = LARGEST_SOURCE;

async function openFile(file) {
  if (file.size > LARGEST_SONG_FILE) {
    showStatus(`'${file.name}' is ${(file.size / 2 ** 20).toFixed(1)} MiB: larger than any song ` +
               'or song source (16 MiB at most).', true);
    return;
  }
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    showStatus(`'${file.name}' cannot be read: ${error.message}`, true);
    return;
  }
  const stem = file.name.replace(/\.[^.]*$/, '') || 'song';
  if (isSource(bytes)) {
    const compiled = await setSource(new TextDecoder().decode(bytes), file.name, stem);
    showStatus(compiled ? `Opened '${file.name}'.` : `'${file.name}' has a mistake: see the editor.`,
               !compiled);
    return;
  }
  let facts;
  try {
    facts = await inspect(bytes);
  } catch (error) {
    showStatus(`'${file.name}': ${error.message}`, true);
    return;
  }
  songName = file.name;
  songStem = stem;
  clearTimeout(compileTimer);
  ++compileCount;
  editor.setText(`# '${file.name}' holds compiled song bytes (${bytes.length} bytes): it has no\n` +
                 '# source to show. Type or open a song source to replace it.\n');
  clearTimeout(compileTimer);
  editor.clearError();
  compileState.textContent = '';
  useSong({ bytes, source: null,
            bars: facts.clock.barsUpTo(facts.length),
            names: Array.from({ length: facts.count }, (_, i) => `instrument ${i}`),
            length: facts.length, sections: [], clock: facts.clock });
  showStatus(`Loaded '${file.name}'.`);
}

fileInput.addEventListener('change', async () => {
  const file = fileInput.files[0];
  fileInput.value = '';
  if (file) await openFile(file);
});

// A file dropped anywhere on the page (the editor too) opens as if chosen.
window.addEventListener('dragover', (event) => {
  if (![...event.dataTransfer.types].includes('Files')) return;
  event.preventDefault();
  document.body.classList.add('dropping');
}, true);
window.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
window.addEventListener('drop', async (event) => {
  document.body.classList.remove('dropping');
  const file = event.dataTransfer.files[0];
  if (!file) return;
  event.preventDefault();
  event.stopPropagation();
  await openFile(file);
}, true);

embeddedButton.addEventListener('click', async () => {
  await setSource(embeddedSource, EMBEDDED_NAME, EMBEDDED_STEM);
  history.replaceState(null, '', location.pathname + location.search);
  showStatus('');
});

// ---------------------------------------------------------------------------------------
// Share and download

copyLinkButton.addEventListener('click', async () => {
  const fragment = await shareFragment(editor.text());
  history.replaceState(null, '', `${location.pathname}${location.search}#${fragment}`);
  const link = location.href;
  copyLinkButton.dataset.link = link;
  try {
    await navigator.clipboard.writeText(link);
    showStatus(`Link copied: ${link.length.toLocaleString('en')} characters; opening it loads this song.`);
  } catch {
    showStatus(`The link is in the address bar (${link.length.toLocaleString('en')} characters); ` +
               'copying it was not allowed here.');
  }
});

function download(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

downloadSongButton.addEventListener('click', () => {
  if (song.source !== null) download(editor.text(), `${downloadStem()}.song`, 'text/plain');
  else download(song.bytes, `${downloadStem()}.song`, 'application/octet-stream');
});

// The seed field's value, or undefined (after showing why) when it is not a seed.
function chosenSeed() {
  try {
    return parseSeed(seedInput.value);
  } catch (error) {
    showStatus(error.message, true);
    return undefined;
  }
}

renderButton.addEventListener('click', () => {
  const seed = chosenSeed();
  if (seed === undefined) return;
  const wavName = `${downloadStem()}.wav`;
  renderButton.disabled = true;
  progressBar.hidden = false;
  progressBar.value = 0;
  showStatus('Rendering…');
  const worker = new Worker('render-worker.js', { type: 'module' });
  const finish = () => {
    worker.terminate();
    renderButton.disabled = false;
    progressBar.hidden = true;
  };
  worker.onmessage = (event) => {
    const { progress, wav, seconds, elapsed, error } = event.data;
    if (progress !== undefined) {
      progressBar.value = progress;
      return;
    }
    finish();
    if (error) {
      showStatus(`cannot render: ${error}`, true);
      return;
    }
    download(wav, wavName, 'audio/wav');
    const speed = seconds / elapsed;
    showStatus(`Rendered ${lengthText(seconds)} in ${elapsed.toFixed(1)} s ` +
               `(${speed.toFixed(1)}× real time): ${wavName}`);
    statusText.dataset.speed = speed.toFixed(2);
  };
  worker.onerror = (event) => {
    finish();
    showStatus(`cannot render: ${event.message}`, true);
  };
  worker.postMessage({ wasm: wasmBytes, song: song.bytes, seed });
});

// ---------------------------------------------------------------------------------------

async function fetchOk(name) {
  const response = await fetch(name);
  if (!response.ok) throw new Error(`${name}: ${response.status} ${response.statusText}`);
  return response;
}

async function start() {
  try {
    wasmBytes = await (await fetchOk('brplayer.wasm')).arrayBuffer();
    coreModule = await compileCore(wasmBytes);
    compiler = await SongCompiler.create();
    embeddedSource = await (await fetchOk('lumentide.song')).text();
    editor = createSongEditor(editorHost, { text: '', onEdit: edited, keys: editorKeys });
    let source = embeddedSource;
    let opened = '';
    if (holdsSong(location.hash)) {
      try {
        source = await sourceFromFragment(location.hash);
        songName = 'shared song';
        songStem = 'shared';
        opened = 'Opened the song of the link.';
      } catch (error) {
        opened = `This link's song is damaged (${error.message}): here is Lumentide instead.`;
        document.body.dataset.linkDamaged = 'true';
      }
    }
    if (!(await setSource(source, songName, songStem)) && source !== embeddedSource) {
      // A linked source that does not compile stays in the editor with its mistake;
      // Lumentide plays until it is mended.
      const kept = compileWithRecovery(embeddedSource);
      const facts = await inspect(kept.song);
      useSong({ bytes: kept.song, source: embeddedSource, bars: kept.bars,
                names: kept.names, length: facts.length, sections: kept.sections,
                clock: facts.clock });
      songNameText.textContent = `${songName} (with a mistake; Lumentide plays)`;
      opened = 'Opened the song of the link: it has a mistake (marked in the editor), so ' +
               'Lumentide plays until it is mended.';
    }
    startPatchPanel($('patch-panel'), { editor, compiler, wasmBytes, songNode: () => audio?.node,
                                        cursorBar: () => barAndBeat(position).bar });
    if (opened) showStatus(opened, document.body.dataset.linkDamaged === 'true');
    document.body.dataset.ready = 'true';
  } catch (error) {
    showStatus(`cannot load the player: ${error.message}`, true);
  }
}

start();
