// The WebAssembly core under node renders the same bytes as brrender for the same seed,
// for the embedded song, a song that runs every filter and effect kind and a song of the
// second version.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, readFileSync, statSync, symlinkSync, writeFileSync }
  from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import test from 'node:test';
import { EVERY_KIND_SOURCE, ROOT, SEED, WEB_DIR, compileSong, nativeRender, nativeSongProblem,
         scratchFolder, sha256 } from './support.mjs';

const NODE_RENDER = join(WEB_DIR, 'render-node.mjs');

function wasmRender(folder, song, seed = SEED) {
  const output = join(folder, `wasm-${seed}.wav`);
  execFileSync(process.execPath, [NODE_RENDER, '--seed', seed, '--force', '-o', output,
                                  ...(song ? [song] : [])]);
  return readFileSync(output);
}

test('the embedded song renders as brrender renders it', (t) => {
  const folder = scratchFolder(t);
  const started = performance.now();
  const wasm = wasmRender(folder, null);
  const seconds = (performance.now() - started) / 1000;
  const native = nativeRender(folder, null);
  assert.equal(wasm.length, native.length);
  assert.equal(sha256(wasm), sha256(native));
  const songSeconds = (wasm.length - 44) / (44100 * 4);
  t.diagnostic(`node: ${(songSeconds / seconds).toFixed(1)}x real time`);
});

test('a song with every filter and effect kind renders as brrender renders it', (t) => {
  const folder = scratchFolder(t);
  const song = compileSong(EVERY_KIND_SOURCE, folder, 'every_kind.song');
  for (const seed of [SEED, '1', '18446744073709551615']) {
    const wasm = wasmRender(folder, song, seed);
    assert.ok(wasm.length > 44 + 4 * 44100, 'several seconds of sound');
    assert.ok(wasm.equals(nativeRender(folder, song, seed)), `seed ${seed}`);
  }
  // The seed matters: otherwise equal bytes would prove little.
  assert.ok(!wasmRender(folder, song, '1').equals(wasmRender(folder, song, '2')));
});

test('a song of the second version renders as brrender renders it', (t) => {
  const folder = scratchFolder(t);
  const song = compileSong(join(ROOT, 'song', 'examples', 'moving.song'), folder, 'moving.song');
  for (const seed of [SEED, '1']) {
    const wasm = wasmRender(folder, song, seed);
    assert.ok(wasm.length > 44 + 30 * 44100 * 4, 'the whole song');
    assert.ok(wasm.equals(nativeRender(folder, song, seed)), `seed ${seed}`);
  }
});

test('bad songs are refused with brrender\'s message and no output', (t) => {
  const folder = scratchFolder(t);
  const whole = readFileSync(compileSong(EVERY_KIND_SOURCE, folder, 'whole.song'));
  const tempoZero = Buffer.from(whole);
  tempoZero.writeUInt16LE(0, 2);  // the tempo follows the instrument count
  const cases = [
    ['truncated.song', whole.subarray(0, whole.length - 5)],
    ['no_end_marker.song', whole.subarray(0, whole.length - 4)],
    ['tempo_zero.song', tempoZero],
  ];
  for (const [name, bytes] of cases) {
    const song = join(folder, name);
    writeFileSync(song, bytes);
    const output = join(folder, 'out.wav');
    const run = spawnSync(process.execPath, [NODE_RENDER, '-o', output, song]);
    assert.equal(run.status, 2, name);
    assert.equal(run.stderr.toString(), `render-node: '${song}': ${nativeSongProblem(song)}\n`);
    assert.ok(!existsSync(output), name);
  }
});

test('outputs follow brrender\'s rules and an endless song file is refused', (t) => {
  const folder = scratchFolder(t);
  const tiny = ['--seed', SEED];
  const run = (...args) => spawnSync(process.execPath, [NODE_RENDER, ...tiny, ...args]);
  // A dangling link is an existing name: refused without --force, never followed.
  const link = join(folder, 'link.wav');
  symlinkSync(join(folder, 'missing.wav'), link);
  for (const args of [['-o', link], ['--force', '-o', link]]) {
    assert.equal(run(...args).status, 2, args.join(' '));
    assert.ok(lstatSync(link).isSymbolicLink() && !existsSync(join(folder, 'missing.wav')));
  }
  const folderName = join(folder, 'sub');
  mkdirSync(folderName);
  assert.equal(run('--force', '-o', folderName).status, 2);
  assert.equal(run('--force', '-o', '/dev/null').status, 0);
  assert.ok(statSync('/dev/null').isCharacterDevice());
  const endless = run('-o', join(folder, 'zero.wav'), '/dev/zero');
  assert.equal(endless.status, 2);
  assert.match(endless.stderr.toString(), /larger than any song's bytes/);
});
