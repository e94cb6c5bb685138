// The page: play and stop through an audio worklet, render a WAV file in a worker,
// and load another song file after the same checks as brrender.
import { SAMPLE_RATE, SongCore, compileCore, parseSeed } from './brplayer.js';

const EMBEDDED_NAME = 'Lumentide (embedded)';
const EMBEDDED_WAV = 'lumentide.wav';

const $ = (id) => document.getElementById(id);
const playButton = $('play');
const renderButton = $('render');
const timeText = $('time');
const levelMeter = $('level');
const seedInput = $('seed');
const fileInput = $('file');
const embeddedButton = $('embedded');
const progressBar = $('progress');
const statusText = $('status');
const songNameText = $('song-name');

let wasmBytes = null;  // the module's bytes, handed to the worklet and the worker
let coreModule = null;
let song = null;       // bytes of a loaded song file; null: the embedded song
let songWavName = EMBEDDED_WAV;
let songSeconds = 0;
let audio = null;      // { context, node } while playing

function clockText(seconds) {
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

function showTime(seconds) {
  timeText.textContent = `${clockText(seconds)} / ${clockText(songSeconds)}`;
}

// The meter spans the top 60 dB of the peak; the raw peak stays readable beside it.
const METER_DECIBELS = 60;
function showLevel(peak) {
  levelMeter.dataset.peak = String(peak);
  levelMeter.value = peak > 0 ? Math.max(0, 1 + (20 * Math.log10(peak)) / METER_DECIBELS) : 0;
}

function showStatus(text, isError = false) {
  statusText.textContent = text;
  statusText.classList.toggle('error', isError);
}

// The seed field's value, or undefined (after showing why) when it is not a seed.
function chosenSeed() {
  try {
    return parseSeed(seedInput.value);
  } catch (error) {
    showStatus(error.message, true);
    return undefined;
  }
}

// The song's length; throws with the reason when brrender would refuse to render it.
async function measureSong(bytes) {
  const core = await SongCore.create(coreModule);
  core.open(bytes, null);
  const problem = core.lengthProblem();
  if (problem) throw new Error(problem);
  return core.songLength();
}

async function startPlaying() {
  const seed = chosenSeed();
  if (seed === undefined) return;
  const context = new AudioContext({ sampleRate: SAMPLE_RATE });
  await context.audioWorklet.addModule('player-worklet.js');
  const node = new AudioWorkletNode(context, 'song-player', {
    numberOfInputs: 0,
    outputChannelCount: [2],
    processorOptions: { wasm: wasmBytes, song, seed },
  });
  node.port.onmessage = (event) => {
    showTime(event.data.seconds);
    showLevel(event.data.peak);
  };
  node.connect(context.destination);
  await context.resume();
  audio = { context, node };
  playButton.textContent = 'Stop';
  if (statusText.classList.contains('error')) showStatus('');
}

async function stopPlaying() {
  if (!audio) return;
  const { context, node } = audio;
  audio = null;
  node.port.postMessage('stop');
  node.disconnect();
  await context.close();
  playButton.textContent = 'Play';
  showLevel(0);
  showTime(0);
}

playButton.addEventListener('click', async () => {
  playButton.disabled = true;
  try {
    if (audio) await stopPlaying();
    else await startPlaying();
  } catch (error) {
    showStatus(`cannot play: ${error.message}`, true);
  }
  playButton.disabled = false;
});

function download(bytes, name) {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

renderButton.addEventListener('click', () => {
  const seed = chosenSeed();
  if (seed === undefined) return;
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
    download(wav, songWavName);
    const speed = seconds / elapsed;
    showStatus(`Rendered ${clockText(seconds)} in ${elapsed.toFixed(1)} s ` +
               `(${speed.toFixed(1)}× real time): ${songWavName}`);
    statusText.dataset.speed = speed.toFixed(2);
  };
  worker.onerror = (event) => {
    finish();
    showStatus(`cannot render: ${event.message}`, true);
  };
  worker.postMessage({ wasm: wasmBytes, song, seed });
});

async function useSong(bytes, name, wavName) {
  songSeconds = await measureSong(bytes);
  song = bytes;
  songWavName = wavName;
  songNameText.textContent = name;
  embeddedButton.hidden = bytes === null;
  showTime(0);
}

fileInput.addEventListener('change', async () => {
  const file = fileInput.files[0];
  if (!file) return;
  await stopPlaying();
  const bytes = new Uint8Array(await file.arrayBuffer());
  fileInput.value = '';
  // A fresh core for the checks: a bad file never reaches a player.
  const problem = (await SongCore.create(coreModule)).songProblem(bytes);
  if (problem) {
    showStatus(`'${file.name}': ${problem}`, true);
    return;
  }
  try {
    await useSong(bytes, file.name, file.name.replace(/\.[^.]*$/, '') + '.wav');
  } catch (error) {
    showStatus(`'${file.name}': ${error.message}`, true);
    return;
  }
  showStatus(`Loaded '${file.name}'.`);
});

embeddedButton.addEventListener('click', async () => {
  await stopPlaying();
  await useSong(null, EMBEDDED_NAME, EMBEDDED_WAV);
  showStatus('');
});

async function start() {
  try {
    const response = await fetch('brplayer.wasm');
    if (!response.ok) throw new Error(`brplayer.wasm: ${response.status} ${response.statusText}`);
    wasmBytes = await response.arrayBuffer();
    coreModule = await compileCore(wasmBytes);
    await useSong(null, EMBEDDED_NAME, EMBEDDED_WAV);
    playButton.disabled = false;
    renderButton.disabled = false;
    document.body.dataset.ready = 'true';
  } catch (error) {
    showStatus(`cannot load the player: ${error.message}`, true);
  }
}

start();
