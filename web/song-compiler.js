// songtool's compiler in the page (songc.wasm): song source text in, the song bytes the
// player loads out, or the mistake with its line.
import createCompiler from './songc.js';

const encoder = new TextEncoder();

export class SongCompiler {
  static async create(options = {}) {
    return new SongCompiler(await createCompiler(options));
  }

  constructor(module) {
    this.module = module;
  }

  text(pointer) {
    const bytes = this.module.HEAPU8;
    let end = pointer;
    while (bytes[end] !== 0) ++end;
    return new TextDecoder().decode(bytes.subarray(pointer, end));
  }

  // { song: Uint8Array, tempo, bars, names, sections } or { error: { line, message } }
  // (line 0: the mistake has no line). sections: the source's `# Form` list as songtool
  // reads it (song/form_sections.h), { first, last, name } each.
  compile(source) {
    const bytes = encoder.encode(source);
    const m = this.module;
    const pointer = m._brcAllocate(bytes.length);
    m.HEAPU8.set(bytes, pointer);
    const ok = m._brcCompile(pointer, bytes.length);
    m._brcRelease(pointer);
    if (!ok) return { error: { line: m._brcErrorLine(), message: this.text(m._brcErrorMessage()) } };
    const song = m.HEAPU8.slice(m._brcSongData(), m._brcSongData() + m._brcSongSize());
    const [counts, ...names] = this.text(m._brcSongFacts()).split('\n');
    const [tempo, bars] = counts.split(' ').map(Number);
    const sections = this.text(m._brcSongSections()).split('\n').slice(0, -1).map((line) => {
      const [first, last, ...name] = line.split(' ');
      return { first: Number(first), last: Number(last), name: name.join(' ') };
    });
    return { song, tempo, bars, names: names.slice(0, -1), sections };
  }
}
