// The patch panel's pictures, drawn on canvases from the model's data (the engine's own
// envelopes, LFOs, filter responses, wave and routes); nothing here works a sound out.

const INK = '#7dcfff';
const DIM = '#4a5266';
const GRID = '#262b36';
const WARN = '#ff9e64';
const TEXT = '#9aa0ab';

function prepare(canvas) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth || canvas.width;
  const height = canvas.clientHeight || canvas.height;
  if (canvas.width !== Math.round(width * ratio)) canvas.width = Math.round(width * ratio);
  if (canvas.height !== Math.round(height * ratio)) canvas.height = Math.round(height * ratio);
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  g.font = '10px system-ui, sans-serif';
  return { g, width, height };
}

function line(g, points, colour, width = 1.5) {
  g.strokeStyle = colour;
  g.lineWidth = width;
  g.beginPath();
  points.forEach(([x, y], i) => (i ? g.lineTo(x, y) : g.moveTo(x, y)));
  g.stroke();
}

function label(g, text, x, y, colour = TEXT) {
  g.fillStyle = colour;
  g.fillText(text, x, y);
}

// One level per block from the note's start; the stages' starts marked, the release's
// start labelled with the time held.
export function drawEnvelope(canvas, envelope) {
  const { g, width, height } = prepare(canvas);
  const { levels, blockMs, attackEnd, sustainStart, releaseStart } = envelope;
  if (!levels.length) return;
  const x = (i) => (i / Math.max(levels.length - 1, 1)) * (width - 4) + 2;
  const y = (level) => height - 12 - level * (height - 18);
  g.strokeStyle = GRID;
  for (const mark of [attackEnd, sustainStart, releaseStart]) {
    g.beginPath();
    g.moveTo(x(mark), 4);
    g.lineTo(x(mark), height - 12);
    g.stroke();
  }
  line(g, levels.map((level, i) => [x(i), y(level)]), INK);
  const ms = (blocks) => `${Math.round(blocks * blockMs)} ms`;
  label(g, `A ${ms(attackEnd)}`, 2, height - 1);
  label(g, `held ${ms(releaseStart)}`, Math.min(x(releaseStart), width - 70), height - 1);
  label(g, `R ${ms(levels.length - releaseStart)}`, width - 52, 10);
}

// One period of the factor the LFO multiplies its routes by, 0..1.
export function drawLfo(canvas, lfo) {
  const { g, width, height } = prepare(canvas);
  const y = (factor) => height - 12 - factor * (height - 18);
  g.strokeStyle = GRID;
  g.beginPath();
  g.moveTo(0, y(0));
  g.lineTo(width, y(0));
  g.stroke();
  const n = lfo.factors.length;
  line(g, lfo.factors.map((f, i) => [(i / n) * width, y(f)]), INK);
  const period = lfo.periodMs === null ? 'no motion (rate 0)' : `period ${lfo.periodMs.toFixed(0)} ms`;
  label(g, `${period}, low x${Math.min(...lfo.factors).toFixed(2)}`, 2, height - 1);
}

// Response in dB over 20 Hz .. 20 kHz on a log scale, +12 .. -60 dB.
export function drawResponse(canvas, filter) {
  const { g, width, height } = prepare(canvas);
  const top = 12;
  const bottom = -60;
  const y = (db) => ((top - Math.max(bottom, Math.min(top, db ?? bottom))) / (top - bottom)) * (height - 12);
  const low = Math.log(filter.hz[0]);
  const span = Math.log(filter.hz[filter.hz.length - 1]) - low;
  const x = (hz) => ((Math.log(hz) - low) / span) * width;
  g.strokeStyle = GRID;
  for (const db of [0, -24, -48]) {
    g.beginPath();
    g.moveTo(0, y(db));
    g.lineTo(width, y(db));
    g.stroke();
  }
  for (const hz of [100, 1000, 10000]) {
    g.beginPath();
    g.moveTo(x(hz), 0);
    g.lineTo(x(hz), height - 12);
    g.stroke();
    label(g, hz >= 1000 ? `${hz / 1000}k` : `${hz}`, x(hz) + 2, height - 1);
  }
  line(g, filter.hz.map((hz, i) => [x(hz), y(filter.db[i])]), filter.on ? INK : DIM);
  label(g, filter.on ? '0 dB' : 'off', 2, y(0) - 2);
}

// The wave's spectrum (bins, up to the last that matters) and one period.
export function drawWave(spectrumCanvas, periodCanvas, wave) {
  {
    const { g, width, height } = prepare(spectrumCanvas);
    const peak = Math.max(...wave.spectrum, 1e-9);
    let last = wave.spectrum.length - 1;
    while (last > 8 && wave.spectrum[last] < peak * 1e-3) --last;
    const bins = last + 1;
    g.fillStyle = INK;
    wave.spectrum.slice(0, bins).forEach((v, i) => {
      // dB down to -60 from the strongest bin.
      const db = v > 0 ? Math.max(-60, 20 * Math.log10(v / peak)) : -60;
      const h = ((db + 60) / 60) * (height - 12);
      g.fillRect((i / bins) * width, height - 12 - h, Math.max(1, width / bins - 1), h);
    });
    label(g, `spectrum: bins 1..${bins} (x the note)`, 2, height - 1);
  }
  {
    const { g, width, height } = prepare(periodCanvas);
    const n = wave.period.length;
    const y = (v) => height / 2 - v * (height / 2 - 4);
    g.strokeStyle = GRID;
    g.beginPath();
    g.moveTo(0, height / 2);
    g.lineTo(width, height / 2);
    g.stroke();
    line(g, wave.period.map((v, i) => [(i / n) * width, y(v)]), INK);
  }
}

// Each route's factor range on a log scale x0.01 .. x10; a warning's route in orange.
export function drawRoutes(canvas, routes, warnings) {
  const { g, width, height } = prepare(canvas);
  const rowHeight = 16;
  canvas.style.height = `${Math.max(1, routes.length) * rowHeight + 14}px`;
  if (!routes.length) {
    label(g, 'no routes', 2, 12);
    return;
  }
  const left = 150;
  const x = (factor) => left + ((Math.log10(Math.max(factor, 0.01)) + 2) / 3) * (width - left - 6);
  g.strokeStyle = GRID;
  for (const f of [0.01, 0.1, 1, 10]) {
    g.beginPath();
    g.moveTo(x(f), 0);
    g.lineTo(x(f), height - 12);
    g.stroke();
    label(g, `x${f}`, x(f) - 8, height - 1);
  }
  routes.forEach((route, row) => {
    const warned = warnings.some((w) => w.startsWith(`modulation slot ${route.slot + 1} `));
    const colour = warned ? WARN : INK;
    const y = row * rowHeight + 11;
    label(g, `${route.slot + 1} ${route.source} → ${route.target}`, 2, y, colour);
    g.fillStyle = colour;
    g.fillRect(x(route.low), y - 7, Math.max(2, x(route.high) - x(route.low)), 8);
  });
}

// The effect slots in order, as boxes joined by arrows.
export function drawChain(canvas, chain) {
  const { g, width, height } = prepare(canvas);
  if (!chain.length) {
    label(g, 'no effects: the voices go straight out', 2, height / 2 + 3);
    return;
  }
  const box = Math.min(90, (width - 10) / chain.length - 14);
  chain.forEach((link, i) => {
    const x = 4 + i * (box + 14);
    g.strokeStyle = INK;
    g.strokeRect(x, 6, box, height - 12);
    label(g, `${link.slot + 1} ${link.title}`, x + 4, height / 2 + 3, '#e4e6eb');
    if (i) label(g, '→', x - 11, height / 2 + 3);
  });
}

// The output's scope (time) and spectrum (log frequency, dB) from analysers' data.
export function drawScope(canvas, samples) {
  const { g, width, height } = prepare(canvas);
  const y = (v) => height / 2 - v * (height / 2 - 2);
  g.strokeStyle = GRID;
  g.beginPath();
  g.moveTo(0, height / 2);
  g.lineTo(width, height / 2);
  g.stroke();
  line(g, Array.from(samples, (v, i) => [(i / samples.length) * width, y(v)]), INK, 1);
}

export function drawSpectrum(canvas, decibels, sampleRate) {
  const { g, width, height } = prepare(canvas);
  const binHz = sampleRate / 2 / decibels.length;
  const low = Math.log(20);
  const span = Math.log(20000) - low;
  const points = [];
  for (let i = 1; i < decibels.length; ++i) {
    const hz = i * binHz;
    if (hz < 20 || hz > 20000) continue;
    const db = Math.max(-100, Math.min(0, decibels[i]));
    points.push([((Math.log(hz) - low) / span) * width, (-db / 100) * height]);
  }
  line(g, points, INK, 1);
}
