#!/usr/bin/env node
// Takes the README's pictures of the patch panel in the system's headless chromium: the
// page with the cursor in Lumentide's pad and a chord held on the audition keyboard
// (web/panel-screenshot.png), and the panel scrolled to its filters, envelopes, LFOs and
// routes (web/panel-pictures.png). Needs `make web` and tests/web's npm packages.
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { BROWSER_OPTIONS, ROOT, serveWebFolder } from './support.mjs';

const output = join(ROOT, 'web', 'panel-screenshot.png');
const pictures = join(ROOT, 'web', 'panel-pictures.png');
const server = await serveWebFolder();
const browser = await chromium.launch(BROWSER_OPTIONS);
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForSelector('body[data-ready="true"]');
  await page.evaluate(() => {
    const editor = window.brPage.editor();
    editor.goToLine(editor.text().split('\n').indexOf('  LOWPASS_CUTOFF 40') + 1, true);
  });
  await page.waitForSelector('#patch-panel[data-patch-name="pad"]');
  await page.click('#patch-panel .pane-head strong');
  for (const key of ['a', 'd', 'g']) await page.keyboard.down(key);
  await page.waitForFunction(() => window.brPanel.audition !== null);
  // The scope and spectrum show the chord once the audition has played a second of it.
  await page.evaluate(() => window.brPanel.tap(44100));
  await page.screenshot({ path: output });
  await page.setViewportSize({ width: 1600, height: 2400 });
  await page.locator('#patch-panel .panel-section:has(legend:text-is("Low-pass"))').evaluate(
    (section) => section.scrollIntoView());
  await page.locator('#patch-panel').screenshot({ path: pictures });
  console.log(`wrote ${output} and ${pictures}`);
} finally {
  await browser.close();
  server.close();
}
