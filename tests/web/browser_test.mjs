// The page in the system's chromium, headless, served from a local server: its WAV
// render equals brrender's for the same seed; edits are heard where the song plays and a
// mistake leaves the old song playing; seek, loop, solo and mute act on the worklet's
// output; share links round-trip and a damaged one opens Lumentide; bad song files show
// brrender's message and are not played; the lanes strike each note-on in the animation
// frame that first hears it.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { deflateRawSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { EVERY_KIND_SOURCE, ROOT, SEED, SIXTEEN_SECONDS_SOURCE, WEB_DIR, compileSong,
         nativeRender, nativeSongProblem, scratchFolder, sha256 } from './support.mjs';
import { SAMPLE_RATE, animationFrameIntervals, currentSwap, cursorToLineEnd, editsInARow,
         heardAgainstOutputTimestamp, heardFrame, lineOf, nextSwap, openPage as openPageIn,
         play, seekToBar, startBrowser } from './page_steps.mjs';

const RENDER_TIMEOUT_MS = 120000;
const BLOCK_FRAMES = 512;  // the worklet renders the song in blocks of this many frames

let served;
let browser;
let userDataDir;

const LUMENTIDE_SOURCE = join(ROOT, 'song', 'lumentide.song');
const MOVING_SOURCE = join(ROOT, 'song', 'examples', 'moving.song');
const LUMENTIDE_TIME = '0:00 / 3:50';

function openPage(fragment = '') {
  return openPageIn(browser, served.url, fragment);
}

const SECOND_FRAMES = 44100;

// The peak of the next frames of the worklet's output, as it played them.
function outputPeak(page, frames = 8192) {
  return page.evaluate(async (count) => {
    const { left, right } = await window.brPage.tap(count);
    let peak = 0;
    for (let i = 0; i < count; ++i) peak = Math.max(peak, Math.abs(left[i]), Math.abs(right[i]));
    return peak;
  }, frames);
}

// Waits until the worklet has played the next `frames` frames.
async function playOut(page, frames) {
  await page.evaluate((count) => window.brPage.tap(count).then(() => undefined), frames);
}

// Waits until the position shown has passed every text of `wanted` in order (polled
// in each animation frame); returns every position shown meanwhile.
async function positionsUntil(page, wanted) {
  const handle = await page.waitForFunction((texts) => {
    const seen = (window.positionsSeen ??= []);
    const now = document.getElementById('position').textContent;
    if (seen[seen.length - 1] !== now) seen.push(now);
    let next = 0;
    for (const text of seen) if (next < texts.length && text === texts[next]) ++next;
    if (next < texts.length) return false;
    window.positionsSeen = [];
    return seen;
  }, wanted, { timeout: 60000 });
  return handle.jsonValue();
}

// Waits until the lanes have drawn two more animation frames: the next one and the one
// after, which is drawn wholly after this call.
function nextAnimationFrames(page) {
  return page.evaluate(() => new Promise((resolve) =>
    requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
}

function editorText(page) {
  return page.evaluate(() => window.brPage.editor().text());
}

// Presses "copy link" and returns the link it made.
async function copyLink(page) {
  const previous = await page.getAttribute('#copy-link', 'data-link');
  await page.click('#copy-link');
  // getAttribute answers null for a missing attribute where dataset answers undefined.
  await page.waitForFunction((old) => (document.getElementById('copy-link').dataset.link ?? null) !== old,
                             previous);
  return page.getAttribute('#copy-link', 'data-link');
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
  userDataDir = mkdtempSync(join(tmpdir(), 'brweb-chromium-'));
  served = await startBrowser(userDataDir, { acceptDownloads: true });
  browser = served.browser;
});

after(async () => {
  await served?.close();
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
});

test('the page renders lumentide.wav with brrender\'s bytes for the seed', async (t) => {
  const folder = scratchFolder(t);
  const { page, problems } = await openPage();
  assert.equal(await page.textContent('#time'), LUMENTIDE_TIME);
  await page.fill('#seed', SEED);
  const wav = await renderThroughPage(page, 'lumentide.wav', folder);
  assert.equal(sha256(wav), sha256(nativeRender(folder, null)));
  const speed = await page.getAttribute('#status', 'data-speed');
  t.diagnostic(`browser: ${speed}x real time (${await page.textContent('#status')})`);
  assert.deepEqual(problems, []);
  await page.close();
});

test('an edit is heard where the song plays (the time printed); a mistake is shown at its line ' +
     'and the old song plays on, as after a bad song sent to the worklet', async (t) => {
  const source = readFileSync(LUMENTIDE_SOURCE, 'utf8');
  const { page, problems } = await openPage();
  assert.equal(await editorText(page), source);
  await play(page);  // bars 1-8: the arp alone
  // A second of it holds several of its notes: a stretch of 8,192 frames can fall between
  // two of them, as a slow compile moves where the stretch is taken.
  const before = await outputPeak(page, SECOND_FRAMES);
  assert.ok(before > 0.01);

  const arpLevel = lineOf(source, '  OSC_LEVEL 45');
  const swapBefore = await currentSwap(page);
  await cursorToLineEnd(page, arpLevel);
  await page.keyboard.press('Enter');
  await page.keyboard.type('NOT_A_PARAMETER 5');
  await page.waitForSelector(`#compile-state[data-line="${arpLevel + 1}"]`);
  assert.equal(await page.getAttribute('#editor', 'data-error-line'), String(arpLevel + 1));
  assert.match(await page.textContent('#compile-state'), /NOT_A_PARAMETER.*the last good version plays on/);
  assert.ok(await page.isVisible('.cm-lint-marker-error'));
  assert.ok(await outputPeak(page, SECOND_FRAMES) > before / 2, 'the old song plays on');
  assert.equal(await currentSwap(page), swapBefore);

  // The line goes again; the arp's level goes to 0: its next notes are silent, and once
  // the notes it held and their echoes have rung out (a second or so), so is the output.
  await page.keyboard.press('Control+Shift+K');
  await cursorToLineEnd(page, arpLevel);
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await page.keyboard.type('0');
  const silenced = await nextSwap(page, swapBefore);
  t.diagnostic(`the first edit to sound: ${silenced.ms.toFixed(0)} ms`);
  assert.ok(await page.isHidden('.cm-lint-marker-error'));
  assert.ok((await editorText(page)).includes('\n  OSC_LEVEL 0\n'));
  await playOut(page, 66150);  // a second and a half
  const after = await outputPeak(page, 13230);
  t.diagnostic(`the output's peak: ${before.toFixed(3)} before the edit, ${after.toFixed(4)} after`);
  assert.ok(after < before / 4, 'the edited arp is heard');

  // Twenty edits in a row, each taken.
  const swaps = await editsInARow(page, lineOf(source, '  DELAY_FEEDBACK 35'), silenced.id);
  const times = swaps.map((swap) => swap.ms).sort((a, b) => a - b);
  const audioThreadMs = Math.max(...swaps.map((swap) => swap.workMs));
  t.diagnostic(`edit to sound: median ${times[10].toFixed(0)} ms, slowest ${times[19].toFixed(0)} ms; ` +
               `the swap took the audio thread up to ${audioThreadMs} ms`);

  await page.evaluate(() => window.brPage.post({ type: 'swap', song: new Uint8Array([1, 2, 3]), id: 1e6 }));
  await page.waitForSelector('#status.error');
  assert.match(await page.textContent('#status'), /^cannot play the new version: /);
  // The worklet still plays blocks: it fills a tap and the position moves on.
  const position = await page.textContent('#time');
  await outputPeak(page, 2 * 44100);
  assert.notEqual(await page.textContent('#time'), position);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the position bar seeks to a bar, loops bars, and the keys move by a bar', async () => {
  const { page, problems } = await openPage();
  await play(page);
  assert.equal(await page.textContent('#sections .section:nth-child(3)'), 'chorus');
  await seekToBar(page, 41, 120);
  assert.equal(await page.getAttribute('#position', 'data-bar'), '41');
  // It plays on from there: the next beat of bar 41 comes.
  await positionsUntil(page, ['41.2']);

  await page.fill('#loop-from', '41');
  await page.fill('#loop-to', '41');
  await page.check('#loop');
  // The bar's last beat, then its first again, twice over; never the next bar.
  const looped = await positionsUntil(page, ['41.4', '41.1', '41.4', '41.1']);
  assert.ok(looped.every((shown) => shown.startsWith('41.')), looped.join(' '));
  assert.equal(await page.getAttribute('#position', 'data-bar'), '41');
  await page.uncheck('#loop');

  await page.focus('#play');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.getAttribute('#position', 'data-bar'), '42');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.getAttribute('#position', 'data-bar'), '40');
  await page.keyboard.press(' ');
  await page.waitForSelector('body[data-playing="false"]');
  assert.equal(await page.textContent('#play'), 'Play');
  // In the editor the keys need Ctrl.
  await cursorToLineEnd(page, 1);
  await page.keyboard.press('Control+Space');
  await page.waitForSelector('body[data-playing="true"]');
  assert.deepEqual(problems, []);
  await page.close();
});

// Tidewheel: bar 9 is its 7/8, bars 13-14 slow from 118 to 92 beats per minute.
test('a song that moves shows its bars and beats through its tempo map and metres, and ' +
     'keeps its bar across an edit of its tempo', async () => {
  const { page, problems } = await openPage();
  await page.setInputFiles('#file', MOVING_SOURCE);
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Opened'));
  await play(page);
  await seekToBar(page, 9, 16);
  assert.equal(await page.getAttribute('#position', 'data-bar'), '9');
  const seven = await positionsUntil(page, ['9.1', '9.7', '10.1']);
  assert.ok(!seven.includes('9.8'), seven.join(' '));

  // A loop of bar 14, in the ritardando, stays on it when the tempo is edited.
  await page.fill('#loop-from', '14');
  await page.fill('#loop-to', '14');
  await page.check('#loop');
  assert.equal(await page.getAttribute('#position', 'data-bar'), '14');
  await positionsUntil(page, ['14.4', '14.1']);
  const previous = await currentSwap(page);
  await page.evaluate(() => {
    const editor = window.brPage.editor();
    const from = editor.text().indexOf('tempo 118 at 13 ramp') + 'tempo '.length;
    editor.change(from, from + 3, '100');
  });
  await nextSwap(page, previous);
  const looped = await positionsUntil(page, ['14.4', '14.1', '14.4']);
  assert.ok(looped.every((shown) => shown.startsWith('14.')), looped.join(' '));
  assert.deepEqual(problems, []);
  await page.close();
});

test('solo and mute leave the other instruments out of the output', async () => {
  const { page, problems } = await openPage();
  await play(page);  // the arp alone
  const arpMeter = '#instrument-rows tr[data-index="0"] meter';
  const cases = [
    ['solo the flute', '#instrument-rows tr[data-index="1"] .solo', false],
    ['no solo', '#instrument-rows tr[data-index="1"] .solo', true],
    ['mute the arp', '#instrument-rows tr[data-index="0"] .mute', false],
    ['unmute', '#instrument-rows tr[data-index="0"] .mute', true],
  ];
  for (const [name, button, heard] of cases) {
    await page.click(button);
    await playOut(page, BLOCK_FRAMES);  // the block in hand, made before the click
    const peak = await outputPeak(page);
    if (heard) assert.ok(peak > 0.01, name);
    else assert.equal(peak, 0, name);
    // The arp's meter shows its share of the mix: none while it is not heard.
    const arpLevel = Number(await page.getAttribute(arpMeter, 'data-peak'));
    if (name === 'no solo' || name === 'unmute') assert.ok(arpLevel > 0, `${name}: the arp plays`);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('a source file opens with its length; its share link opens it in a fresh page, which ' +
     'renders brrender\'s bytes for it', async (t) => {
  const folder = scratchFolder(t);
  const source = readFileSync(SIXTEEN_SECONDS_SOURCE, 'utf8');
  const { page, problems } = await openPage();
  const lumentideLink = await copyLink(page);
  t.diagnostic(`Lumentide's link: ${lumentideLink.length} characters`);
  assert.ok(lumentideLink.length <= 16384);

  await page.setInputFiles('#file', SIXTEEN_SECONDS_SOURCE);
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Opened'));
  assert.equal(await page.textContent('#time'), '0:00 / 0:16');
  assert.equal(await page.textContent('#song-name'), 'sixteen_seconds.song');
  assert.deepEqual(await page.$$eval('#sections .section', (all) => all.map((s) => s.textContent)),
                   ['call', 'answer']);
  const link = await copyLink(page);
  const [shared] = await Promise.all([page.context().waitForEvent('page'),
                                      page.evaluate((url) => window.open(url), link)]);
  const sharedProblems = [];
  shared.on('pageerror', (error) => sharedProblems.push(error.message));
  await shared.waitForSelector('body[data-ready="true"]');
  assert.equal(await editorText(shared), source);
  assert.equal(await shared.textContent('#status'), 'Opened the song of the link.');
  assert.equal(await shared.textContent('#time'), '0:00 / 0:16');
  await shared.fill('#seed', SEED);
  const wav = await renderThroughPage(shared, 'shared.wav', folder);
  const song = compileSong(SIXTEEN_SECONDS_SOURCE, folder, 'sixteen.song');
  assert.ok(wav.equals(nativeRender(folder, song)));
  const [download] = await Promise.all([shared.waitForEvent('download'), shared.click('#download-song')]);
  await download.saveAs(join(folder, 'shared.song'));
  assert.equal(readFileSync(join(folder, 'shared.song'), 'utf8'), source);
  assert.deepEqual([...problems, ...sharedProblems], []);
  await shared.close();
  await page.close();
});

test('a link with a damaged song opens Lumentide with a message', async () => {
  const whole = readFileSync(SIXTEEN_SECONDS_SOURCE);
  const base64url = (bytes) => bytes.toString('base64url');
  const cases = [
    ['not base64url', 'song=ab$cd'],
    ['cut short', `song=${base64url(deflateRawSync(whole)).slice(0, 60)}`],
    ['not text', `song=${base64url(deflateRawSync(Buffer.from([0xff, 0xfe, 0x00, 0x41])))}`],
    ['empty', 'song='],
  ];
  for (const [name, fragment] of cases) {
    const { page, problems } = await openPage(`#${fragment}`);
    assert.match(await page.textContent('#status.error'), /^This link's song is damaged \(.+\): here is Lumentide instead\.$/, name);
    assert.equal(await page.textContent('#song-name'), 'Lumentide', name);
    assert.equal(await page.textContent('#time'), LUMENTIDE_TIME, name);
    assert.ok((await editorText(page)).startsWith('# Lumentide'), name);
    assert.deepEqual(problems, [], name);
    await page.close();
  }
});

test('a song edited away from the one opened is named as edited in its heading and downloads',
     async (t) => {
  const folder = scratchFolder(t);
  const { page, problems } = await openPage();
  const downloadName = async (button) => {
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: RENDER_TIMEOUT_MS }),
                                          page.click(button)]);
    return download.suggestedFilename();
  };
  const nameBecomes = (name) => page.waitForFunction(
      (expected) => document.getElementById('song-name').textContent === expected, name);
  assert.equal(await downloadName('#download-song'), 'lumentide.song');
  await cursorToLineEnd(page, 1);
  await page.keyboard.type(' mine');
  await nameBecomes('Lumentide (edited)');
  assert.equal(await downloadName('#download-song'), 'lumentide-edited.song');
  assert.ok(await page.isVisible('#embedded'));
  await page.click('#embedded');
  await nameBecomes('Lumentide');
  assert.equal(await downloadName('#download-song'), 'lumentide.song');

  // A file's song likewise, and its render takes the edited name too.
  await page.setInputFiles('#file', SIXTEEN_SECONDS_SOURCE);
  await nameBecomes('sixteen_seconds.song');
  await cursorToLineEnd(page, 1);
  await page.keyboard.type(' mine');
  await nameBecomes('sixteen_seconds.song (edited)');
  await renderThroughPage(page, 'sixteen_seconds-edited.wav', folder);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a song file dropped on the page renders as brrender renders that file', async (t) => {
  const folder = scratchFolder(t);
  const song = compileSong(EVERY_KIND_SOURCE, folder, 'every_kind.song');
  const { page, problems } = await openPage();
  const drop = await page.evaluateHandle((bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], 'every_kind.song'));
    return transfer;
  }, [...readFileSync(song)]);
  await page.dispatchEvent('#editor', 'drop', { dataTransfer: drop });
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
  const whole = readFileSync(compileSong(LUMENTIDE_SOURCE, folder, 'lumentide.song'));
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
    assert.equal(await page.textContent('#song-name'), 'Lumentide');
    assert.equal(await page.textContent('#time'), LUMENTIDE_TIME);
    assert.equal(await page.textContent('#play'), 'Play');
  }
  // A file past any song's size is refused before it is read.
  await page.evaluate(() => { document.getElementById('status').textContent = ''; });
  const huge = await page.evaluateHandle(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(17 * 2 ** 20)], 'huge.song'));
    return transfer;
  });
  await page.dispatchEvent('#editor', 'drop', { dataTransfer: huge });
  await page.waitForSelector('#status.error');
  assert.equal(await page.textContent('#status'),
               "'huge.song' is 17.0 MiB: larger than any song or song source (16 MiB at most).");
  assert.equal(await page.textContent('#song-name'), 'Lumentide');
  assert.deepEqual(problems, []);
  await page.close();
});

// The song's note-ons as the library lists them, from a module instance of the test's own.
async function songEvents() {
  const { SongCore, compileCore } = await import(join(WEB_DIR, 'brplayer.js'));
  const core = await SongCore.create(await compileCore(readFileSync(join(WEB_DIR, 'brplayer.wasm'))));
  core.syncOpen(null, null);
  const events = core.syncEvents();
  core.syncClose();
  return events;
}

test('the lanes strike every note-on in the first animation frame that hears it, as the ' +
     'song\'s events say, from the start and after a seek to the chorus', async (t) => {
  const FRAMES_PER_MS = 44.1;
  const events = await songEvents();
  const { page, problems } = await openPage();
  assert.deepEqual((await page.evaluate(() => window.brPage.lanes().names)).slice(0, 3),
                   ['arp', 'flute', 'bass']);
  const chorus = 40 * 4 * 60 / 125 * SAMPLE_RATE;
  await play(page);
  await heardFrame(page, 3 * SAMPLE_RATE);  // three seconds heard
  await seekToBar(page, 41, 120);
  await heardFrame(page, chorus + 3 * SAMPLE_RATE);
  const { drawn, latency, baseLatency, outputLatency } =
    await page.evaluate(() => window.brPage.lanes());
  const apart = await heardAgainstOutputTimestamp(page);
  const intervals = await animationFrameIntervals(page);
  // The levels, from the worker's render, follow a few seconds after the song is opened.
  await page.waitForSelector('#lanes[data-levels="ready"]', { timeout: 60000 });
  await nextAnimationFrames(page);
  const levels = await page.evaluate(() => window.brPage.lanes().levels);
  assert.ok(levels.filter((level) => level > 0.001).length >= 4, `chorus levels ${levels}`);
  await page.click('#play');

  for (const [name, marks] of [['from the start', drawn.filter((m) => m.onsetFrame < chorus)],
                               ['after the seek', drawn.filter((m) => m.onsetFrame >= chorus)]]) {
    assert.ok(marks.length > 10, `${name}: ${marks.length} note-ons struck`);
    // Exactly the song's note-ons heard from the first frame drawn to the last, in order.
    const from = marks[0].previousFrame;
    const to = marks[marks.length - 1].frame;
    const expected = events.filter((e) => e.onsetFrame > from && e.onsetFrame <= to)
      .map((e) => `${e.slot}:${e.note}@${e.onsetFrame}`);
    assert.deepEqual(marks.map((m) => `${m.slot}:${m.note}@${m.onsetFrame}`), expected, name);
    for (const mark of marks) {
      assert.ok(mark.previousFrame < mark.onsetFrame && mark.onsetFrame <= mark.frame,
                `${name}: slot ${mark.slot} at ${mark.onsetFrame} struck in the frame that ` +
                `heard ${mark.previousFrame}..${mark.frame}`);
    }
  }
  assert.ok(new Set(drawn.map((m) => m.slot)).size >= 5, 'the chorus strikes most lanes');
  const frameMs = intervals[intervals.length >> 1];
  const late = Math.max(...drawn.map((m) => (m.frame - m.onsetFrame) / FRAMES_PER_MS));
  t.diagnostic(`${drawn.length} note-ons struck, at most ${late.toFixed(2)} ms after their ` +
               `onsets; animation frames of ${frameMs.toFixed(2)} ms (median); latency taken ` +
               `off ${(1000 * latency).toFixed(1)} ms (base ${baseLatency}, output ` +
               `${outputLatency}); the heard time is ${(1000 * apart).toFixed(1)} ms from the ` +
               'output timestamp\'s');
  // Each mark is struck in the first animation frame that hears it (above): how late
  // that frame comes is the browser's and the machine's, printed above, not a verdict.
  assert.ok(Math.abs(apart) <= frameMs / 1000, `${apart} s from the output timestamp`);
  assert.deepEqual(problems, []);
  await page.close();
});
