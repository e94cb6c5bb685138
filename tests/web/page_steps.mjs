// Steps on the page in the system's chromium, shared by the page's tests and its bench
// (bench/page_bench.mjs): opening it, playing, editing where the song plays, and reading
// the lanes' heard frames. Each waits for what it waits for: a screen text, a message of
// the worklet, an animation frame or a frame heard.
import { chromium } from 'playwright-core';
import { BROWSER_OPTIONS, serveWebFolder } from './support.mjs';

export const SAMPLE_RATE = 44100;
// How long the page may take to hand an edit to the worklet and hear it taken: a busy
// machine's time. The time from the last key to the worklet's first block of the edit
// (the goal is 300 ms) is a figure of `make bench-web`, not a verdict.
const SWAP_WAIT_MS = 60000;
const HEARD_WAIT_MS = 60000;

// The page served on the loopback address in a headless chromium of its own; close()
// ends both.
export async function startBrowser(contextFolder, options = {}) {
  const server = await serveWebFolder();
  const browser = await chromium.launchPersistentContext(contextFolder, { ...BROWSER_OPTIONS, ...options });
  return { browser, url: `http://127.0.0.1:${server.address().port}/`,
           close: async () => { await browser.close(); server.close(); } };
}

// Opens the page (with a fragment) once it is ready; problems gathers its uncaught errors.
export async function openPage(browser, url, fragment = '') {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(url + fragment);
  await page.waitForSelector('body[data-ready="true"]');
  return { page, problems };
}

// Presses play and waits until the level meter shows sound.
export async function play(page) {
  await page.click('#play');
  await page.waitForFunction(() => Number(document.getElementById('level').dataset.peak) > 0.01,
                             null, { timeout: 20000 });
}

// Puts the cursor at the end of the line, with the focus in the editor.
export async function cursorToLineEnd(page, line) {
  await page.evaluate((at) => {
    const editor = window.brPage.editor();
    editor.goToLine(at);
    editor.view.focus();
  }, line);
  await page.keyboard.press('End');
}

export function lineOf(source, text) {
  return source.split('\n').indexOf(text) + 1;
}

export function currentSwap(page) {
  return page.evaluate(() => document.body.dataset.swapId || '0');
}

// Waits for the worklet to take the next edit; the page's time from the edit to then.
export async function nextSwap(page, previous) {
  await page.waitForFunction((id) => (document.body.dataset.swapId || '0') !== id,
                             previous, { timeout: SWAP_WAIT_MS });
  return page.evaluate(() => ({ id: document.body.dataset.swapId,
                                ms: Number(document.body.dataset.swapMs),
                                workMs: Number(document.body.dataset.swapWorkMs) }));
}

// Twenty edits of the line in a row, each waited for until the worklet took it.
export async function editsInARow(page, line, last) {
  const swaps = [];
  for (let i = 0; i < 20; ++i) {
    await cursorToLineEnd(page, line);
    await page.keyboard.press('Backspace');
    await page.keyboard.type(String(i % 10));
    const swap = await nextSwap(page, last);
    swaps.push(swap);
    last = swap.id;
  }
  return swaps;
}

// Waits until the lanes have heard the song's frame `frame`.
export function heardFrame(page, frame) {
  return page.waitForFunction((at) => window.brPage.lanes().frame >= at, frame,
                              { timeout: HEARD_WAIT_MS });
}

// Clicks the position bar at the start of bar `bar` of the song's `bars`.
export async function seekToBar(page, bar, bars) {
  const box = await page.locator('#timeline').boundingBox();
  await page.mouse.click(box.x + (box.width * (bar - 0.5)) / bars, box.y + box.height / 2);
}

// Where the page's heard context time and the browser's own output timestamp (the frame
// at the output device) put the same moment, in seconds apart.
export function heardAgainstOutputTimestamp(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => {
    const { heardContext, context } = { ...window.brPage.lanes(), context: window.brPage.context() };
    const stamp = context.getOutputTimestamp();
    const browser = stamp.contextTime + (heardContext.at - stamp.performanceTime) / 1000;
    resolve(heardContext.seconds - browser);
  })));
}

// The times between the next 61 animation frames, in milliseconds, sorted.
export function animationFrameIntervals(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const times = [];
    const step = (now) => {
      times.push(now);
      if (times.length < 61) requestAnimationFrame(step);
      else resolve(times.slice(1).map((time, i) => time - times[i]).sort((a, b) => a - b));
    };
    requestAnimationFrame(step);
  }));
}
