// The patch panel in the system's chromium, headless: a knob's drag rewrites its line of
// the patch in units and is one undo step, a control the patch does not set adds its
// line, a .patch file is taken or refused with its line, a source with a mistake leaves
// the panel as it was; an automated control shows its lane at the player's bar; the
// audition sounds from the computer keys, the on-screen keyboard and an injected MIDI
// input, and an edit is heard from the next note.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { BROWSER_OPTIONS, serveWebFolder } from './support.mjs';

let server;
let browser;
let pageUrl;

// A MIDI access object with one input, as requestMIDIAccess gives it: the test sends
// through window.testMidiInput.
function injectMidi() {
  const input = { id: 'test', name: 'test keyboard', onmidimessage: null };
  window.testMidiInput = input;
  window.brMidiAccess = { inputs: new Map([['test', input]]), onstatechange: null };
}

async function openPage() {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.addInitScript(injectMidi);
  await page.goto(pageUrl);
  await page.waitForSelector('body[data-ready="true"]');
  return { page, problems };
}

// The cursor to the line (1-based) of the text, the panel following it.
async function cursorTo(page, text) {
  const line = await page.evaluate((wanted) => {
    const lines = window.brPage.editor().text().split('\n');
    const at = lines.indexOf(wanted) + 1;
    window.brPage.editor().goToLine(at);
    return at;
  }, text);
  assert.ok(line > 0, text);
  await page.waitForFunction(() => window.brPanel.patch && window.brPanel.patch.first <=
      window.brPage.editor().cursorLine() && window.brPage.editor().cursorLine() <= window.brPanel.patch.last);
  return line;
}

function lineText(page, line) {
  return page.evaluate((at) => window.brPage.editor().text().split('\n')[at - 1], line);
}

function control(page, name) {
  return page.locator(`#patch-panel .panel-control[data-name="${name}"]`);
}

// The peak of the audition's next frames, as its worklet played them.
function auditionPeak(page, frames = 8192) {
  return page.evaluate(async (count) => {
    const { left, right } = await window.brPanel.tap(count);
    let peak = 0;
    for (let i = 0; i < count; ++i) peak = Math.max(peak, Math.abs(left[i]), Math.abs(right[i]));
    return peak;
  }, frames);
}

async function auditionReady(page) {
  await page.waitForFunction(() => window.brPanel.audition !== null, null, { timeout: 10000 });
}

before(async () => {
  server = await serveWebFolder();
  pageUrl = `http://127.0.0.1:${server.address().port}/`;
  browser = await chromium.launch(BROWSER_OPTIONS);
});

after(async () => {
  await browser?.close();
  server?.close();
});

test('a knob drag rewrites its line in units as one undo step; an unset control adds its ' +
     'line; a .patch file is taken, or refused with its line; a mistake leaves the panel', async () => {
  const { page, problems } = await openPage();
  const line = await cursorTo(page, '  LOWPASS_CUTOFF 50');
  assert.equal(await page.getAttribute('#patch-panel', 'data-patch-name'), 'lead');
  const cutoff = control(page, 'LOWPASS_CUTOFF');
  assert.equal(await cutoff.getAttribute('data-text'), '5030 Hz');

  // Up by five coarse steps of five bytes, in several moves.
  await cutoff.scrollIntoViewIfNeeded();
  const box = await cutoff.locator('.control-knob').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  for (const dy of [5, 10, 15, 21]) await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 - dy);
  await page.mouse.up();
  const expected = await page.evaluate(() => window.brPanel.model.control(21, 75).source);
  assert.match(expected, / Hz$/);
  assert.equal(await lineText(page, line), `  LOWPASS_CUTOFF ${expected}`);
  await page.waitForFunction(() => document.querySelector('.panel-control[data-name="LOWPASS_CUTOFF"]').dataset.byte === '75');

  // One undo step takes the whole drag back.
  await page.evaluate(() => window.brPage.editor().view.focus());
  await page.keyboard.press('Control+z');
  assert.equal(await lineText(page, line), '  LOWPASS_CUTOFF 50');

  // The lead sets no noise: a step adds the line before its end, as a byte (a plain number).
  const endLine = await page.evaluate(() => window.brPanel.patch.last);
  await control(page, 'NOISE_LEVEL').locator('.control-knob').focus();
  await page.keyboard.press('ArrowUp');
  assert.equal(await lineText(page, endLine), '  NOISE_LEVEL 5');
  assert.equal(await lineText(page, endLine + 1), 'end');
  // A choice by name.
  const fxLine = await page.evaluate(() => window.brPage.editor().text().split('\n').lastIndexOf('  FX2_TYPE REVERB') + 1);
  await control(page, 'FX2_TYPE').locator('select').selectOption({ label: 'CHORUS' });
  assert.equal(await lineText(page, fxLine), '  FX2_TYPE CHORUS');

  // A byte above 100 (a song file's) reads as the engine plays it, marked.
  assert.deepEqual(await page.evaluate(() => window.brPanel.model.control(21, 200)),
                   { text: '20030 Hz', beyond: true, source: '200' });

  // A .patch file that fails to parse is refused with its line and the patch stays; a
  // good one takes the patch's settings as one edit.
  const before = await page.evaluate(() => window.brPage.editor().text());
  const opener = page.locator('#patch-panel .panel-open input');
  await opener.setInputFiles({ name: 'bad.patch', mimeType: 'text/plain',
                               buffer: Buffer.from('from neutral\nOSC_LEVEL x1\nLOWPASS_CUTOFF loud\n') });
  await page.waitForSelector('#patch-panel[data-patch-file-problem="3"]');
  assert.match(await page.textContent('#patch-panel .panel-state'), /'bad.patch' is refused \(line 3: /);
  assert.equal(await page.evaluate(() => window.brPage.editor().text()), before);
  await opener.setInputFiles({ name: 'bright.patch', mimeType: 'text/plain',
                               buffer: Buffer.from('from neutral\nLOWPASS_ON ON\nLOWPASS_CUTOFF 9 kHz\n') });
  await page.waitForFunction(() => document.querySelector('.panel-control[data-name="LOWPASS_CUTOFF"]').dataset.byte !== '50');
  assert.equal(await cutoff.getAttribute('data-text'), await page.evaluate(
    () => window.brPanel.model.control(21, window.brPanel.model.type(21, '9 kHz').byte).text));
  assert.equal(await page.getAttribute('#patch-panel', 'data-patch-name'), 'lead');
  await page.evaluate(() => window.brPage.editor().view.focus());
  await page.keyboard.press('Control+z');
  assert.equal(await page.evaluate(() => window.brPage.editor().text()), before);
  await page.waitForFunction(() => document.querySelector('.panel-control[data-name="LOWPASS_CUTOFF"]').dataset.byte === '50');

  // A mistake: the panel keeps the patch it shows, and says where.
  await page.evaluate((at) => {
    const editor = window.brPage.editor();
    const doc = editor.view.state.doc;
    editor.change(doc.line(at).from, doc.line(at).to, '  LOWPASS_CUTOFF loud');
  }, line);
  await page.waitForSelector(`#patch-panel[data-problem-line="${line}"]`);
  assert.equal(await cutoff.getAttribute('data-text'), '5030 Hz');
  assert.deepEqual(problems, []);
  await page.close();
});

test('an automated control shows its lane at the player\'s bar, marked, follows the player to ' +
     'another bar and edits the point there', async () => {
  const { page, problems } = await openPage();
  const song = ['tempo 120', 'bars 6', 'patch 0 bass', '  LOWPASS_ON ON', '  LOWPASS_CUTOFF 40', 'end',
                'pattern a 1', '  0 C2 4 100', 'end', 'track 0 bass', '  1-6 a',
                '  auto LOWPASS_CUTOFF 2 20 ramp', '  auto LOWPASS_CUTOFF 5 78.5', 'end', ''].join('\n');
  await page.evaluate((text) => {
    const editor = window.brPage.editor();
    editor.change(0, editor.text().length, text);
  }, song);
  await cursorTo(page, '  LOWPASS_CUTOFF 40');
  const lane = () => page.evaluate(() => {
    const box = document.querySelector('.panel-control[data-name="LOWPASS_CUTOFF"]');
    return box.classList.contains('automated') && [box.dataset.lane, box.dataset.text,
                                                    box.querySelector('.control-byte').textContent];
  });
  const laneIs = (value) => page.waitForFunction((wanted) =>
    document.querySelector('.panel-control[data-name="LOWPASS_CUTOFF"]').dataset.lane === wanted, value);
  // Bar 1 is before the lane's first point: the patch's value.
  await laneIs('40');
  assert.deepEqual(await lane(), ['40', '3230 Hz', 'auto 40']);
  await page.keyboard.press('Control+ArrowRight');
  await laneIs('20');
  await page.keyboard.press('Control+ArrowRight');
  await laneIs('39.5');   // a quarter of the ramp's way, as the player plays it
  assert.deepEqual(await lane(), ['39.5', '3230 Hz', 'auto 39.5']);
  await page.keyboard.press('Control+ArrowLeft');
  await laneIs('20');
  await control(page, 'LOWPASS_CUTOFF').locator('.control-knob').focus();
  await page.keyboard.press('Shift+ArrowUp');
  assert.match(await page.evaluate(() => window.brPage.editor().text()), /\n {2}auto LOWPASS_CUTOFF 2 21 ramp\n/);
  await laneIs('21');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the audition plays the patch alone from the computer keys, the on-screen keyboard ' +
     'and MIDI, and an edit is heard from the next note', async () => {
  const { page, problems } = await openPage();
  await cursorTo(page, '  LOWPASS_CUTOFF 50');
  // A computer key, with the focus outside the editor.
  await page.click('#patch-panel .pane-head strong');
  await page.keyboard.down('a');
  await auditionReady(page);
  assert.ok(await auditionPeak(page) > 0.01, 'a computer key sounds');
  await page.keyboard.up('a');
  await auditionPeak(page, 2 * 44100);  // the echo and the room ring out

  // An on-screen key.
  const key = page.locator('#patch-panel .key[data-note="60"]');
  await key.scrollIntoViewIfNeeded();
  const box = await key.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height - 4);
  await page.mouse.down();
  const keyPeak = await auditionPeak(page);
  assert.ok(keyPeak > 0.01, 'an on-screen key sounds');
  await page.mouse.up();
  await auditionPeak(page, 2 * 44100);

  // An injected MIDI note-on and note-off.
  assert.equal(await page.getAttribute('#patch-panel', 'data-midi'), 'listening');
  await page.evaluate(() => window.testMidiInput.onmidimessage({ data: new Uint8Array([0x90, 60, 100]) }));
  const midiPeak = await auditionPeak(page);
  assert.ok(midiPeak > 0.01, 'a MIDI note sounds');
  await page.evaluate(() => window.testMidiInput.onmidimessage({ data: new Uint8Array([0x80, 60, 0]) }));
  await auditionPeak(page, 2 * 44100);

  // The voice's gain to nothing, typed in units: the next note is not heard, only what
  // is left of the last one's room.
  await control(page, 'OUT_GAIN').scrollIntoViewIfNeeded();
  await control(page, 'OUT_GAIN').dblclick();
  await page.keyboard.press('Control+a');
  await page.keyboard.type('-inf dB');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('.panel-control[data-name="OUT_GAIN"]').dataset.byte === '0');
  await page.evaluate(() => window.testMidiInput.onmidimessage({ data: new Uint8Array([0x90, 60, 100]) }));
  assert.ok(await auditionPeak(page) < midiPeak / 20, 'the edit is heard');
  assert.deepEqual(problems, []);
  await page.close();
});
