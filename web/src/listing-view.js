// The listing as ijdis prints it, with what the page links to it: the lines under the pointer or
// selected, the branch operands and label lines that lead to their targets, the mnemonics whose
// reference row shows on hover, the jump arrows in the gutter and the checker's notes beside it.
// The text itself is never changed: decorations wrap it, they add no character to it.
import { LINE_HEIGHT, MarkedLines, followPointer } from "./lines-view.js";

const SVG = "http://www.w3.org/2000/svg";
const LANE_WIDTH = 7;
const MAX_LANES = 7;
// Past this many branches the lanes are not worked out (it takes time that grows with the square
// of the count): every arrow goes in the outermost lane.
const MAX_LANED_BRANCHES = 4000;
// A line's first this many mnemonics are made hints; the rest of a longer line (a run of prefixes
// can make one of millions) stays plain text, so that drawing a line takes bounded time.
const MAX_HINTED_MNEMONICS = 64;
// A line is drawn up to this many characters; the rest stays in the document, undrawn, so that
// the listing's text is whole while the browser lays out a bounded amount of it.
const MAX_DRAWN_CHARACTERS = 8192;

export class ListingView extends MarkedLines {
  constructor({ scroller, sizer, content, jumps, notes, on }) {
    super({ scroller, sizer, content, onRender: (view) => this.drawOverlays(view) });
    this.jumps = jumps;
    this.notes = notes;
    this.on = on; // hoverLine(index, or -1), selectLine(index), goToTarget(offset)
    this.link = null; // from linkListing(), for the listing shown
    this.branches = [];
    this.mnemonics = new Set();
    this.checkNotes = new Map(); // listing line -> text
    // What is hovered and selected are sets of listing lines.
    this.hovered = new Set();
    this.selected = new Set();
    // A click on a branch's operand or a label goes to the target, instead of selecting the line.
    content.addEventListener("click", (event) => {
      const target = event.target.closest?.("[data-target]") ?? null;
      if (target !== null) {
        event.stopImmediatePropagation();
        this.on.goToTarget(Number(target.dataset.target));
      }
    });
    followPointer(content, ".line", "line", { hover: on.hoverLine, select: on.selectLine });
  }

  setLink(link) {
    this.link = link;
    this.branches = link === null ? [] : assignLanes(link);
    this.lines.redecorate();
  }

  setCheckNotes(notes) {
    this.checkNotes = notes;
    this.lines.redecorate();
  }

  setMnemonics(mnemonics) {
    this.mnemonics = mnemonics;
  }

  setHighlights(hovered, selected) {
    super.setHighlights(hovered, selected);
    this.drawOverlays();
  }

  markBlock(block) {
    block.lineElements.forEach((element, i) => {
      const index = block.firstLine + i;
      element.classList.toggle("hovered", this.hovered.has(index));
      element.classList.toggle("selected", this.selected.has(index));
    });
  }

  decorate(block) {
    const texts = this.lines.linesOf(block);
    const drawn = texts.map((text) => Math.min(text.length, MAX_DRAWN_CHARACTERS));
    block.longest = Math.max(0, ...drawn);
    const elements = texts.map((text, i) => {
      const index = block.firstLine + i;
      const element = document.createElement("span");
      element.className = "line";
      element.dataset.line = String(index);
      const ends = index < this.lines.lineCount - 1 || block.text.endsWith("\n");
      this.fillLine(element, text, index);
      if (ends) {
        element.append("\n");
      }
      if (this.checkNotes.has(index)) {
        element.classList.add("has-check");
      }
      return element;
    });
    block.element.replaceChildren(...elements);
    block.lineElements = elements;
    this.markBlock(block);
  }

  // The line's text, with its label, branch operand and mnemonics made into links and hints; a
  // line too long to draw whole ends in a note of what is not drawn.
  fillLine(element, text, index) {
    const link = this.link;
    if (link !== null && link.labelOfLine.has(index)) {
      element.append(targetLink(text, link.labelOfLine.get(index)));
      return;
    }
    const record = link === null ? null : link.records[link.recordOfLine[index]];
    const drawn = Math.min(text.length, MAX_DRAWN_CHARACTERS);
    let end = drawn;
    let operand = null;
    if (drawn === text.length && record?.target !== null && record?.target !== undefined) {
      const start = text.trimEnd().lastIndexOf(" ") + 1;
      operand = targetLink(text.slice(start), record.target);
      end = start;
    }
    const words = /[A-Z_]+/g;
    const head = text.slice(0, end);
    let at = 0;
    let hinted = 0;
    for (let match; hinted < MAX_HINTED_MNEMONICS && (match = words.exec(head)) !== null; ) {
      if (this.mnemonics.has(match[0])) {
        hinted++;
        element.append(text.slice(at, match.index));
        const word = document.createElement("span");
        word.className = "mnemonic";
        word.dataset.mnemonic = match[0];
        word.textContent = match[0];
        element.append(word);
        at = match.index + match[0].length;
      }
    }
    element.append(text.slice(at, end));
    if (operand !== null) {
      element.append(operand);
    }
    if (drawn < text.length) {
      element.append(undrawnRest(text.slice(drawn)));
    }
  }

  // The width of a character of the listing, measured once it is laid out.
  characterWidth() {
    if (!(this.measuredWidth > 0)) {
      const probe = document.createElement("span");
      probe.textContent = "0".repeat(100);
      probe.style.visibility = "hidden";
      this.notes.append(probe);
      this.measuredWidth = probe.getBoundingClientRect().width / 100;
      probe.remove();
    }
    return this.measuredWidth;
  }

  // The arrows of the branches whose span crosses the blocks on screen, and the checker's notes.
  drawOverlays(view = this.lines.measure()) {
    const shown = [...this.lines.shown].filter((i) => i < this.lines.blocks.length);
    if (shown.length === 0) {
      this.jumps.replaceChildren();
      this.notes.replaceChildren();
      return;
    }
    const first = this.lines.blocks[Math.min(...shown)].firstLine;
    const lastBlock = this.lines.blocks[Math.max(...shown)];
    const last = lastBlock.firstLine + lastBlock.lines - 1;
    const top = this.lines.lineTop(first, view);
    const height = (last - first + 1) * LINE_HEIGHT;
    const width = LANE_WIDTH * (MAX_LANES + 1) + 4;
    this.jumps.setAttribute("width", String(width));
    this.jumps.setAttribute("height", String(height));
    this.jumps.setAttribute("viewBox", `0 0 ${width} ${height}`);
    this.jumps.style.top = `${top}px`;
    const y = (line) => (line - first) * LINE_HEIGHT + LINE_HEIGHT / 2;
    const paths = [];
    for (const branch of this.branches) {
      const low = Math.min(branch.from, branch.to ?? branch.from);
      const high = Math.max(branch.from, branch.to ?? branch.from);
      if (high < first || low > last) {
        continue;
      }
      const x = width - 4 - LANE_WIDTH * (branch.lane + 1);
      const path = document.createElementNS(SVG, "path");
      const yFrom = y(branch.from);
      let d;
      if (branch.to === null) {
        // A target that starts no line: a stub that points the way and ends in a cross bar.
        const yEnd = yFrom + (branch.up ? -0.8 : 0.8) * LINE_HEIGHT;
        d = `M ${width} ${yFrom} H ${x} V ${yEnd} M ${x - 3} ${yEnd} H ${x + 3}`;
        path.classList.add("unresolved");
      } else {
        d = `M ${width} ${yFrom} H ${x} V ${y(branch.to)} H ${width - 2}`;
        path.setAttribute("marker-end", "url(#jump-head)");
      }
      path.setAttribute("d", d);
      const back = branch.to !== null && branch.to < branch.from;
      path.classList.add("jump", back ? "back" : "forward");
      if (this.selected.has(branch.from)) {
        path.classList.add("selected");
      }
      paths.push(path);
    }
    // The selected branch's arrow last, so that it is drawn over the others.
    paths.sort((a, b) => a.classList.contains("selected") - b.classList.contains("selected"));
    this.jumps.replaceChildren(arrowHead(), ...paths);

    const noted = [...this.checkNotes].filter(([line]) => line >= first && line <= last);
    const notes = [];
    if (noted.length > 0) {
      // The notes stand two columns right of the longest line on screen. Where the text starts
      // is read only then: reading it lays out the lines.
      const longest = Math.max(...shown.map((index) => this.lines.blocks[index].longest ?? 0));
      const textLeft =
        this.lines.content.offsetLeft + this.lines.blocks[shown[0]].element.offsetLeft;
      const left = textLeft + (longest + 2) * this.characterWidth();
      for (const [line, text] of noted) {
        const note = document.createElement("div");
        note.className = "check-note";
        note.style.top = `${this.lines.lineTop(line, view)}px`;
        note.style.left = `${left}px`;
        note.textContent = `⚠ ${text}`;
        notes.push(note);
      }
    }
    this.notes.replaceChildren(...notes);
  }
}

// The end of a long line: its text kept but not laid out, and in its place how much of it there is.
function undrawnRest(text) {
  const rest = document.createElement("span");
  rest.className = "undrawn";
  rest.dataset.testid = "undrawn";
  rest.dataset.more = ` … ${text.length.toLocaleString("en")} more characters, not drawn`;
  const kept = document.createElement("span");
  kept.hidden = true;
  kept.textContent = text;
  rest.append(kept);
  return rest;
}

function targetLink(text, target) {
  const link = document.createElement("span");
  link.className = "target";
  link.dataset.target = String(target);
  link.title = `Go to offset ${target}`;
  link.textContent = text;
  return link;
}

function arrowHead() {
  const defs = document.createElementNS(SVG, "defs");
  const marker = document.createElementNS(SVG, "marker");
  for (const [name, value] of Object.entries({
    id: "jump-head", viewBox: "0 0 6 6", refX: "5", refY: "3",
    markerWidth: "7", markerHeight: "7", orient: "auto-start-reverse",
    // The head keeps its size when the selected arrow's line is drawn heavier.
    markerUnits: "userSpaceOnUse",
  })) {
    marker.setAttribute(name, value);
  }
  const head = document.createElementNS(SVG, "path");
  head.setAttribute("d", "M 0 0 L 6 3 L 0 6 z");
  head.setAttribute("class", "jump-head");
  marker.append(head);
  defs.append(marker);
  return defs;
}

// The branches of a linked listing, each with the listing lines it joins and a lane: the lanes
// are handed out shortest span first, so that a short jump sits next to the text and long ones
// go round it; spans past the last lane share it.
function assignLanes(link) {
  const branches = [];
  link.records.forEach((record, index) => {
    if (record.target === null) {
      return;
    }
    const from = link.lineOfRecord[index];
    const to = link.lineOfOffset.get(record.target) ?? link.labelLineOfOffset.get(record.target);
    branches.push({ from, to: to ?? null, up: record.target < record.offset, lane: 0 });
  });
  if (branches.length > MAX_LANED_BRANCHES) {
    branches.forEach((branch) => (branch.lane = MAX_LANES - 1));
    return branches;
  }
  const bySpan = [...branches].sort(
    (a, b) => Math.abs((a.to ?? a.from) - a.from) - Math.abs((b.to ?? b.from) - b.from),
  );
  const lanes = Array.from({ length: MAX_LANES }, () => []);
  for (const branch of bySpan) {
    const low = Math.min(branch.from, branch.to ?? branch.from);
    const high = Math.max(branch.from, branch.to ?? branch.from);
    let lane = lanes.findIndex((spans) => spans.every(([l, h]) => h < low || l > high));
    if (lane === -1) {
      lane = MAX_LANES - 1;
    }
    lanes[lane].push([low, high]);
    branch.lane = lane;
  }
  return branches;
}
