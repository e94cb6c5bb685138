// Shared by the web tests: the repository's paths, the built programs, seeded renders
// with brrender, a scratch folder, and the page served to the system's chromium.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createReadStream, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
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

// What brrender says of a bad song file: its one-line message after the song's name,
// without the note on the kinds of file it takes, which brrender may add.
export function nativeSongProblem(song) {
  try {
    execFileSync(BRRENDER, ['-o', '/dev/null', '--force', song], { stdio: 'pipe' });
  } catch (error) {
    return error.stderr.toString().trim().replace(/^brrender: '[^']*': /, '')
      .replace(/ \(expected song bytes [^)]*\)$/, '');
  }
  throw new Error(`brrender accepted ${song}`);
}

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const FLAGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
               '--disable-background-networking', '--disable-component-update',
               '--disable-sync'];
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript',
                '.css': 'text/css', '.wasm': 'application/wasm' };

// For playwright's launch: the system's chromium, headless; its sandbox cannot run as root,
// so only then --no-sandbox.
export const BROWSER_OPTIONS = {
  executablePath: CHROMIUM,
  headless: true,
  chromiumSandbox: !(process.getuid && process.getuid() === 0),
  args: FLAGS,
};

// Serves binary/web on the loopback address only.
export function serveWebFolder() {
  return new Promise((resolve) => {
    const http = createServer((request, response) => {
      const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
      const file = join(WEB_DIR, normalize(path === '/' ? '/index.html' : path));
      let found = false;
      try {
        found = file.startsWith(WEB_DIR) && statSync(file).isFile();
      } catch {}
      if (!found) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream' });
      createReadStream(file).pipe(response);
    });
    http.listen(0, '127.0.0.1', () => resolve(http));
  });
}
