#!/usr/bin/env node
// Takes the README's picture of the page (web/screenshot.png by default) in the system's
// headless chromium: Lumentide playing in its first chorus, the editor at a patch, its panel
// beside it and the lanes. Needs `make web` and tests/web's npm packages.
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { BROWSER_OPTIONS, ROOT, serveWebFolder } from './support.mjs';

const output = process.argv[2] || join(ROOT, 'web', 'screenshot.png');
const server = await serveWebFolder();
const browser = await chromium.launch(BROWSER_OPTIONS);
try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForSelector('body[data-ready="true"]');
  await page.click('#play');
  const box = await page.locator('#timeline').boundingBox();
  await page.mouse.click(box.x + (box.width * 44.5) / 120, box.y + box.height / 2);
  await page.evaluate(() => window.brPage.editor().goToLine(506, true));
  // A second and a half of the chorus heard: its notes fill the lanes.
  const shown = (44 * 4 * 60 / 125 + 1.5) * 44100;
  await page.waitForFunction((at) => window.brPage.lanes().frame >= at, shown, { timeout: 60000 });
  await page.screenshot({ path: output });
  console.log(`wrote ${output}`);
} finally {
  await browser.close();
  server.close();
}
