// The WebAssembly core under node renders the same bytes as brrender for the same seed,
// for the embedded song and for a song that runs every filter and effect kind.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import test from 'node:test';
import { EVERY_KIND_SOURCE, SEED, WEB_DIR, compileSong, nativeRender, nativeSongProblem,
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

test('a truncated song is refused with brrender\'s message and no output', (t) => {
  const folder = scratchFolder(t);
  const whole = readFileSync(compileSong(EVERY_KIND_SOURCE, folder, 'whole.song'));
  const truncated = join(folder, 'truncated.song');
  writeFileSync(truncated, whole.subarray(0, whole.length - 5));
  const output = join(folder, 'out.wav');
  let stderr = '';
  assert.throws(() => {
    try {
      execFileSync(process.execPath, [NODE_RENDER, '-o', output, truncated], { stdio: 'pipe' });
    } catch (error) {
      stderr = error.stderr.toString();
      assert.equal(error.status, 2);
      throw error;
    }
  });
  assert.equal(stderr, `render-node: '${truncated}': ${nativeSongProblem(truncated)}\n`);
  assert.throws(() => readFileSync(output));
});
