// Linked highlighting: what the pointer is over and what is selected, as a byte range, shown in
// the source, the assembled bytes and the listing at once. This module owns both ranges; the
// views are handed to it by showLinksIn.
import { page } from "./page-state.js";

let hovered = null; // { from, to, line, listed } of what the pointer is over
let selected = null; // the same for the selection
const views = { source: null, listing: null, bytes: null };

// Takes the views to highlight in: { source, listing, bytes }, any of them.
export function showLinksIn(shown) {
  Object.assign(views, shown);
}

export function selectedRange() {
  return selected;
}

function listingLinked() {
  return page.link !== null && page.listingFollows === "source" && page.input !== null &&
    page.input.bytes === page.assembled;
}

export function rangeOfSourceLine(line) {
  const map = page.sourceMap;
  if (map === null || line < 0 || line >= map.offsets.length || map.offsets[line] === null) {
    return { from: 0, to: 0, line, listed: false };
  }
  const from = map.offsets[line];
  return { from, to: from + map.lengths[line], line, listed: false };
}

export function rangeOfListingLine(index) {
  const link = page.link;
  let record = link.records[link.recordOfLine[index]];
  if (record === undefined && link.labelOfLine.has(index)) {
    record = link.records[link.recordOfLine[link.lineOfOffset.get(link.labelOfLine.get(index))]];
  }
  if (record === undefined) {
    return null;
  }
  const line = listingLinked() ? page.sourceMap?.lineOfByte[record.offset] ?? -1 : -1;
  // `listed`: the offsets are the listed input's, which are the assembled bytes only when linked.
  return { from: record.offset, to: record.offset + record.length, line, listed: true };
}

export function rangeOfByte(offset) {
  const line = page.sourceMap?.lineOfByte[offset] ?? -1;
  if (line === -1) {
    return { from: offset, to: offset + 1, line, listed: false };
  }
  return rangeOfSourceLine(line);
}

export function listingLinesOf(range) {
  const lines = new Set();
  if (range === null || page.link === null || range.to <= range.from ||
    (!range.listed && !listingLinked())) {
    return lines;
  }
  for (let offset = range.from; offset < range.to; offset++) {
    const line = page.link.lineOfOffset.get(offset);
    if (line !== undefined) {
      lines.add(line);
    }
  }
  return lines;
}

function sourceLinesOf(range) {
  return range === null || range.line < 0 ? [] : [range.line];
}

function bytesOf(range) {
  if (range === null || range.to <= range.from || (range.listed && !listingLinked())) {
    return null;
  }
  return [range.from, range.to];
}

export function showLinks() {
  views.source?.setLinked(sourceLinesOf(hovered), sourceLinesOf(selected));
  views.listing.setHighlights(listingLinesOf(hovered), listingLinesOf(selected));
  views.bytes.setHighlights(bytesOf(hovered), bytesOf(selected));
}

export function setHovered(range) {
  hovered = range;
  showLinks();
}

// `from`: the view the selection was made in, which is not scrolled to it.
export function select(range, { from }) {
  selected = range;
  showLinks();
  if (range === null) {
    return;
  }
  if (from !== "bytes") {
    views.bytes.reveal(bytesOf(range));
  }
  if (from !== "listing") {
    const [line] = listingLinesOf(range);
    if (line !== undefined) {
      views.listing.lines.scrollToLine(line);
    }
  }
  if (from !== "source" && range.line >= 0) {
    views.source.reveal(range.line);
  }
}

// After an assembly nothing is hovered. A selection made in the source stays on its line; one
// made elsewhere named old offsets. Shown by the next showLinks.
export function rebaseOnAssembly() {
  hovered = null;
  const line = selected?.listed === false ? selected.line : -1;
  selected = line === -1 ? null : rangeOfSourceLine(line);
}
