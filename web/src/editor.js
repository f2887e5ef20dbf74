// The source editor: CodeMirror with the source language's highlighting, the assembler's messages
// as diagnostics, the instruction reference on hover, and the lines the other views point at.
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import {
  HighlightStyle,
  StreamLanguage,
  indentUnit,
  syntaxHighlighting,
} from "@codemirror/language";
import { lintGutter, setDiagnostics } from "@codemirror/lint";
import { Compartment, EditorState, StateEffect, StateField } from "@codemirror/state";
import {
  Decoration,
  EditorView,
  drawSelection,
  highlightActiveLine,
  highlightActiveLineGutter,
  hoverTooltip,
  keymap,
  lineNumbers,
} from "@codemirror/view";
import { tags } from "@lezer/highlight";

// What a directive's line declares after it: `.const` one name, `.method` its own name and then
// its parameters, `.local` names.
const declarations = { ".const": "constant", ".method": "method", ".local": "names" };

// The source language as ijasm reads it: labels, mnemonics, numbers, characters, constants,
// comments, the directives, and the address and WIDE fields of a pasted listing. `mnemonics`
// comes from `ijdis --instructions`, so that nothing here lists the instruction set. The names a
// directive line declares are definitions; `state.declaring` says what the line declares next.
function sourceLanguage(mnemonics) {
  return StreamLanguage.define({
    name: "ijvm",
    startState: () => ({ declaring: null }),
    token(stream, state) {
      if (stream.sol()) {
        state.declaring = null;
        if (stream.match(/^\s*\d+:(?=\s|$)/)) {
          return "meta";
        }
      }
      if (stream.eatSpace()) {
        return null;
      }
      if (stream.match("//") || stream.match(";") || stream.match("#")) {
        stream.skipToEnd();
        return "comment";
      }
      if (stream.match(/^'(?:\\.|[^'\\])'/)) {
        return "character";
      }
      if (stream.match(/^[+-]?0[xX][0-9a-fA-F]*/) || stream.match(/^[+-]?\d+/)) {
        return "number";
      }
      const directive = stream.match(/^\.(?:equ|const|method|local|end)\b/);
      if (directive) {
        state.declaring = declarations[directive[0]] ?? null;
        return "keyword";
      }
      if (stream.match("Unknown opcode:")) {
        return "keyword";
      }
      const word = stream.match(/^[A-Za-z_][A-Za-z0-9_]*/);
      if (word) {
        if (stream.peek() === ":") {
          stream.next();
          return "labelName";
        }
        switch (state.declaring) {
          case "constant":
            state.declaring = null;
            return "definition";
          case "method":
            state.declaring = "names";
            return "methodDefinition";
          case "names":
            return "definition";
        }
        return mnemonics.has(word[0]) ? "operatorKeyword" : "variableName";
      }
      stream.next();
      return null;
    },
    languageData: { commentTokens: { line: "//" } },
    tokenTable: {
      meta: tags.meta,
      comment: tags.lineComment,
      character: tags.character,
      number: tags.number,
      keyword: tags.definitionKeyword,
      labelName: tags.labelName,
      operatorKeyword: tags.keyword,
      variableName: tags.variableName,
      definition: tags.definition(tags.variableName),
      methodDefinition: tags.function(tags.definition(tags.variableName)),
    },
  });
}

// Each kind of token gets a fixed class, styled in playground.css, so that tests and the page's
// styles can name it. A method's name is a definition that is also marked as a method.
const highlightStyle = HighlightStyle.define([
  { tag: tags.keyword, class: "syntax-mnemonic" },
  { tag: tags.definitionKeyword, class: "syntax-directive" },
  { tag: tags.labelName, class: "syntax-label" },
  { tag: [tags.number, tags.character], class: "syntax-number" },
  { tag: tags.variableName, class: "syntax-name" },
  { tag: tags.definition(tags.variableName), class: "syntax-definition" },
  {
    tag: tags.function(tags.definition(tags.variableName)),
    class: "syntax-definition syntax-method",
  },
  { tag: [tags.lineComment, tags.meta], class: "syntax-comment" },
]);

// Source lines that another view points at: `hovered` and `selected` are sets of 0-based lines.
const setLinked = StateEffect.define();
const linkedLines = StateField.define({
  create: () => Decoration.none,
  update(decorations, transaction) {
    decorations = decorations.map(transaction.changes);
    for (const effect of transaction.effects) {
      if (effect.is(setLinked)) {
        const { doc } = transaction.state;
        const marks = [];
        for (const [lines, className] of [
          [effect.value.selected, "cm-linked-selected"],
          [effect.value.hovered, "cm-linked-hovered"],
        ]) {
          for (const line of lines) {
            if (line < doc.lines) {
              marks.push(Decoration.line({ class: className }).range(doc.line(line + 1).from));
            }
          }
        }
        decorations = Decoration.set(marks, true);
      }
    }
    return decorations;
  },
  provide: (field) => EditorView.decorations.from(field),
});

export class SourceEditor {
  // `host` receives the editor; `on` holds the page's callbacks: change(), assemble(),
  // hoverLine(line or -1) and cursorLine(line), lines 0-based.
  constructor(host, text, on) {
    this.language = new Compartment();
    this.reference = new Compartment();
    this.on = on;
    this.hoveredLine = -1;
    this.view = new EditorView({
      parent: host,
      state: EditorState.create({
        doc: text,
        extensions: [
          lineNumbers(),
          highlightActiveLineGutter(),
          highlightActiveLine(),
          history(),
          drawSelection(),
          indentUnit.of("        "),
          EditorState.tabSize.of(8),
          this.language.of(sourceLanguage(new Set())),
          syntaxHighlighting(highlightStyle),
          lintGutter(),
          linkedLines,
          this.reference.of([]),
          keymap.of([
            { key: "Mod-Enter", run: () => (on.assemble(), true) },
            ...defaultKeymap,
            ...historyKeymap,
            indentWithTab,
          ]),
          EditorView.contentAttributes.of({
            "data-testid": "editor",
            // Named as focusable, so that checkers see that the scrolling editor has a way in.
            tabindex: "0",
            "aria-label": "IJVM source, assembled as prog.jas",
            "aria-describedby": "source-hint",
            spellcheck: "false",
            autocapitalize: "off",
          }),
          EditorView.updateListener.of((update) => {
            if (update.docChanged) {
              on.change();
            }
            if (update.selectionSet || update.docChanged) {
              const head = update.state.selection.main.head;
              on.cursorLine(update.state.doc.lineAt(head).number - 1);
            }
          }),
          EditorView.domEventHandlers({
            mousemove: (event, view) => this.hover(view, event),
            mouseleave: () => this.setHovered(-1),
          }),
        ],
      }),
    });
    // Scripts that drive the page, its tests among them, reach the editor through its host.
    host.editorView = this.view;
  }

  hover(view, event) {
    const position = view.posAtCoords({ x: event.clientX, y: event.clientY });
    this.setHovered(position === null ? -1 : view.state.doc.lineAt(position).number - 1);
  }

  setHovered(line) {
    if (line !== this.hoveredLine) {
      this.hoveredLine = line;
      this.on.hoverLine(line);
    }
  }

  get text() {
    return this.view.state.doc.toString();
  }

  get length() {
    return this.view.state.doc.length;
  }

  setText(text) {
    this.view.dispatch({ changes: { from: 0, to: this.view.state.doc.length, insert: text } });
  }

  // The instruction reference from `ijdis --instructions`: mnemonics highlighted, each row shown
  // when the pointer rests on its mnemonic.
  setReference({ header, byMnemonic }) {
    const mnemonics = new Set(byMnemonic.keys());
    const tooltip = hoverTooltip((view, position) => {
      const line = view.state.doc.lineAt(position);
      const column = position - line.from;
      const words = /[A-Za-z_][A-Za-z0-9_]*/g;
      for (let match; (match = words.exec(line.text)) !== null; ) {
        if (column >= match.index && column <= match.index + match[0].length) {
          const row = byMnemonic.get(match[0]);
          if (row === undefined) {
            return null;
          }
          return {
            pos: line.from + match.index,
            end: line.from + match.index + match[0].length,
            above: true,
            create: () => ({ dom: referenceCard(header, row) }),
          };
        }
      }
      return null;
    });
    this.view.dispatch({
      effects: [
        this.language.reconfigure(sourceLanguage(mnemonics)),
        this.reference.reconfigure(tooltip),
      ],
    });
  }

  // `messages` are { at, text, warning } with `at` a 1-based line; only the first `limit` become
  // diagnostics, the list beside the editor counts the rest.
  setMessages(messages, limit) {
    const { doc } = this.view.state;
    const diagnostics = [];
    for (const message of messages) {
      if (diagnostics.length === limit) {
        break;
      }
      if (message.at !== null && message.at >= 1 && message.at <= doc.lines) {
        const line = doc.line(message.at);
        diagnostics.push({
          from: line.from,
          to: line.to,
          severity: message.warning ? "warning" : "error",
          message: message.text,
        });
      }
    }
    this.view.dispatch(setDiagnostics(this.view.state, diagnostics));
  }

  setLinked(hovered, selected) {
    this.view.dispatch({ effects: setLinked.of({ hovered, selected }) });
  }

  // Selects line `number` (1-based), scrolls it into view and gives the editor the focus.
  goToLine(number) {
    const { doc } = this.view.state;
    const line = doc.line(Math.min(Math.max(number, 1), doc.lines));
    this.view.dispatch({
      selection: { anchor: line.from, head: line.to },
      effects: EditorView.scrollIntoView(line.from, { y: "center" }),
    });
    this.view.focus();
  }

  // Shows line (0-based) without moving the focus or the selection.
  reveal(line) {
    const { doc } = this.view.state;
    if (line < doc.lines) {
      this.view.dispatch({
        effects: EditorView.scrollIntoView(doc.line(line + 1).from, { y: "nearest" }),
      });
    }
  }
}

export function referenceCard(header, row) {
  const card = document.createElement("div");
  card.className = "reference-card";
  card.setAttribute("role", "tooltip");
  const table = document.createElement("pre");
  table.textContent = `${header}\n${row}`;
  card.append(table);
  return card;
}
