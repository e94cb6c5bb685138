// The patch panel's reading and writing of the song source: which patch the cursor is in,
// and the change that sets one parameter of it, on its own line, in the source's words.

const PATCH = /^\s*patch\s+(\d+)(?:\s+([^\s#]+))?/;
const BLOCK_START = /^\s*(pattern|track)\b/;
const END = /^\s*end\b/;
const PARAMETER_LINE = /^(\s*)([A-Z][A-Z0-9_]*)(\s+)(.*?)(\s+#.*)?$/;

// Without its comment: a '#' that starts a word.
function code(line) {
  const at = line.search(/(^|\s)#/);
  return at < 0 ? line : line.slice(0, at);
}

// The patch whose lines hold `line` (1-based; its `patch` and `end` lines count):
// { index, name, first, last } (lines, 1-based; last is the `end` line, or the text's
// last line when the patch is not closed), or null.
export function patchAt(text, line) {
  const lines = text.split('\n');
  const at = Math.min(Math.max(line, 1), lines.length) - 1;
  let first = -1;
  for (let i = at; i >= 0; --i) {
    const words = code(lines[i]);
    const header = PATCH.exec(words);
    if (header) {
      first = i;
      break;
    }
    if ((END.test(words) && i !== at) || BLOCK_START.test(words)) return null;
  }
  if (first < 0) return null;
  let last = lines.length - 1;
  for (let i = first + 1; i < lines.length; ++i) {
    if (END.test(code(lines[i]))) {
      last = i;
      break;
    }
  }
  if (at > last) return null;
  const [, index, name = ''] = PATCH.exec(code(lines[first]));
  return { index: Number(index), name, first: first + 1, last: last + 1 };
}

// Every patch of the text in order: [{ index, name, first, last }].
export function patchesOf(text) {
  const patches = [];
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; ++i) {
    if (!PATCH.test(code(lines[i]))) continue;
    const patch = patchAt(text, i + 1);
    if (patch) patches.push(patch);
  }
  return patches;
}

function lineStart(lines, index) {
  let offset = 0;
  for (let i = 0; i < index; ++i) offset += lines[i].length + 1;
  return offset;
}

// The change { from, to, insert } that makes `name` `value` in the patch: its last line
// of that name gets the value (its indent and comment kept), or a line is added before
// the patch's `end`, indented as its other lines.
export function parameterChange(text, patch, name, value) {
  const lines = text.split('\n');
  let found = -1;
  let indent = '';
  for (let i = patch.first; i < patch.last - 1; ++i) {
    const match = PARAMETER_LINE.exec(lines[i]);
    if (!match) continue;
    indent = match[1];
    if (match[2] === name) found = i;
  }
  if (found >= 0) {
    const [, lead, , gap, , comment = ''] = PARAMETER_LINE.exec(lines[found]);
    const from = lineStart(lines, found);
    return { from, to: from + lines[found].length, insert: `${lead}${name}${gap}${value}${comment}` };
  }
  const end = patch.last - 1;
  // A patch without its `end` yet: the line goes after its last one.
  if (end >= lines.length || !END.test(code(lines[end]))) {
    const from = text.length;
    return { from, to: from, insert: `${text.endsWith('\n') ? '' : '\n'}${indent}${name} ${value}` };
  }
  const from = lineStart(lines, end);
  return { from, to: from, insert: `${indent}${name} ${value}\n` };
}

// The change that puts a .patch file's settings in place of the patch's: its `from BASE`
// line (if any) goes onto the patch line (its comment kept), its other lines (comments too) become the
// patch's body, indented; the patch's number, name and `end` stay. Null for a patch that
// is not closed.
export function patchFileChange(text, patch, fileText) {
  const lines = text.split('\n');
  const end = patch.last - 1;
  if (end >= lines.length || !END.test(code(lines[end]))) return null;
  const [, index, name = ''] = PATCH.exec(code(lines[patch.first - 1]));
  let base = '';
  const body = [];
  for (const raw of fileText.replace(/\r/g, '').split('\n')) {
    const from = /^\s*from\s+(\S+)/.exec(code(raw));
    if (from) base = ` from ${from[1]}`;
    else if (raw.trim() || body.length) body.push(raw.trim() ? `  ${raw.trim()}` : '');
  }
  while (body.length && !body[body.length - 1]) body.pop();
  const from = lineStart(lines, patch.first - 1);
  const to = lineStart(lines, end);
  const headerLine = lines[patch.first - 1];
  const comment = headerLine.slice(code(headerLine).trimEnd().length);
  const header = `patch ${index}${name ? ` ${name}` : ''}${base}${comment}`;
  return { from, to, insert: [header, ...body, ''].join('\n') };
}

const TRACK = /^\s*track\s+(\d+)\b/;
const AUTO_LINE = /^(\s*)auto(\s+)([A-Z][A-Z0-9_]*)(\s+)(\d+)(?::(\d+))?(?::(\d+))?(\s+)(\S+)(.*)$/;

// The automation lines of track `index`: [{ line (0-based), indent, name, at: [bar, beat,
// tick], match }], in the text's order.
function automationOf(lines, index) {
  const points = [];
  let inside = false;
  for (let i = 0; i < lines.length; ++i) {
    const words = code(lines[i]);
    const track = TRACK.exec(words);
    if (track) {
      inside = Number(track[1]) === index;
      continue;
    }
    if (!inside) continue;
    if (END.test(words)) {
      inside = false;
      continue;
    }
    const match = AUTO_LINE.exec(lines[i]);
    if (!match) continue;
    const at = [Number(match[5]), Number(match[6] ?? 1), Number(match[7] ?? 0)];
    points.push({ line: i, indent: match[1], name: match[3], at, match });
  }
  return points;
}

// The parameters the track of patch `patchIndex` automates.
export function automatedNames(text, patchIndex) {
  return new Set(automationOf(text.split('\n'), patchIndex).map((point) => point.name));
}

function before(a, b) {
  for (let k = 0; k < 3; ++k) if (a[k] !== b[k]) return a[k] < b[k];
  return false;
}

// For a parameter the song automates on the patch's track: the change that sets its
// point at bar `bar` to `value` (the point's position, ramp and comment kept), or adds a
// point at the bar's start where the track's points keep their time order. Null when
// the track has no point of `name`: the patch's own line is then the one to change.
export function automationChange(text, patchIndex, name, bar, value) {
  const lines = text.split('\n');
  const points = automationOf(lines, patchIndex);
  const lane = points.filter((point) => point.name === name);
  if (lane.length === 0) return null;
  const atBar = lane.find((point) => point.at[0] === bar);
  if (atBar) {
    const m = atBar.match;
    const from = lineStart(lines, atBar.line);
    const position = `${m[5]}${m[6] !== undefined ? `:${m[6]}` : ''}${m[7] !== undefined ? `:${m[7]}` : ''}`;
    return { from, to: from + lines[atBar.line].length,
             insert: `${m[1]}auto${m[2]}${m[3]}${m[4]}${position}${m[8]}${value}${m[10]}` };
  }
  const start = [bar, 1, 0];
  const earlier = points.filter((point) => !before(start, point.at));
  const line = earlier.length ? earlier[earlier.length - 1].line + 1 : points[0].line;
  const from = lineStart(lines, line);
  return { from, to: from, insert: `${lane[0].indent}auto ${name} ${bar} ${value}\n` };
}
