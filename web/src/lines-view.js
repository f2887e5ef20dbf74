// A long text shown a screenful at a time. The whole text stays in the document, in blocks of
// lines (so that the element's text is the tool's output, and copying takes it), but every block
// out of sight is display: none, so the browser lays out only what is on screen. Blocks are placed
// absolutely in a sizer as tall as the text; past the height a browser can lay out, the sizer
// keeps that height and scrolling moves through the lines in proportion.

const LINES_PER_BLOCK = 256;
// Line heights are whole pixels, so that a line's place is exact.
export const LINE_HEIGHT = 20;
// Well below the largest height Chromium lays out (about 33 million pixels).
const MAX_SIZER_HEIGHT = 8_000_000;

function countLines(text) {
  let count = 0;
  for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) {
    count++;
  }
  return count;
}

export class LinesView {
  // `scroller` scrolls; `sizer` inside it sets the height; `content` (inside the sizer) holds the
  // blocks. `decorate(block)` may fill a block shown on screen with elements of its own, as long
  // as their text is the block's; `onRender(view)` is called after each change of what is shown,
  // with the measure() it was placed by.
  constructor({ scroller, sizer, content, lineHeight, decorate = null, onRender = null }) {
    Object.assign(this, { scroller, sizer, content, lineHeight, decorate, onRender });
    this.blocks = [];
    this.shown = new Set();
    this.pending = ""; // text after the last complete block
    this.lineCount = 0;
    this.frame = 0;
    scroller.addEventListener("scroll", () => this.render(), { passive: true });
    new ResizeObserver(() => this.render()).observe(scroller);
  }

  clear() {
    this.blocks = [];
    this.shown.clear();
    this.pending = "";
    this.lineCount = 0;
    this.content.replaceChildren();
    this.layout();
  }

  // Replaces the whole text.
  setText(text) {
    this.clear();
    this.append(text);
    this.finish();
  }

  // Adds text at the end; lines are cut into blocks as they complete.
  append(text) {
    this.pending += text;
    let cut = 0;
    let lines = 0;
    let blockStart = 0;
    for (let at = this.pending.indexOf("\n"); at !== -1; at = this.pending.indexOf("\n", at + 1)) {
      if (++lines === LINES_PER_BLOCK) {
        this.addBlock(this.pending.slice(blockStart, at + 1), LINES_PER_BLOCK);
        blockStart = at + 1;
        cut = blockStart;
        lines = 0;
      }
    }
    this.pending = this.pending.slice(cut);
    this.scheduleLayout();
  }

  // The text is complete: what is left after the last full block becomes the last block.
  finish() {
    if (this.pending !== "") {
      const lines = countLines(this.pending) + (this.pending.endsWith("\n") ? 0 : 1);
      this.addBlock(this.pending, lines);
      this.pending = "";
    }
    this.layout();
  }

  addBlock(text, lines) {
    const element = document.createElement("div");
    element.className = "block";
    element.hidden = true;
    element.textContent = text;
    this.content.append(element);
    this.blocks.push({ element, text, firstLine: this.lineCount, lines, decorated: false });
    this.lineCount += lines;
  }

  scheduleLayout() {
    if (this.frame === 0) {
      this.frame = requestAnimationFrame(() => {
        this.frame = 0;
        this.layout();
      });
    }
  }

  layout() {
    const full = this.lineCount * this.lineHeight;
    this.sizer.style.height = `${Math.min(full, MAX_SIZER_HEIGHT)}px`;
    this.render();
  }

  // Where the scroller stands. Reading it makes the browser lay out what changed, which costs
  // much on a long line, so a render reads it once and places everything from that reading.
  measure() {
    return { scrollTop: this.scroller.scrollTop, height: this.scroller.clientHeight };
  }

  // The line at the top of the view, fractional, and where line 0 would be drawn.
  topLine(view = this.measure()) {
    const full = this.lineCount * this.lineHeight;
    const sizer = Math.min(full, MAX_SIZER_HEIGHT);
    if (full <= MAX_SIZER_HEIGHT || sizer <= view.height) {
      return view.scrollTop / this.lineHeight;
    }
    const fraction = Math.min(1, view.scrollTop / (sizer - view.height));
    return (fraction * (full - view.height)) / this.lineHeight;
  }

  // Where line `index` is drawn in the sizer, for the lines on screen.
  lineTop(index, view = this.measure()) {
    return view.scrollTop + (index - this.topLine(view)) * this.lineHeight;
  }

  render() {
    const view = this.measure();
    const first = this.topLine(view);
    const last = first + view.height / this.lineHeight;
    const wanted = new Set();
    const from = Math.max(0, Math.floor(first / LINES_PER_BLOCK) - 1);
    const to = Math.min(this.blocks.length - 1, Math.floor(last / LINES_PER_BLOCK) + 1);
    for (let index = from; index <= to; index++) {
      wanted.add(index);
    }
    for (const index of this.shown) {
      if (!wanted.has(index) && index < this.blocks.length) {
        const block = this.blocks[index];
        block.element.hidden = true;
        if (block.decorated) {
          block.element.textContent = block.text;
          block.decorated = false;
        }
      }
    }
    for (const index of wanted) {
      const block = this.blocks[index];
      block.element.hidden = false;
      block.element.style.transform = `translateY(${this.lineTop(block.firstLine, view)}px)`;
      if (!block.decorated && this.decorate !== null) {
        this.decorate(block);
        block.decorated = true;
      }
    }
    this.shown = wanted;
    this.onRender?.(view);
  }

  // Draws the blocks on screen again, after what decorate() shows has changed.
  redecorate() {
    const view = this.measure();
    for (const index of this.shown) {
      const block = this.blocks[index];
      if (block !== undefined && this.decorate !== null) {
        this.decorate(block);
        block.decorated = true;
      }
    }
    this.onRender?.(view);
  }

  // Scrolls so that line `index` is in view (centred when it was not), as far as the lines map
  // onto the scroll range.
  scrollToLine(index) {
    const view = this.measure();
    const top = this.lineTop(index, view);
    if (top >= view.scrollTop && top + this.lineHeight <= view.scrollTop + view.height) {
      return;
    }
    const full = this.lineCount * this.lineHeight;
    const sizer = Math.min(full, MAX_SIZER_HEIGHT);
    const wantedTop = Math.max(0, index * this.lineHeight - view.height / 2);
    this.scroller.scrollTop = full <= MAX_SIZER_HEIGHT
      ? wantedTop
      : (wantedTop / Math.max(1, full - view.height)) * (sizer - view.height);
    this.render();
  }

  // The line under a point of the client area, or -1.
  lineAtY(clientY) {
    const box = this.sizer.getBoundingClientRect();
    const y = clientY - box.top;
    const view = this.measure();
    const index = Math.floor(this.topLine(view) + (y - view.scrollTop) / this.lineHeight);
    return index >= 0 && index < this.lineCount ? index : -1;
  }

  // The text of line `index`, for the lines of blocks on screen.
  linesOf(block) {
    const lines = block.text.split("\n");
    if (block.text.endsWith("\n")) {
      lines.pop();
    }
    return lines;
  }
}

// Follows the pointer over the elements of `content` that match `selector`, whose dataset's
// `key` is a number: hover(number, or -1 off them) as it moves, select(number) on a click.
export function followPointer(content, selector, key, { hover, select }) {
  const numberAt = (event) => {
    const element = event.target.closest?.(selector) ?? null;
    return element === null ? -1 : Number(element.dataset[key]);
  };
  content.addEventListener("mousemove", (event) => hover(numberAt(event)));
  content.addEventListener("mouseleave", () => hover(-1));
  content.addEventListener("click", (event) => {
    const number = numberAt(event);
    if (number !== -1) {
      select(number);
    }
  });
}

// The base of a view whose blocks on screen its subclass draws with decorate(block), and marks
// with markBlock(block) after what is hovered and selected changes.
export class MarkedLines {
  constructor({ scroller, sizer, content, onRender = null }) {
    this.hovered = null;
    this.selected = null;
    this.lines = new LinesView({
      scroller,
      sizer,
      content,
      lineHeight: LINE_HEIGHT,
      decorate: (block) => this.decorate(block),
      onRender,
    });
  }

  setHighlights(hovered, selected) {
    this.hovered = hovered;
    this.selected = selected;
    for (const block of this.lines.blocks) {
      if (block.decorated) {
        this.markBlock(block);
      }
    }
  }
}
