// The page's own pieces under node: its compiler gives songtool's bytes and mistakes,
// share fragments round-trip and damaged ones are refused with the reason, lengths read
// as a person reads them, and the core's live controls (swap, the instruments heard).
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateRawSync } from 'node:zlib';
import assert from 'node:assert/strict';
import test from 'node:test';
import { EVERY_KIND_SOURCE, ROOT, SIXTEEN_SECONDS_SOURCE, SONGTOOL, WEB_DIR, scratchFolder } from './support.mjs';

const { SongCompiler } = await import(join(WEB_DIR, 'song-compiler.js'));
const { LARGEST_SOURCE, shareFragment, sourceFromFragment } = await import(join(WEB_DIR, 'share.js'));
const { lengthText, sameBarTime } = await import(join(WEB_DIR, 'brplayer.js'));
const LUMENTIDE_SOURCE = join(ROOT, 'song', 'lumentide.song');
const MOVING_SOURCE = join(ROOT, 'song', 'examples', 'moving.song');

const compiler = await SongCompiler.create({ wasmBinary: readFileSync(join(WEB_DIR, 'songc.wasm')) });

test('the page compiles a source to songtool\'s bytes, and a mistake to songtool\'s line', (t) => {
  const folder = scratchFolder(t);
  // The patch library travels with the page's compiler.
  const fromLibrary = join(folder, 'library.song');
  writeFileSync(fromLibrary, readFileSync(SIXTEEN_SECONDS_SOURCE, 'utf8')
    .replace(/^patch 1 bass\n/m, 'patch 1 bass from library:bass\n'));
  for (const source of [LUMENTIDE_SOURCE, EVERY_KIND_SOURCE, SIXTEEN_SECONDS_SOURCE, fromLibrary,
                        MOVING_SOURCE]) {
    const output = join(folder, 'song.bin');
    execFileSync(SONGTOOL, [source, '--bin', output]);
    const compiled = compiler.compile(readFileSync(source, 'utf8'));
    assert.ok(Buffer.from(compiled.song).equals(readFileSync(output)), source);
  }
  const lumentide = compiler.compile(readFileSync(LUMENTIDE_SOURCE, 'utf8'));
  assert.deepEqual([lumentide.tempo, lumentide.bars, lumentide.names.length, lumentide.names[0]],
                   [125, 120, 12, 'arp']);

  const whole = readFileSync(SIXTEEN_SECONDS_SOURCE, 'utf8');
  const mistakes = [
    whole.replace('tempo 120', 'tempo fast'),
    whole.replace('  OSC_LEVEL 50\n', '  OSC_LEVEL 50\n  NOT_A_PARAMETER 3\n'),
    whole.replace('  1-8 low', '  1-8 nowhere'),
    whole.replace(/^tempo 120\n/m, ''),
    whole.replace('  0  C3  16 110', '  0  H3  16 110'),
  ];
  // The second version's mistakes, as songtool names them.
  const moving = readFileSync(MOVING_SOURCE, 'utf8');
  mistakes.push(moving.replace('tempo 92 at 15', 'tempo 0 at 15'),
                moving.replace('auto LOWPASS_CUTOFF 9 78.5', 'auto LOWPASS_CUTOFF 9 100.5'),
                moving.replace('auto LOWPASS_CUTOFF 16 35', 'auto LOWPASS_CUTOFF 12 35'),
                moving.replace('time 7/8 from 9', 'time 0/8 from 9'),
                moving.replace('  9 seven\n', '  9 four\n'));
  for (const text of mistakes) {
    const source = join(folder, 'bad.song');
    writeFileSync(source, text);
    const run = spawnSync(SONGTOOL, [source, '--bin', join(folder, 'never.song')], { encoding: 'utf8' });
    assert.equal(run.status, 2);
    const { error } = compiler.compile(text);
    const where = error.line > 0 ? `:${error.line}` : '';
    assert.equal(`${source}${where}: error: ${error.message}\n`, run.stderr);
  }
});

test('a share fragment gives the source back; a damaged one says what is wrong', async () => {
  const source = readFileSync(LUMENTIDE_SOURCE, 'utf8');
  const fragment = await shareFragment(source);
  assert.ok(fragment.length <= 16384, `${fragment.length} characters`);
  assert.match(fragment, /^song=[A-Za-z0-9_-]+$/);
  assert.equal(await sourceFromFragment(`#${fragment}`), source);
  assert.equal(await sourceFromFragment(await shareFragment('')), '');

  const packed = (bytes) => `song=${deflateRawSync(bytes).toString('base64url')}`;
  const cases = [
    ['song=', 'the link holds no song'],
    ['song=ab$d', 'it is not base64url text'],
    ['song=abcde', 'it is not base64url text'],
    [fragment.slice(0, 200), 'its compressed song is cut short or corrupt'],
    ['song=' + 'A'.repeat(40), 'its compressed song is cut short or corrupt'],
    [packed(Buffer.from([0xff, 0xfe, 0x41])), 'its song is not text'],
  ];
  for (const [damaged, reason] of cases) {
    await assert.rejects(sourceFromFragment(damaged), { message: reason }, damaged.slice(0, 30));
  }
});

// A source as large as files and tools take opens from a link; one byte more, or a link
// that would inflate to far more (64 MiB of zeros from 64 KiB), is refused.
test('a share link inflates no further than the largest source', async () => {
  const packed = (bytes) => `song=${deflateRawSync(bytes).toString('base64url')}`;
  const largest = await sourceFromFragment(packed(Buffer.alloc(LARGEST_SOURCE, 'a')));
  assert.equal(largest.length, LARGEST_SOURCE);
  const tooLarge = 'its song is larger than any song source (16 MiB at most)';
  for (const bytes of [Buffer.alloc(LARGEST_SOURCE + 1, 'a'), Buffer.alloc(64 * 2 ** 20)]) {
    await assert.rejects(sourceFromFragment(packed(bytes)), { message: tooLarge }, String(bytes.length));
  }
});

test('the page\'s clock follows a song\'s tempo map and metres, and a position keeps its ' +
     'beat from song to song', async () => {
  const { SongCore, compileCore } = await import(join(WEB_DIR, 'brplayer.js'));
  const module = await compileCore(readFileSync(join(WEB_DIR, 'brplayer.wasm')));
  const clockOf = async (bytes) => {
    const core = await SongCore.create(module);
    core.open(bytes, 1n);
    return core;
  };
  const source = readFileSync(MOVING_SOURCE, 'utf8');
  const moving = await clockOf(compiler.compile(source).song);
  // Tidewheel: 8 bars of 4/4 at 118, a bar of 7/8 (seven eighths counted as beats), 4/4
  // again; from bar 13 the tempo falls evenly in beats to 92 at bar 15.
  const beat = 60 / 118;
  const near = (a, b, what) => assert.ok(Math.abs(a - b) < 2e-5, `${what}: ${a}, not ${b}`);
  near(moving.barTime(9), 32 * beat, 'bar 9');
  near(moving.barTime(10), 39 * beat, 'bar 10');
  near(moving.barTime(13), 51 * beat, 'bar 13');
  // A ramp of the tempo linear in beats: dt/db = 60 / bpm(b), so its 8 beats take
  // 60 * 8 / (92 - 118) * ln(92 / 118) seconds.
  const ramp = ((60 * 8) / (92 - 118)) * Math.log(92 / 118);
  near(moving.barTime(15), 51 * beat + ramp, 'bar 15');
  near(moving.barTime(17) - moving.barTime(15), 8 * (60 / 92), 'the last two bars');
  assert.equal(moving.barsUpTo(moving.barTime(17)), 16);
  assert.equal(moving.barsUpTo(moving.barTime(17) + 0.01), 17);
  // The position shown is the module's: its frames through the map.
  const at = (seconds) => moving.barBeatTickAt(seconds);
  assert.deepEqual(at(moving.barTime(9) + 0.001), { bar: 9, beat: 1, tick: 0 });
  assert.deepEqual(at(moving.barTime(10) - 0.001), { bar: 9, beat: 7, tick: 3 });
  assert.deepEqual(at(moving.barTime(10) + 0.001), { bar: 10, beat: 1, tick: 0 });
  assert.deepEqual(at(moving.barTime(14) + 0.001), { bar: 14, beat: 1, tick: 0 });

  // From one song to another by beats, as the swap keeps them: the same song at 59
  // (every step of the map halved) has each bar at twice the time; a first-version song
  // of one tempo counts 4/4 bars; a song of no instruments and no tempo has no beats.
  const halved = await clockOf(compiler.compile(source.replace('tempo 118\n', 'tempo 59\n')
    .replace('tempo 118 at 13 ramp', 'tempo 59 at 13 ramp').replace('tempo 92 at 15', 'tempo 46 at 15')).song);
  const lumentide = await clockOf(compiler.compile(readFileSync(LUMENTIDE_SOURCE, 'utf8')).song);
  const empty = await clockOf(new Uint8Array([0, 0, 0, 0, 0, 0, ...Buffer.from('INSTSONGENDS')]));
  const cases = [[moving, halved, moving.barTime(14), halved.barTime(14)],
                 [moving, lumentide, moving.barTime(10), 39 * 0.48],
                 [lumentide, moving, 39 * 0.48, moving.barTime(10)],
                 [lumentide, lumentide, 10, 10], [moving, moving, 0, 0],
                 [empty, moving, 10, 0], [moving, empty, 10, 0]];
  cases.forEach(([from, to, seconds, expected], i) => near(sameBarTime(from, to, seconds), expected, `case ${i}`));
});

test('a length reads as m:ss rounded to the nearest second', () => {
  const cases = [[0, '0:00'], [16.0, '0:16'], [15.99998, '0:16'], [15.4, '0:15'], [59.5, '1:00'],
                 [230.39998, '3:50'], [600, '10:00']];
  for (const [seconds, text] of cases) assert.equal(lengthText(seconds), text, String(seconds));
});

test('the live controls: a swap keeps the bar and beat in the new tempo, a bad song leaves ' +
     'the old one playing, and the mix of the heard instruments is the player\'s mix', async () => {
  const { SongCore, compileCore } = await import(join(WEB_DIR, 'brplayer.js'));
  const module = await compileCore(readFileSync(join(WEB_DIR, 'brplayer.wasm')));
  const source = readFileSync(LUMENTIDE_SOURCE, 'utf8');
  const lumentide = compiler.compile(source).song;
  const slower = compiler.compile(source.replace('tempo 125', 'tempo 100')).song;
  const blocks = (core, count) => {
    const out = [];
    for (let i = 0; i < count; ++i) out.push(Buffer.from(core.renderLiveBlock().slice().buffer));
    return Buffer.concat(out);
  };

  const core = await SongCore.create(module);
  core.open(lumentide, 7n);
  core.seek(40 * 1.92);  // bar 41
  blocks(core, 4);
  const bars = core.playTime() / 1.92;
  core.swapSong(slower);
  assert.ok(Math.abs(core.playTime() / 2.4 - bars) < 1e-5, `${core.playTime() / 2.4} bars, not ${bars}`);
  assert.equal(core.tempo(), 100);
  const time = core.playTime();
  for (const bad of [new Uint8Array([1, 2, 3]), lumentide.subarray(0, 500)]) {
    assert.throws(() => core.swapSong(bad));
    assert.equal(core.playTime(), time);
  }
  assert.ok(blocks(core, 40).some((byte) => byte !== 0), 'the song plays on');

  // Every instrument named in the mask (and no slot past them) heard: the bytes are the
  // player's own mix; none heard is silence, and no level shows.
  const whole = await SongCore.create(module);
  const heard = await SongCore.create(module);
  for (const one of [whole, heard]) {
    one.open(lumentide, 7n);
    one.seek(40 * 1.92);
  }
  heard.setAudible((1 << 12) - 1);
  assert.ok(blocks(heard, 40).equals(blocks(whole, 40)));
  heard.setAudible(0);
  assert.ok(blocks(heard, 8).every((byte) => byte === 0));
  const peaks = heard.instrumentPeaks();
  assert.equal(peaks.length, 12);
  assert.ok(peaks.every((peak) => peak === 0), 'an unheard instrument shows no level');
  heard.setAudible(1);
  blocks(heard, 1);
  assert.ok(heard.instrumentPeaks()[0] > 0, 'the arp alone shows its level');
});

test('a swap keeps the unchanged instruments sounding sample for sample up to the next note',
     async () => {
  const { SongCore, compileCore } = await import(join(WEB_DIR, 'brplayer.js'));
  const module = await compileCore(readFileSync(join(WEB_DIR, 'brplayer.wasm')));
  const source = readFileSync(LUMENTIDE_SOURCE, 'utf8');
  const lumentide = compiler.compile(source).song;
  const edited = compiler.compile(source.replace('  OSC_LEVEL 45', '  OSC_LEVEL 0')).song;  // the arp's
  const BAR = 1.92;
  const ALL_BUT_ARP = ((1 << 12) - 1) & ~1;
  const cores = [];
  for (let i = 0; i < 2; ++i) {
    const core = await SongCore.create(module);
    core.open(lumentide, 7n);
    core.seek(76 * BAR);  // bar 77 of the build; bar 80 rests, so the tails ring alone
    core.setAudible(ALL_BUT_ARP);
    cores.push(core);
  }
  const block = (core) => Buffer.from(core.renderLiveBlock().slice().buffer);
  while (cores[0].playTime() < 79.25 * BAR) assert.ok(block(cores[0]).equals(block(cores[1])));
  cores[1].swapSong(edited);
  // Random details are drawn at note starts, which the swap may shift: up to bar 81's notes.
  let compared = 0;
  let sounding = false;
  while (cores[0].playTime() + 512 / 44100 < 80 * BAR) {
    const [a, b] = [block(cores[0]), block(cores[1])];
    assert.ok(a.equals(b), `block ${compared}`);
    sounding ||= a.some((byte) => byte !== 0);
    ++compared;
  }
  assert.ok(compared > 50 && sounding, `${compared} blocks, sounding: ${sounding}`);
});

// The live steps' table (tests/fixtures/live_steps.txt) through the module: the same bytes
// as the live song gives them in C++ (binary/live_steps), which brlive and the library
// play through too.
test('the module plays the table of live steps to the live song\'s bytes', async () => {
  const { SongCore, compileCore } = await import(join(WEB_DIR, 'brplayer.js'));
  const module = await compileCore(readFileSync(join(WEB_DIR, 'brplayer.wasm')));
  const table = join(ROOT, 'tests', 'fixtures', 'live_steps.txt');
  const expected = execFileSync(join(ROOT, 'binary', 'live_steps'), [table],
                                { cwd: ROOT, maxBuffer: 1 << 28 });
  const songOf = (path) => compiler.compile(readFileSync(join(ROOT, path), 'utf8')).song;
  const core = await SongCore.create(module);
  const played = [];
  for (const line of readFileSync(table, 'utf8').split('\n')) {
    const [step, first, second] = line.trim().split(/\s+/);
    if (!step || step.startsWith('#')) continue;
    if (step === 'open') core.open(songOf(first), BigInt(second));
    else if (step === 'render') {
      for (let i = 0; i < Number(first); ++i)
        played.push(Buffer.from(core.renderLiveBlock().slice().buffer));
    } else if (step === 'heard') core.setAudible(Number(first));
    else if (step === 'seek') core.seek(Number(first));
    else if (step === 'exact') core.seekExactly(Number(first));
    else if (step === 'swap') core.swapSong(songOf(first));
    else throw new Error(`unknown step ${step}`);
  }
  const bytes = Buffer.concat(played);
  assert.equal(bytes.length, expected.length);
  assert.ok(bytes.equals(expected), 'the same bytes');
});

// The audio worklet under node, its messages caught: a loop plays exactly its bars, as
// often as it goes round. A first-version song's loop is the blocks from the one that
// starts its first bar's notes to the one that starts the next bar's, which is not
// played; a song that moves loops from its first bar's frame to the next bar's.
test('the worklet\'s loop plays its bars and not the start of the next one', async () => {
  const { BLOCK_FRAMES, SongCore, compileCore } = await import(join(WEB_DIR, 'brplayer.js'));
  const wasm = readFileSync(join(WEB_DIR, 'brplayer.wasm'));
  let Processor = null;
  globalThis.AudioWorkletProcessor ??= class { constructor() { this.port = { postMessage() {} }; } };
  globalThis.registerProcessor ??= (name, processor) => { Processor = processor; };
  globalThis.currentFrame ??= 0;
  await import(join(WEB_DIR, 'player-worklet.js'));
  const module = await compileCore(wasm);
  const QUANTUM = 128;
  const FRAMES_PER_SECOND = 44100;

  // The frames played between the loop's seeks back to its start.
  const passes = async (song, first, last) => {
    const clock = await SongCore.create(module);
    clock.open(song, 1n);
    const from = clock.barTime(first);
    const to = clock.barTime(last + 1);
    const worklet = new Processor({ processorOptions: { wasm, song, seed: 1n, seconds: from,
                                                        loop: { from, to } } });
    const lengths = [];
    let played = 0;
    const seek = worklet.core.seek.bind(worklet.core);
    worklet.core.seek = (seconds) => {
      lengths.push(played);
      played = 0;
      seek(seconds);
    };
    const outputs = [[new Float32Array(QUANTUM), new Float32Array(QUANTUM)]];
    while (lengths.length < 4) {
      worklet.process([], outputs);
      played += QUANTUM;
    }
    // Frames are counted by quanta: a pass ends within the quantum that holds its seek.
    return { lengths: lengths.slice(2), from, to, seekTime: (t) => clock.seekTime(t) };
  };
  const lumentide = compiler.compile(readFileSync(LUMENTIDE_SOURCE, 'utf8')).song;
  const v1 = await passes(lumentide, 41, 41);
  const blocks = Math.round((v1.seekTime(v1.to) - v1.seekTime(v1.from)) * FRAMES_PER_SECOND / BLOCK_FRAMES);
  for (const length of v1.lengths) assert.ok(Math.abs(length - blocks * BLOCK_FRAMES) < QUANTUM, `${length} frames`);

  const moving = compiler.compile(readFileSync(MOVING_SOURCE, 'utf8')).song;
  const v2 = await passes(moving, 14, 14);
  const frames = Math.round((v2.to - v2.from) * FRAMES_PER_SECOND);
  assert.notEqual(frames % BLOCK_FRAMES, 0, 'the bar ends inside a block');
  for (const length of v2.lengths) assert.ok(Math.abs(length - frames) < QUANTUM, `${length} frames, not ${frames}`);
});
