// The assembled bytes, sixteen to a line as the hex box takes them, each pair its own element on
// screen so that the bytes of a source line or a listing line can be marked.
import { HEX_PAIRS, formatHex } from "./hex.js";
import { MarkedLines, followPointer } from "./lines-view.js";

const BYTES_PER_LINE = 16;
// Lines are formatted a block at a time, so that a program of megabytes is never one string.
const FORMAT_LINES = 4096;

export class BytesView extends MarkedLines {
  // `on` holds hoverByte(offset, or -1) and selectByte(offset).
  constructor({ scroller, sizer, content, on }) {
    // What is hovered and selected are [from, to) byte ranges, or null.
    super({ scroller, sizer, content });
    this.bytes = new Uint8Array(0);
    followPointer(content, "[data-byte]", "byte", { hover: on.hoverByte, select: on.selectByte });
  }

  setBytes(bytes) {
    this.bytes = bytes ?? new Uint8Array(0);
    this.lines.clear();
    const step = FORMAT_LINES * BYTES_PER_LINE;
    for (let at = 0; at < this.bytes.length; at += step) {
      const end = Math.min(this.bytes.length, at + step);
      this.lines.append(formatHex(this.bytes, at, end) + (end < this.bytes.length ? "\n" : ""));
    }
    this.lines.finish();
  }

  // Scrolls the first byte of `range` into view.
  reveal(range) {
    if (range !== null && range[0] < this.bytes.length) {
      this.lines.scrollToLine(Math.floor(range[0] / BYTES_PER_LINE));
    }
  }

  decorate(block) {
    const parts = [];
    const pairs = [];
    const first = block.firstLine * BYTES_PER_LINE;
    const end = Math.min(this.bytes.length, (block.firstLine + block.lines) * BYTES_PER_LINE);
    for (let at = first; at < end; at++) {
      if (at > first) {
        parts.push(at % BYTES_PER_LINE === 0 ? "\n" : " ");
      }
      const pair = document.createElement("span");
      pair.className = "byte";
      pair.dataset.byte = String(at);
      pair.textContent = HEX_PAIRS[this.bytes[at]];
      parts.push(pair);
      pairs.push(pair);
    }
    if (block.text.endsWith("\n")) {
      parts.push("\n");
    }
    block.element.replaceChildren(...parts);
    block.pairs = pairs;
    block.firstByte = first;
    this.markBlock(block);
  }

  markBlock(block) {
    const inside = (range, at) => range !== null && at >= range[0] && at < range[1];
    block.pairs.forEach((pair, i) => {
      const at = block.firstByte + i;
      pair.classList.toggle("hovered", inside(this.hovered, at));
      pair.classList.toggle("selected", inside(this.selected, at));
    });
  }
}
