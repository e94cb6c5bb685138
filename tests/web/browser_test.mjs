// The page in the system's chromium, headless, served from a local server: its WAV
// render equals brrender's for the same seed, play produces sound in the worklet, and a
// truncated song file shows the error and is not played.
import { createReadStream, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { EVERY_KIND_SOURCE, ROOT, SEED, WEB_DIR, compileSong, nativeRender, nativeSongProblem, scratchFolder,
         sha256 } from './support.mjs';

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const FLAGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
               '--disable-background-networking', '--disable-component-update',
               '--disable-sync'];
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript',
                '.css': 'text/css', '.wasm': 'application/wasm' };
const RENDER_TIMEOUT_MS = 120000;

let server;
let browser;
let userDataDir;
let pageUrl;

// Serves binary/web on the loopback address only.
function serveWebFolder() {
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

async function openPage() {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(pageUrl);
  await page.waitForSelector('body[data-ready="true"]');
  return { page, problems };
}

// Presses the page's render button and returns the bytes of the file it offers.
async function renderThroughPage(page, expectedName, folder) {
  const [download] = await Promise.all([
    page.waitForEvent('download', { timeout: RENDER_TIMEOUT_MS }),
    page.click('#render'),
  ]);
  assert.equal(download.suggestedFilename(), expectedName);
  const saved = join(folder, `page-${expectedName}`);
  await download.saveAs(saved);
  return readFileSync(saved);
}

before(async () => {
  server = await serveWebFolder();
  pageUrl = `http://127.0.0.1:${server.address().port}/`;
  userDataDir = mkdtempSync(join(tmpdir(), 'brweb-chromium-'));
  const asRoot = process.getuid && process.getuid() === 0;
  browser = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: !asRoot,  // the sandbox cannot run as root: only then --no-sandbox
    args: FLAGS,
    acceptDownloads: true,
  });
});

after(async () => {
  await browser?.close();
  server?.close();
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
});

test('the page renders lumentide.wav with brrender\'s bytes for the seed', async (t) => {
  const folder = scratchFolder(t);
  const { page, problems } = await openPage();
  assert.equal(await page.textContent('#time'), '0:00 / 3:50');
  await page.fill('#seed', SEED);
  const wav = await renderThroughPage(page, 'lumentide.wav', folder);
  assert.equal(sha256(wav), sha256(nativeRender(folder, null)));
  const speed = await page.getAttribute('#status', 'data-speed');
  t.diagnostic(`browser: ${speed}x real time (${await page.textContent('#status')})`);
  assert.deepEqual(problems, []);
  await page.close();
});

test('play streams sound through the worklet and stop ends it', async () => {
  const { page, problems } = await openPage();
  await page.click('#play');
  await page.waitForFunction(() => Number(document.getElementById('level').dataset.peak) > 0.01,
                             null, { timeout: 20000 });
  await page.waitForFunction(() => !document.getElementById('time').textContent.startsWith('0:00'),
                             null, { timeout: 20000 });
  assert.equal(await page.textContent('#play'), 'Stop');
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Play');
  assert.equal(await page.textContent('#time'), '0:00 / 3:50');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a song file loaded on the page renders as brrender renders that file', async (t) => {
  const folder = scratchFolder(t);
  const song = compileSong(EVERY_KIND_SOURCE, folder, 'every_kind.song');
  const { page, problems } = await openPage();
  await page.setInputFiles('#file', song);
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Loaded'));
  assert.equal(await page.textContent('#song-name'), 'every_kind.song');
  await page.fill('#seed', SEED);
  const wav = await renderThroughPage(page, 'every_kind.wav', folder);
  assert.ok(wav.equals(nativeRender(folder, song)));
  assert.deepEqual(problems, []);
  await page.close();
});

test('a bad song file shows brrender\'s message and plays nothing', async (t) => {
  const folder = scratchFolder(t);
  const whole = readFileSync(compileSong(join(ROOT, 'song', 'lumentide.song'), folder, 'lumentide.song'));
  const tempoZero = Buffer.from(whole);
  tempoZero.writeUInt16LE(0, 2);  // the tempo follows the instrument count
  const { page, problems } = await openPage();
  for (const [name, bytes] of [['cut.song', whole.subarray(0, 1000)], ['tempo0.song', tempoZero]]) {
    const song = join(folder, name);
    writeFileSync(song, bytes);
    await page.evaluate(() => { document.getElementById('status').textContent = ''; });
    await page.setInputFiles('#file', song);
    await page.waitForSelector('#status.error');
    assert.equal(await page.textContent('#status'), `'${name}': ${nativeSongProblem(song)}`);
    assert.equal(await page.textContent('#song-name'), 'Lumentide (embedded)');
    assert.equal(await page.textContent('#time'), '0:00 / 3:50');
    assert.equal(await page.textContent('#play'), 'Play');
  }
  assert.deepEqual(problems, []);
  await page.close();
});
