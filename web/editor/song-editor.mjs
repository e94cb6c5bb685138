// The page's editor for song sources: CodeMirror with line numbers, colouring of the
// source's words (statements, notes, parameter names, comments) and the compiler's
// mistake shown at its line. Bundled into binary/web/song-editor.js when the page is
// built, so the page loads nothing from elsewhere.
import { defaultKeymap, history, historyKeymap, indentWithTab, isolateHistory } from '@codemirror/commands';
import { HighlightStyle, StreamLanguage, bracketMatching, syntaxHighlighting } from '@codemirror/language';
import { lintGutter, setDiagnostics } from '@codemirror/lint';
import { highlightSelectionMatches, searchKeymap } from '@codemirror/search';
import { EditorState, Transaction } from '@codemirror/state';
import { EditorView, drawSelection, highlightActiveLine, highlightActiveLineGutter, keymap,
         lineNumbers } from '@codemirror/view';
import { tags } from '@lezer/highlight';

const STATEMENTS = new Set(['tempo', 'bars', 'patch', 'pattern', 'track', 'end', 'from',
                            'ticks', 'time', 'gain', 'at', 'ramp', 'in', 'swing', 'auto', 'slide']);
const NOTE = /^[A-Ga-g](#|b)?-?[0-9](?=$|[\s,])/;
const PARAMETER = /^[A-Z][A-Z0-9_]*[A-Z0-9](?=$|\s)/;
const NUMBER = /^[-+]?[0-9]+(\.[0-9]+)?[a-zA-Z%]*/;
const WORD = /^[^\s,=.*+/:]+/;

// A '#' that starts a word begins a comment (a sharp inside a note, F#5, does not).
// The first upper-case word of a line is a parameter's name, later ones its symbols.
const songLanguage = StreamLanguage.define({
  name: 'song',
  startState: () => ({ wordsOnLine: 0, afterAuto: false }),
  token(stream, state) {
    if (stream.sol()) Object.assign(state, { wordsOnLine: 0, afterAuto: false });
    if (stream.eatSpace()) return null;
    if (stream.peek() === '#') {
      stream.skipToEnd();
      return 'comment';
    }
    // An automation line names its parameter after the word `auto`.
    const first = state.wordsOnLine++ === 0 || state.afterAuto;
    state.afterAuto = false;
    if (stream.match(NOTE)) return 'string';
    if (stream.match(PARAMETER)) return first ? 'propertyName' : 'atom';
    if (stream.match(NUMBER)) return 'number';
    if (stream.match(/^[,=.*+\-/:]/)) return 'operator';
    const word = stream.match(WORD);
    if (word) {
      state.afterAuto = word[0] === 'auto';
      return STATEMENTS.has(word[0]) ? 'keyword' : 'variableName';
    }
    stream.next();
    return null;
  },
  languageData: { commentTokens: { line: '#' } },
});

const songColours = HighlightStyle.define([
  { tag: tags.keyword, color: '#ff9e64', fontWeight: '600' },
  { tag: tags.comment, color: '#7a8193', fontStyle: 'italic' },
  { tag: tags.string, color: '#9ece6a' },
  { tag: tags.propertyName, color: '#7dcfff' },
  { tag: tags.atom, color: '#bb9af7' },
  { tag: tags.number, color: '#e0af68' },
  { tag: tags.operator, color: '#c0caf5' },
  { tag: tags.variableName, color: '#e4e6eb' },
]);

const darkTheme = EditorView.theme({
  '&': { color: '#e4e6eb', backgroundColor: '#1a1d25', height: '100%' },
  '.cm-content': { caretColor: '#e4e6eb', fontFamily: 'ui-monospace, monospace' },
  '.cm-scroller': { fontFamily: 'ui-monospace, monospace', lineHeight: '1.45' },
  '.cm-gutters': { backgroundColor: '#161920', color: '#5d6475', border: 'none' },
  '.cm-activeLine': { backgroundColor: '#222633' },
  '.cm-activeLineGutter': { backgroundColor: '#222633' },
  '&.cm-focused .cm-cursor': { borderLeftColor: '#e4e6eb' },
  '&.cm-focused .cm-selectionBackground, .cm-selectionBackground': { backgroundColor: '#34405e' },
}, { dark: true });

// editor.text(), editor.setText(text), editor.showError(line, message) with line 0 for
// no line, editor.clearError(); onEdit(text) after every change of the text; the patch
// panel's cursorLine(), onUpdate(listener) and change(from, to, insert, inHistory).
export function createSongEditor(parent, { text, onEdit, keys = [] }) {
  const listeners = [];  // onUpdate's: after a change of the text or of the cursor
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: text,
      extensions: [
        lineNumbers(), highlightActiveLineGutter(), history(), drawSelection(),
        highlightActiveLine(), bracketMatching(), highlightSelectionMatches(), lintGutter(),
        songLanguage, syntaxHighlighting(songColours), darkTheme,
        keymap.of([...keys, ...defaultKeymap, ...historyKeymap, ...searchKeymap, indentWithTab]),
        EditorView.updateListener.of((update) => {
          if (update.docChanged) onEdit(update.state.doc.toString());
          if (update.docChanged || update.selectionSet) for (const listener of listeners) listener();
        }),
      ],
    }),
  });
  const shown = (diagnostics) => view.dispatch(setDiagnostics(view.state, diagnostics));
  return {
    view,
    text: () => view.state.doc.toString(),
    setText(newText) {
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: newText } });
    },
    showError(line, message) {
      const doc = view.state.doc;
      const at = doc.line(Math.min(Math.max(line, 1), doc.lines));
      shown([{ from: at.from, to: Math.max(at.to, at.from), severity: 'error', message }]);
      parent.dataset.errorLine = String(line);
    },
    clearError() {
      shown([]);
      delete parent.dataset.errorLine;
    },
    // The patch panel's hold on the text: the cursor's line, a change of a stretch of it
    // (inHistory false: not an undo step of its own, as a drag's moves before its last).
    cursorLine: () => view.state.doc.lineAt(view.state.selection.main.head).number,
    onUpdate(listener) { listeners.push(listener); },
    change(from, to, insert, inHistory = true) {
      // A step of its own: not joined with a neighbouring edit made just before.
      view.dispatch({ changes: { from, to, insert },
                      annotations: inHistory ? [isolateHistory.of('full')] : [Transaction.addToHistory.of(false)] });
    },
    // The cursor to the line's start, the line scrolled into view (to the top: onTop).
    goToLine(line, onTop = false) {
      const at = view.state.doc.line(Math.min(Math.max(line, 1), view.state.doc.lines));
      view.dispatch({ selection: { anchor: at.from },
                      effects: EditorView.scrollIntoView(at.from, { y: onTop ? 'start' : 'nearest' }) });
    },
  };
}
