// The patch panel's model from the compiler's module (songc.wasm, panel/ in C++): the
// panel of a patch, a control's reading at a byte, its steps, typed values and the
// one-patch song the audition plays. The page only draws what these give.

const encoder = new TextEncoder();

export class PanelModel {
  // compiler: the page's SongCompiler, whose module holds the panel's calls too.
  constructor(compiler) {
    this.compiler = compiler;
  }

  get module() {
    return this.compiler.module;
  }

  // Calls `call(pointer, size)` with the text in the module's memory.
  withText(text, call) {
    const bytes = encoder.encode(text);
    const m = this.module;
    const pointer = m._brcAllocate(bytes.length);
    m.HEAPU8.set(bytes, pointer);
    try {
      return call(pointer, bytes.length);
    } finally {
      m._brcRelease(pointer);
    }
  }

  json(pointer) {
    return JSON.parse(this.compiler.text(pointer));
  }

  // The panel document of patch `index` of the source, or { error, line }.
  panel(source, index) {
    return this.withText(source, (pointer, size) => this.json(this.module._brpPatchPanel(pointer, size, index)));
  }

  // { text, beyond, source } of parameter `index` at `byte` (0..255).
  control(index, byte) {
    return this.json(this.module._brpControl(index, byte));
  }

  step(index, byte, direction, fine) {
    return this.module._brpStep(index, byte, direction, fine ? 1 : 0);
  }

  // { byte, source } or { error }.
  type(index, text) {
    return this.withText(text, (pointer, size) => this.json(this.module._brpType(index, pointer, size)));
  }

  // { ok: true } for a .patch file's text the library takes, else { error, line } with
  // the line in the file.
  patchFile(text) {
    return this.withText(text, (pointer, size) => this.json(this.module._brpPatchFile(pointer, size)));
  }

  // The values the lanes of track `index` give at bar `bar` (from 1), as the player
  // evaluates them: [{ index, byte (to hundredths), text (of the nearest byte) }] read at
  // the point a control edits there (the lane's first point in the bar, else the bar's
  // start); [] without lanes, { error } for a source that does not compile.
  laneValues(source, index, bar) {
    const made = this.withText(source, (pointer, size) => this.json(this.module._brpLaneValues(pointer, size, index, bar)));
    return made.error ? made : made.lanes;
  }

  // The song of patch `index` alone, or { error, line }.
  auditionSong(source, index) {
    return this.withText(source, (pointer, size) => {
      const m = this.module;
      const length = m._brpAuditionSong(pointer, size, index);
      if (!length) return this.json(m._brpProblem());
      return { song: m.HEAPU8.slice(m._brpAuditionData(), m._brpAuditionData() + length) };
    });
  }
}

// What a control of an automated parameter shows: the lane's value (`lane`, in bytes to
// hundredths) in place of the patch's, its text that of the nearest byte.
export function laneReading(control, lane) {
  const byte = Math.round(lane.byte);
  return { ...control, byte, text: lane.text, beyond: byte > 100, lane: lane.byte, patchText: control.text };
}
