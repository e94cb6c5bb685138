// The page's figures in milliseconds, which its tests print but do not judge: from the
// last key of an edit to the worklet's first block of it (goal 300 ms), what the swap
// costs the audio thread, how late after their onsets the lanes strike the note-ons, the
// animation frames' length, and how far the page's heard time is from the browser's
// output timestamp. Run by `make bench-web` (after `make web` and the tests' npm
// packages), best on an otherwise idle machine.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT } from '../tests/web/support.mjs';
import { SAMPLE_RATE, animationFrameIntervals, editsInARow, heardAgainstOutputTimestamp,
         heardFrame, lineOf, openPage, play, seekToBar, startBrowser } from '../tests/web/page_steps.mjs';

const SOURCE = readFileSync(join(ROOT, 'song', 'lumentide.song'), 'utf8');
const CHORUS_BAR = 41;
const BARS = 120;
const BAR_FRAMES = 4 * 60 / 125 * SAMPLE_RATE;
const HEARD_SECONDS = 3;

const median = (sorted) => sorted[sorted.length >> 1];
const ms = (value) => `${value.toFixed(1)} ms`;

const folder = mkdtempSync(join(tmpdir(), 'brweb-bench-'));
const served = await startBrowser(folder);
try {
  const { page } = await openPage(served.browser, served.url);
  await play(page);
  const swaps = await editsInARow(page, lineOf(SOURCE, '  DELAY_FEEDBACK 35'), '0');
  const times = swaps.map((swap) => swap.ms).sort((a, b) => a - b);
  console.log(`edit to sound: median ${ms(median(times))}, fastest ${ms(times[0])}, ` +
              `slowest ${ms(times[times.length - 1])} (20 edits); the swap took the audio ` +
              `thread up to ${ms(Math.max(...swaps.map((swap) => swap.workMs)))}`);
  await page.close();

  const lanes = (await openPage(served.browser, served.url)).page;
  await play(lanes);
  await heardFrame(lanes, HEARD_SECONDS * SAMPLE_RATE);
  await seekToBar(lanes, CHORUS_BAR, BARS);
  await heardFrame(lanes, ((CHORUS_BAR - 1) * BAR_FRAMES) + HEARD_SECONDS * SAMPLE_RATE);
  const { drawn } = await lanes.evaluate(() => window.brPage.lanes());
  const apart = await heardAgainstOutputTimestamp(lanes);
  const intervals = await animationFrameIntervals(lanes);
  const late = drawn.map((m) => (1000 * (m.frame - m.onsetFrame)) / SAMPLE_RATE).sort((a, b) => a - b);
  console.log(`lanes: ${drawn.length} note-ons struck, median ${ms(median(late))} and at most ` +
              `${ms(late[late.length - 1])} after their onsets; animation frames ` +
              `${ms(median(intervals))} (median), ${ms(intervals[intervals.length - 1])} at ` +
              `most; the heard time ${ms(1000 * apart)} from the output timestamp's`);
} finally {
  await served.close();
  rmSync(folder, { recursive: true, force: true });
}
