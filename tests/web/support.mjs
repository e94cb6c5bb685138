// Shared by the web tests: the repository's paths, the built programs, seeded renders
// with brrender, and a scratch folder.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const WEB_DIR = join(ROOT, 'binary', 'web');
export const BRRENDER = join(ROOT, 'binary', 'brrender');
export const SONGTOOL = join(ROOT, 'binary', 'songtool');
export const EVERY_KIND_SOURCE = join(ROOT, 'tests', 'web', 'every_kind.song');
export const SIXTEEN_SECONDS_SOURCE = join(ROOT, 'tests', 'web', 'sixteen_seconds.song');
export const SEED = '4242';

export function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

// A fresh folder, removed when the test ends.
export function scratchFolder(t) {
  const folder = mkdtempSync(join(tmpdir(), 'brweb-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  return folder;
}

export function compileSong(source, folder, name) {
  const output = join(folder, name);
  execFileSync(SONGTOOL, [source, '--bin', output]);
  return output;
}

// brrender's WAV bytes for the song (null: the embedded one) at the seed.
export function nativeRender(folder, song, seed = SEED) {
  const output = join(folder, `native-${seed}.wav`);
  execFileSync(BRRENDER, ['--seed', seed, '--force', '-o', output, ...(song ? [song] : [])]);
  return readFileSync(output);
}

// What brrender says of a bad song file: its one-line message after the song's name.
export function nativeSongProblem(song) {
  try {
    execFileSync(BRRENDER, ['-o', '/dev/null', '--force', song], { stdio: 'pipe' });
  } catch (error) {
    return error.stderr.toString().trim().replace(/^brrender: '[^']*': /, '');
  }
  throw new Error(`brrender accepted ${song}`);
}
