// The patch panel's pieces under node: finding the patch under the cursor, the change that
// sets a parameter on its own line, and the panel's model through the compiler's module
// (a patch's panel, readings above 100, steps, typed values, a source with a mistake).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import test from 'node:test';
import { ROOT, WEB_DIR } from './support.mjs';

const { SongCompiler } = await import(join(WEB_DIR, 'song-compiler.js'));
const { PanelModel, laneReading } = await import(join(WEB_DIR, 'panel', 'panel-model.js'));
const { automatedNames, automationChange, parameterChange, patchAt, patchFileChange, patchesOf } =
  await import(join(WEB_DIR, 'panel', 'patch-source.js'));
const compiler = await SongCompiler.create({ wasmBinary: readFileSync(join(WEB_DIR, 'songc.wasm')) });
const model = new PanelModel(compiler);

const SOURCE = `tempo 120
bars 1
patch 0 soft from neutral   # a comment
  LOWPASS_ON ON
  LOWPASS_CUTOFF 40         # dark
end
pattern a 1
  0 C4 4 100
end
patch 1 bare
end
patch 2 open
  OSC_LEVEL x1
`;

function applied(text, change) {
  return text.slice(0, change.from) + change.insert + text.slice(change.to);
}

test('the patch under the cursor, from its patch line to its end', () => {
  const cases = [[1, null], [3, 0], [5, 0], [6, 0], [7, null], [8, null], [9, null], [10, 1],
                 [11, 1], [13, 2], [14, 2]];
  for (const [line, index] of cases) assert.equal(patchAt(SOURCE, line)?.index ?? null, index, `line ${line}`);
  assert.deepEqual(patchAt(SOURCE, 4), { index: 0, name: 'soft', first: 3, last: 6 });
  assert.deepEqual(patchesOf(SOURCE).map((p) => [p.index, p.first, p.last]), [[0, 3, 6], [1, 10, 11], [2, 12, 14]]);
});

test('a parameter\'s change rewrites its line (indent and comment kept) or adds one', () => {
  const soft = patchAt(SOURCE, 3);
  const rewritten = applied(SOURCE, parameterChange(SOURCE, soft, 'LOWPASS_CUTOFF', '1230 Hz'));
  assert.equal(rewritten.split('\n')[4], '  LOWPASS_CUTOFF 1230 Hz         # dark');
  const added = applied(SOURCE, parameterChange(SOURCE, soft, 'NOISE_LEVEL', '5'));
  assert.deepEqual(added.split('\n').slice(4, 7), ['  LOWPASS_CUTOFF 40         # dark', '  NOISE_LEVEL 5', 'end']);
  const bare = applied(SOURCE, parameterChange(SOURCE, patchAt(SOURCE, 10), 'OSC_PAN', 'L40'));
  assert.deepEqual(bare.split('\n').slice(9, 12), ['patch 1 bare', 'OSC_PAN L40', 'end']);
  // A patch not closed yet: the line goes at the end of the text.
  const open = applied(SOURCE, parameterChange(SOURCE, patchAt(SOURCE, 13), 'OSC_PAN', 'center'));
  assert.ok(open.endsWith('  OSC_LEVEL x1\n  OSC_PAN center'), open);
  // Every rewrite compiles (with the open patch closed).
  for (const text of [rewritten, added, bare]) assert.equal(compiler.compile(`${text}end\n`).error, undefined);
});

// A track whose cutoff ramps from bar 2 to bar 5's second beat and whose pan steps at bar 3.
const MOVING = `tempo 120
bars 6
patch 0 bass
  LOWPASS_ON ON
  LOWPASS_CUTOFF 40
end
pattern a 1
  0 C2 4 100
end
track 0 bass
  1-6 a
  auto LOWPASS_CUTOFF 2 20 ramp   # opens
  auto OSC_PAN 3 L40
  auto LOWPASS_CUTOFF 5:2 78.5
end
`;

test('on an automated parameter a change edits the track\'s point at the cursor\'s bar, or adds ' +
     'one in time order; elsewhere it is none of the automation\'s', () => {
  const lines = (change) => applied(MOVING, change).split('\n').slice(11, 16);
  const cases = [
    [2, ['  auto LOWPASS_CUTOFF 2 55 ramp   # opens', '  auto OSC_PAN 3 L40', '  auto LOWPASS_CUTOFF 5:2 78.5', 'end', '']],
    [4, ['  auto LOWPASS_CUTOFF 2 20 ramp   # opens', '  auto OSC_PAN 3 L40', '  auto LOWPASS_CUTOFF 4 55',
         '  auto LOWPASS_CUTOFF 5:2 78.5', 'end']],
    [1, ['  auto LOWPASS_CUTOFF 1 55', '  auto LOWPASS_CUTOFF 2 20 ramp   # opens', '  auto OSC_PAN 3 L40',
         '  auto LOWPASS_CUTOFF 5:2 78.5', 'end']],
    [5, ['  auto LOWPASS_CUTOFF 2 20 ramp   # opens', '  auto OSC_PAN 3 L40', '  auto LOWPASS_CUTOFF 5:2 55', 'end', '']],
  ];
  for (const [bar, expected] of cases) {
    const change = automationChange(MOVING, 0, 'LOWPASS_CUTOFF', bar, '55');
    assert.deepEqual(lines(change), expected, `bar ${bar}`);
    assert.equal(compiler.compile(applied(MOVING, change)).error, undefined, `bar ${bar}`);
  }
  // A parameter the track does not automate, or another track's: the patch line's business.
  assert.equal(automationChange(MOVING, 0, 'NOISE_LEVEL', 2, '55'), null);
  assert.equal(automationChange(MOVING, 1, 'LOWPASS_CUTOFF', 2, '55'), null);
});

test('the model gives the patch\'s panel, the engine\'s value above 100 marked, steps and ' +
     'typed values; a source with a mistake is refused with its line', () => {
  const lumentide = readFileSync(join(ROOT, 'song', 'lumentide.song'), 'utf8');
  const lead = model.panel(lumentide, 11);
  assert.equal(lead.name, 'lead');
  assert.deepEqual(lead.sections.map((s) => s.title).slice(0, 3), ['Spectrum and oscillator', 'Unison', 'Noise']);
  const cutoff = lead.sections.flatMap((s) => s.controls).find((c) => c.name === 'LOWPASS_CUTOFF');
  assert.deepEqual([cutoff.byte, cutoff.text, cutoff.unit, cutoff.beyond], [50, '5030 Hz', 'Hz', false]);
  assert.deepEqual(lead.pictures.chain.map((link) => link.title), ['Delay', 'Reverb']);
  assert.equal(lead.pictures.filters[0].on, true);
  assert.equal(lead.pictures.envelopes.length, 2);
  assert.equal(lead.pictures.wave.period.length, 512);

  assert.deepEqual(model.control(21, 255), { text: '20030 Hz', beyond: true, source: '255' });
  assert.equal(model.step(21, 50, 1, true), 51);
  assert.equal(model.step(21, 200, -1, false), 100);
  assert.deepEqual(model.type(21, '5 kHz'), { byte: 50, source: '5030 Hz' });
  assert.match(model.type(21, '300').error, /outside 0\.\.100/);

  // The x0.02 "vibrato" and the depth-1 LFO on the cutoff: warned in the panel too.
  const traps = readFileSync(join(ROOT, 'tests', 'fixtures', 'sound_traps', 'traps.song'), 'utf8');
  assert.match(model.panel(traps, 0).warnings[0], /low-pass closes to 30 Hz/);
  assert.match(model.panel(traps, 1).warnings[0], /pitch is x0.02 at full depth/);

  const broken = lumentide.replace('  LOWPASS_CUTOFF 50\n', '  LOWPASS_CUTOFF loud\n');
  const refused = model.panel(broken, 11);
  assert.equal(refused.line, lumentide.split('\n').indexOf('  LOWPASS_CUTOFF 50') + 1);
  assert.match(refused.error, /'loud' is not a value of LOWPASS_CUTOFF/);
  assert.match(model.panel(lumentide, 20).error, /no patch 20/);
});

test('a .patch file is taken in place of a patch\'s settings, or refused with its line', () => {
  const lead = readFileSync(join(ROOT, 'song', 'patches', 'lead.patch'), 'utf8');
  assert.deepEqual(model.patchFile(lead), { ok: true });
  const cases = [['from neutral\nOSC_LEVEL x1\nLOWPASS_CUTOFF loud\n', 3, /'loud' is not a value/],
                 ['OSC_LEVEL 5\nfrom neutral\n', 2, /'from BASE' must come first/],
                 ['from neutral\nOSC_LEVEL 101\n', 2, /outside 0\.\.100/]];
  for (const [text, line, message] of cases) {
    const refused = model.patchFile(text);
    assert.equal(refused.line, line, text);
    assert.match(refused.error, message);
  }
  const change = patchFileChange(SOURCE, patchAt(SOURCE, 4), 'from library:pad\n# soft\nOSC_LEVEL x2\n');
  const taken = applied(SOURCE, change).split('\n');
  assert.deepEqual(taken.slice(2, 6), ['patch 0 soft from library:pad   # a comment', '  # soft', '  OSC_LEVEL x2', 'end']);
  assert.equal(compiler.compile(`${applied(SOURCE, change)}end\n`).error, undefined);
  assert.equal(patchFileChange(SOURCE, patchAt(SOURCE, 13), 'OSC_LEVEL x2\n'), null);  // no end yet
});

test('an automated control shows the lane as the player evaluates it at the player\'s bar: the ' +
     'patch before the first point, a step held, a ramp between points, the bar\'s own point', () => {
  assert.deepEqual([...automatedNames(MOVING, 0)], ['LOWPASS_CUTOFF', 'OSC_PAN']);
  assert.equal(automatedNames(MOVING, 1).size, 0);
  const cutoff = (bar) => model.laneValues(MOVING, 0, bar).find((lane) => lane.index === 21);
  // Bar 3 and 4 start 4 and 8 of the ramp's 13 beats from 20 to 78.5.
  const cases = [[1, 40, '3230 Hz'], [2, 20, '830 Hz'], [3, 38, '2918 Hz'], [4, 56, '6302 Hz'],
                 [5, 78.5, '12512 Hz'], [6, 78.5, '12512 Hz']];
  for (const [bar, byte, text] of cases) assert.deepEqual(cutoff(bar), { index: 21, byte, text }, `bar ${bar}`);
  assert.deepEqual(model.laneValues(MOVING, 0, 2).map((lane) => lane.index), [6, 21]);
  assert.deepEqual(model.laneValues(MOVING, 1, 2), []);
  assert.deepEqual(model.laneValues(SOURCE + 'end\n', 0, 1), []);   // a first-version song
  assert.match(model.laneValues(MOVING.replace('78.5', 'x'), 0, 2).error, /'x' is not a value/);

  const patchCutoff = model.panel(MOVING, 0).sections.flatMap((s) => s.controls).find((c) => c.name === 'LOWPASS_CUTOFF');
  const shown = laneReading(patchCutoff, cutoff(5));
  assert.deepEqual([shown.byte, shown.text, shown.lane, shown.patchText], [79, '12512 Hz', 78.5, '3230 Hz']);
});
