#!/usr/bin/env node
// Renders a song file, or the embedded song, to a WAV file with the WebAssembly core
// under node, the way brrender does natively: equal seeds give equal files on both.
import { readFileSync, writeFileSync, existsSync, renameSync, rmSync, lstatSync, statSync, realpathSync,
         openSync, readSync, writeSync, closeSync, constants } from 'node:fs';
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
// As the native tools read a song file: reading stops past the largest song bytes there
// can be, or for text past a source's bound, so an endless file costs no more.
const MAX_SONG_BYTES = 4 + 32 * 2 + 4 + 32 * 112 + 4 + 32 * 65535 * 4 + 4;
const MAX_SOURCE_BYTES = 16 * 1024 * 1024;
function readSong(path) {
  const fd = openSync(path, 'r');
  const chunks = [];
  let size = 0;
  let text = true;
  try {
    for (;;) {
      const chunk = Buffer.alloc(1 << 16);
      const got = readSync(fd, chunk, 0, chunk.length, null);
      if (got === 0) break;
      for (let k = 0; text && k < got; ++k) {
        const byte = chunk[k];
        text = !((byte < 0x20 && (byte < 9 || byte > 13)) || byte === 0x7f);
      }
      chunks.push(chunk.subarray(0, got));
      size += got;
      if (!text && size > MAX_SONG_BYTES)
        fail(EXIT_BAD_INPUT, `'${path}' is larger than any song's bytes (${MAX_SONG_BYTES} bytes at most)`);
      if (size > MAX_SOURCE_BYTES)
        fail(EXIT_BAD_INPUT, `'${path}' is larger than a song source may be (${MAX_SOURCE_BYTES} bytes at most)`);
    }
  } finally {
    closeSync(fd);
  }
  return new Uint8Array(Buffer.concat(chunks, size));
}

if (options.song !== null) {
  try {
    songBytes = readSong(options.song);
  } catch (error) {
    fail(EXIT_BAD_INPUT, `cannot read '${options.song}': ${error.message}`);
  }
}
const output = options.output ??
    (options.song === null ? 'lumentide.wav'
                           : basename(options.song, extname(options.song)) + '.wav');
// As brrender: --force replaces a regular file only (through a link, the file it names)
// and writes into a character device or a pipe; any other existing name is refused, as
// is any existing name (a dangling link too) without --force. - is standard output.
let target = output;
let stream = output === '-' ? 1 : null;
const entry = output === '-' ? null : lstatSync(output, { throwIfNoEntry: false });
if (entry) {
  if (!options.force) fail(EXIT_BAD_INPUT, `'${output}' exists (use --force to replace it)`);
  const named = statSync(output, { throwIfNoEntry: false });
  if (!named) fail(EXIT_BAD_INPUT, `'${output}' is a link to nothing`);
  if (named.isCharacterDevice() || named.isFIFO()) {
    try {
      stream = openSync(output, constants.O_WRONLY | constants.O_NOCTTY);
    } catch (error) {
      fail(EXIT_OUTPUT_FAILED, `cannot write to '${output}': ${error.message}`);
    }
  } else if (named.isFile()) {
    target = realpathSync(output);
  } else {
    fail(EXIT_BAD_INPUT, `'${output}' is ${named.isDirectory() ? 'a folder' : 'neither a file, a device nor a pipe'}`);
  }
}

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

if (stream !== null) {
  try {
    for (let at = 0; at < wav.length;) at += writeSync(stream, wav, at);
    if (stream !== 1) closeSync(stream);
  } catch (error) {
    fail(EXIT_OUTPUT_FAILED, `cannot write '${output}': ${error.message}`);
  }
  process.exit(0);
}

// The output appears only whole: written beside it, then renamed.
const temporary = join(dirname(target), `.${basename(target).slice(0, 230)}.tmp${process.pid}`);
try {
  writeFileSync(temporary, wav, { flag: 'wx' });
  if (!options.force && lstatSync(target, { throwIfNoEntry: false })) {
    rmSync(temporary);
    fail(EXIT_BAD_INPUT, `'${output}' exists (use --force to replace it)`);
  }
  renameSync(temporary, target);
} catch (error) {
  rmSync(temporary, { force: true });
  fail(EXIT_OUTPUT_FAILED, `cannot write '${output}': ${error.message}`);
}
