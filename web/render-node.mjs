#!/usr/bin/env node
// Renders a song file, or the embedded song, to a WAV file with the WebAssembly core
// under node, the way brrender does natively: equal seeds give equal files on both.
import { readFileSync, writeFileSync, existsSync, renameSync, rmSync } from 'node:fs';
import { basename, dirname, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { SongCore, parseSeed } from './brplayer.js';

const EXIT_OUTPUT_FAILED = 1;
const EXIT_BAD_INPUT = 2;
const USAGE = `Usage: node render-node.mjs [-o FILE] [--force] [--seed N] [SONG]
Renders SONG (a song file; default: the embedded song) to a 16-bit stereo 44,100 Hz
WAV file with the WebAssembly core. The output defaults to lumentide.wav for the
embedded song, else SONG's file name with .wav, in the current folder.
Exit codes: 0 done, 1 the output could not be written, 2 bad options, a bad song file
or an existing output without --force.
`;

function fail(code, message) {
  process.stderr.write(`render-node: ${message}\n`);
  process.exit(code);
}

function parseOptions(args) {
  const options = { song: null, output: null, force: false, seed: null };
  for (let i = 0; i < args.length; ++i) {
    const arg = args[i];
    const value = () => {
      if (i + 1 >= args.length) fail(EXIT_BAD_INPUT, `${arg} needs a value`);
      return args[++i];
    };
    if (arg === '--help' || arg === '-h') {
      process.stdout.write(USAGE);
      process.exit(0);
    } else if (arg === '-o') {
      options.output = value();
    } else if (arg === '--force') {
      options.force = true;
    } else if (arg === '--seed') {
      try {
        options.seed = parseSeed(value());
      } catch (error) {
        fail(EXIT_BAD_INPUT, error.message);
      }
    } else if (arg.startsWith('-') && arg !== '-') {
      fail(EXIT_BAD_INPUT, `unknown option '${arg}'`);
    } else if (options.song !== null) {
      fail(EXIT_BAD_INPUT, 'more than one song given');
    } else {
      options.song = arg;
    }
  }
  return options;
}

const options = parseOptions(process.argv.slice(2));
let songBytes = null;
if (options.song !== null) {
  try {
    songBytes = new Uint8Array(readFileSync(options.song));
  } catch (error) {
    fail(EXIT_BAD_INPUT, `cannot read '${options.song}': ${error.message}`);
  }
}
const output = options.output ??
    (options.song === null ? 'lumentide.wav'
                           : basename(options.song, extname(options.song)) + '.wav');
if (!options.force && existsSync(output)) fail(EXIT_BAD_INPUT, `'${output}' exists (use --force to replace it)`);

const here = dirname(fileURLToPath(import.meta.url));
const module = new WebAssembly.Module(readFileSync(join(here, 'brplayer.wasm')));
const core = SongCore.createSync(module);
const songName = options.song === null ? 'the embedded song' : `'${options.song}'`;
const problem = songBytes && core.songProblem(songBytes);
if (problem) fail(EXIT_BAD_INPUT, `${songName}: ${problem}`);
try {
  core.open(songBytes, options.seed);
} catch (error) {
  fail(EXIT_OUTPUT_FAILED, error.message);
}
const lengthProblem = core.lengthProblem();
if (lengthProblem) fail(EXIT_BAD_INPUT, `${songName}: ${lengthProblem}`);
let wav;
try {
  wav = core.renderWav();
} catch (error) {
  fail(EXIT_OUTPUT_FAILED, error.message);
}

// The output appears only whole: written beside it, then renamed.
const temporary = join(dirname(output), `.${basename(output)}.tmp${process.pid}`);
try {
  writeFileSync(temporary, wav, { flag: 'wx' });
  if (!options.force && existsSync(output)) {
    rmSync(temporary);
    fail(EXIT_BAD_INPUT, `'${output}' exists (use --force to replace it)`);
  }
  renameSync(temporary, output);
} catch (error) {
  rmSync(temporary, { force: true });
  fail(EXIT_OUTPUT_FAILED, `cannot write '${output}': ${error.message}`);
}
