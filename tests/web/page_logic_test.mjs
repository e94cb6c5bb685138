// The page's own pieces under node: its compiler gives songtool's bytes and mistakes,
// share fragments round-trip and damaged ones are refused with the reason, and lengths
// read as a person reads them.
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateRawSync } from 'node:zlib';
import assert from 'node:assert/strict';
import test from 'node:test';
import { EVERY_KIND_SOURCE, ROOT, SIXTEEN_SECONDS_SOURCE, SONGTOOL, WEB_DIR, scratchFolder } from './support.mjs';

const { SongCompiler } = await import(join(WEB_DIR, 'song-compiler.js'));
const { shareFragment, sourceFromFragment } = await import(join(WEB_DIR, 'share.js'));
const { lengthText } = await import(join(WEB_DIR, 'brplayer.js'));
const LUMENTIDE_SOURCE = join(ROOT, 'song', 'lumentide.song');

const compiler = await SongCompiler.create({ wasmBinary: readFileSync(join(WEB_DIR, 'songc.wasm')) });

test('the page compiles a source to songtool\'s bytes, and a mistake to songtool\'s line', (t) => {
  const folder = scratchFolder(t);
  for (const source of [LUMENTIDE_SOURCE, EVERY_KIND_SOURCE, SIXTEEN_SECONDS_SOURCE]) {
    const output = join(folder, 'song.bin');
    execFileSync(SONGTOOL, [source, '--bin', output]);
    const compiled = compiler.compile(readFileSync(source, 'utf8'));
    assert.ok(Buffer.from(compiled.song).equals(readFileSync(output)), source);
  }
  const lumentide = compiler.compile(readFileSync(LUMENTIDE_SOURCE, 'utf8'));
  assert.deepEqual([lumentide.tempo, lumentide.bars, lumentide.names.length, lumentide.names[0]],
                   [125, 120, 12, 'arp']);

  const whole = readFileSync(SIXTEEN_SECONDS_SOURCE, 'utf8');
  const mistakes = [
    whole.replace('tempo 120', 'tempo fast'),
    whole.replace('  OSC_LEVEL 50\n', '  OSC_LEVEL 50\n  NOT_A_PARAMETER 3\n'),
    whole.replace('  1-8 low', '  1-8 nowhere'),
    whole.replace(/^tempo 120\n/m, ''),
    '\u00ff\u0000 not a song at all',
  ];
  for (const text of mistakes) {
    const source = join(folder, 'bad.song');
    writeFileSync(source, text);
    const run = spawnSync(SONGTOOL, [source], { encoding: 'utf8' });
    assert.equal(run.status, 2);
    const { error } = compiler.compile(text);
    const where = error.line > 0 ? `:${error.line}` : '';
    assert.equal(`${source}${where}: error: ${error.message}\n`, run.stderr);
  }
});

test('a share fragment gives the source back; a damaged one says what is wrong', async () => {
  const source = readFileSync(LUMENTIDE_SOURCE, 'utf8');
  const fragment = await shareFragment(source);
  assert.ok(fragment.length <= 16384, `${fragment.length} characters`);
  assert.match(fragment, /^song=[A-Za-z0-9_-]+$/);
  assert.equal(await sourceFromFragment(`#${fragment}`), source);
  assert.equal(await sourceFromFragment(await shareFragment('')), '');

  const packed = (bytes) => `song=${deflateRawSync(bytes).toString('base64url')}`;
  const cases = [
    ['song=', 'the link holds no song'],
    ['song=ab$d', 'it is not base64url text'],
    ['song=abcde', 'it is not base64url text'],
    [fragment.slice(0, 200), 'its compressed song is cut short or corrupt'],
    ['song=' + 'A'.repeat(40), 'its compressed song is cut short or corrupt'],
    [packed(Buffer.from([0xff, 0xfe, 0x41])), 'its song is not text'],
  ];
  for (const [damaged, reason] of cases) {
    await assert.rejects(sourceFromFragment(damaged), { message: reason }, damaged.slice(0, 30));
  }
});

test('a length reads as m:ss rounded to the nearest second', () => {
  const cases = [[0, '0:00'], [16.0, '0:16'], [15.99998, '0:16'], [15.4, '0:15'], [59.5, '1:00'],
                 [230.39998, '3:50'], [600, '10:00']];
  for (const [seconds, text] of cases) assert.equal(lengthText(seconds), text, String(seconds));
});
