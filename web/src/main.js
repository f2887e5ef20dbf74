// The playground page. It only moves bytes and text and links what the tools print: every
// listing, encoding, graph and check comes from ijdis.wasm and ijasm.wasm.
import { SourceEditor, referenceCard } from "./editor.js";
import { BytesView } from "./bytes-view.js";
import { formatHex, parseHex } from "./hex.js";
import { ListingView } from "./listing-view.js";
import { WorkerLane, compileTool, scriptUrl } from "./runner.js";
import { LINK_LENGTH_LIMIT, LinkTooLong, decodeFragment, encodeFragment } from "./share.js";
import {
  linkListing,
  locatedMessages,
  parseAssemblerListing,
  parseInstructionTable,
} from "./tool-output.js";

const SOURCE_NAME = "prog.jas";
const OUTPUT_NAME = "out.bin";
const ASSEMBLER_LISTING_NAME = "prog.lst";
const TYPED_INPUT_NAME = "prog.bin";
const EXAMPLE_URL = "examples/loop.jas";
const STORAGE_KEY = "ijvm-playground";
// Above this many bytes, bytes are not copied into the hex box: too long to read or edit there.
const HEX_BOX_LIMIT = 64 * 1024;
// Inputs up to this size are linked: their JSON listing read, jump arrows drawn, checker run.
const LINK_LIMIT = 256 * 1024;
// The control-flow graph is laid out for inputs up to this size; a larger one is no help to read.
const GRAPH_LIMIT = 16 * 1024;
// Graphviz is stopped after laying out one graph for this long: some small graphs of many
// crossing branches would take it minutes. The graph view's data-time-limit-ms overrides it.
const GRAPH_TIME_LIMIT_MS = 20_000;
// Sources up to this many characters get the assembler listing that links lines to bytes.
const SOURCE_LINK_LIMIT = 1 << 20;
// Messages past this count are counted, not listed, and the editor marks only these lines.
const MESSAGE_LIMIT = 2000;
// The page keeps this many characters of a listing; a longer one is cut with a message and can
// be saved whole.
const LISTING_SHOWN_LIMIT = 96 * 1024 * 1024;
// Local storage holds a few million characters; a longer program is not kept, rather than
// spending seconds on a write the browser then refuses. Nor is it taken from a link, or put in one.
const KEEP_LIMIT = 2 * 1024 * 1024;
// A listing going to the editor is refused past this many characters.
const LISTING_TO_SOURCE_LIMIT = 8 * 1024 * 1024;
const EDIT_DELAY_MS = 250;
const HEX_DELAY_MS = 150;
// A run that lasts longer than this offers its Stop button.
const STOP_OFFER_MS = 300;

const $ = (id) => document.getElementById(id);
const ui = {
  pageStatus: $("page-status"),
  sourcePanel: $("source-panel"),
  sourceState: $("source-state"),
  sourceHost: $("source"),
  assemble: $("assemble"),
  copyLink: $("copy-link"),
  listingToSource: $("listing-to-source"),
  shareStatus: $("share-status"),
  assembleStatus: $("assemble-status"),
  messages: $("messages"),
  messagesMore: $("messages-more"),
  bytesPanel: $("bytes-panel"),
  bytesState: $("bytes-state"),
  download: $("download"),
  send: $("send"),
  listingPanel: $("listing-panel"),
  listingState: $("listing-state"),
  tabListing: $("tab-listing"),
  tabCfg: $("tab-cfg"),
  listingViewPanel: $("listing-view"),
  cfgPanel: $("cfg-panel"),
  optAddresses: $("opt-addresses"),
  optLabels: $("opt-labels"),
  listingCommand: $("listing-command"),
  listingScroller: $("listing-scroller"),
  listing: $("listing"),
  listingStatus: $("listing-status"),
  cancelListing: $("cancel-listing"),
  listingNote: $("listing-note"),
  listingErrors: $("listing-errors"),
  checkWarnings: $("check-warnings"),
  cfgView: $("cfg-view"),
  inputPanel: $("input-panel"),
  hexInput: $("hex-input"),
  hexError: $("hex-error"),
  fileInput: $("file-input"),
  inputNote: $("input-note"),
};
const decoder = new TextDecoder();
const dataset = document.documentElement.dataset;
const bump = (key) => (dataset[key] = String(Number(dataset[key] ?? 0) + 1));

const state = {
  // What the listing shows: the assembler's output ("source") or bytes typed or opened ("bytes").
  listingFollows: "source",
  input: null, // { bytes, name, note, version } being listed
  inputVersion: 0, // changes counted of what is to be listed: a result for an older one is late
  assembled: null, // bytes of the last assembly that succeeded, for the current source
  sourceMap: null, // from parseAssemblerListing, for `assembled`
  sourceChangedAt: 0, // edits counted, to tell a current assembly from an old one
  link: null, // linkListing() of the listing shown, when it is current and small enough
  listedText: "", // the listing shown, kept when small enough to link
  hovered: null, // { from, to, line, listed } of what the pointer is over
  selected: null, // the same for the selection
  graphWanted: false,
  graphFor: null, // the input the graph shows
  savedListing: "", // the Blob URL of a listing too long to show whole
  fromFragment: false,
};

let editor = null;
let lanes = null; // the workers, by kind of job
let reference = null; // the instruction table
let graphLane = null;

function byteCount(count) {
  return count === 1 ? "1 byte" : `${count.toLocaleString("en")} bytes`;
}

function exitText(tool, result) {
  if (result.trap !== null) {
    return `${tool} stopped abnormally: ${result.trap}`;
  }
  return `exit status ${result.status}`;
}

// Says in a panel's badge and data-state whether its output belongs to the current input:
// "current", "pending" (a run is on its way) or "stale" (it does not, and why).
function setFreshness(panel, badge, freshness, text) {
  panel.dataset.state = freshness;
  badge.textContent = text;
  badge.className = `freshness ${freshness}`;
  panel.setAttribute("aria-busy", String(freshness === "pending"));
}

// ---- Linked highlighting: a byte range, from the source, the bytes or the listing. ----

function listingLinked() {
  return state.link !== null && state.listingFollows === "source" && state.input !== null &&
    state.input.bytes === state.assembled;
}

function rangeOfSourceLine(line) {
  const map = state.sourceMap;
  if (map === null || line < 0 || line >= map.offsets.length || map.offsets[line] === null) {
    return { from: 0, to: 0, line, listed: false };
  }
  const from = map.offsets[line];
  return { from, to: from + map.lengths[line], line, listed: false };
}

function rangeOfListingLine(index) {
  const link = state.link;
  let record = link.records[link.recordOfLine[index]];
  if (record === undefined && link.labelOfLine.has(index)) {
    record = link.records[link.recordOfLine[link.lineOfOffset.get(link.labelOfLine.get(index))]];
  }
  if (record === undefined) {
    return null;
  }
  const line = listingLinked() ? state.sourceMap?.lineOfByte[record.offset] ?? -1 : -1;
  // `listed`: the offsets are the listed input's, which are the assembled bytes only when linked.
  return { from: record.offset, to: record.offset + record.length, line, listed: true };
}

function rangeOfByte(offset) {
  const line = state.sourceMap?.lineOfByte[offset] ?? -1;
  if (line === -1) {
    return { from: offset, to: offset + 1, line, listed: false };
  }
  return rangeOfSourceLine(line);
}

function listingLinesOf(range) {
  const lines = new Set();
  if (range === null || state.link === null || range.to <= range.from ||
    (!range.listed && !listingLinked())) {
    return lines;
  }
  for (let offset = range.from; offset < range.to; offset++) {
    const line = state.link.lineOfOffset.get(offset);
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

function showLinks() {
  const { hovered, selected } = state;
  editor?.setLinked(sourceLinesOf(hovered), sourceLinesOf(selected));
  listingView.setHighlights(listingLinesOf(hovered), listingLinesOf(selected));
  bytesView.setHighlights(bytesOf(hovered), bytesOf(selected));
}

function setHovered(range) {
  state.hovered = range;
  showLinks();
}

function select(range, { from }) {
  state.selected = range;
  showLinks();
  if (range === null) {
    return;
  }
  if (from !== "bytes") {
    bytesView.reveal(bytesOf(range));
  }
  if (from !== "listing") {
    const [line] = listingLinesOf(range);
    if (line !== undefined) {
      listingView.lines.scrollToLine(line);
    }
  }
  if (from !== "source" && range.line >= 0) {
    editor.reveal(range.line);
  }
}

const listingView = new ListingView({
  scroller: ui.listingScroller,
  sizer: $("listing-sizer"),
  content: ui.listing,
  jumps: $("jumps"),
  notes: $("check-notes"),
  on: {
    hoverLine: (index) =>
      setHovered(index === -1 || state.link === null ? null : rangeOfListingLine(index)),
    selectLine: (index) => {
      if (state.link !== null) {
        select(rangeOfListingLine(index), { from: "listing" });
      }
    },
    goToTarget: (target) => {
      const link = state.link;
      const line = link?.lineOfOffset.get(target) ?? link?.labelLineOfOffset.get(target);
      if (line !== undefined) {
        listingView.lines.scrollToLine(line);
        select(rangeOfListingLine(line), { from: "target" });
      }
    },
  },
});

// From the keyboard, in the listing: the arrows move the selection a line, Enter follows the
// selected branch.
ui.listingScroller.addEventListener("keydown", (event) => {
  const link = state.link;
  if (link === null || !["ArrowDown", "ArrowUp", "Enter"].includes(event.key)) {
    return;
  }
  event.preventDefault();
  const [current] = listingLinesOf(state.selected);
  if (event.key === "Enter") {
    const record = link.records[link.recordOfLine[current]];
    if (record?.target !== null && record?.target !== undefined) {
      listingView.on.goToTarget(record.target);
    }
    return;
  }
  const step = event.key === "ArrowDown" ? 1 : -1;
  const start = current ?? Math.floor(listingView.lines.topLine()) - step;
  let next = start + step;
  while (link.labelOfLine.has(next)) {
    next += step;
  }
  if (next >= 0 && next < listingView.lines.lineCount) {
    listingView.lines.scrollToLine(next);
    select(rangeOfListingLine(next), { from: "listing" });
  }
});

const bytesView = new BytesView({
  scroller: $("bytes-scroller"),
  sizer: $("bytes-sizer"),
  content: $("bytes"),
  on: {
    hoverByte: (offset) => setHovered(offset === -1 ? null : rangeOfByte(offset)),
    selectByte: (offset) => select(rangeOfByte(offset), { from: "bytes" }),
  },
});

// ---- The listing ----

function listingOptions() {
  const options = [];
  if (ui.optAddresses.checked) {
    options.push("-a");
  }
  if (ui.optLabels.checked) {
    options.push("-l");
  }
  return options;
}

function describeInput() {
  if (state.input === null) {
    return "nothing to list yet";
  }
  if (state.listingFollows === "source") {
    return "lists the assembled source";
  }
  return `lists ${state.input.note}`;
}

// Whether `input` is still what the listing is to show: nothing was typed, opened or edited since
// it was taken. A run that finishes for any other input shows its output, never as current.
function stillWanted(input) {
  return state.input === input && input.version === state.inputVersion;
}

// What is to be listed changes: from now on, whatever comes back for the earlier input is late.
function inputChanged(waiting) {
  state.inputVersion++;
  setFreshness(ui.listingPanel, ui.listingState, "pending", waiting);
  setCheckState("pending");
  markGraphStale();
}

function markGraphStale() {
  ui.cfgView.dataset.state = "stale";
  ui.cfgView.setAttribute("aria-busy", "false");
}

function markListingStale(reason) {
  setFreshness(ui.listingPanel, ui.listingState, "stale", `Out of date: ${reason}`);
  setCheckState("stale");
  markGraphStale();
  state.link = null;
  listingView.setLink(null);
  showLinks();
}

async function list() {
  const input = state.input;
  if (input === null || lanes === null) {
    return;
  }
  const { bytes, name } = input;
  const args = ["ijdis", ...listingOptions(), name];
  ui.listingCommand.textContent = args.join(" ");
  // An input no longer wanted (new options for the last bytes that assembled) is listed again,
  // and stays marked as it is.
  if (stillWanted(input)) {
    setFreshness(ui.listingPanel, ui.listingState, "pending", "Updating…");
    setCheckState("pending");
  }
  lanes.analysis.drop();
  const stopOffer = setTimeout(() => (ui.cancelListing.hidden = false), STOP_OFFER_MS);
  const shown = new ListingSink(bytes.length <= LINK_LIMIT);
  const result = await lanes.listing.run(
    { tool: "ijdis", args, files: [[name, bytes]], stream: true },
    (part) => shown.add(part),
  );
  clearTimeout(stopOffer);
  ui.cancelListing.hidden = true;
  if (result.cancelled) {
    return;
  }
  const wanted = stillWanted(input);
  if (result.failed !== undefined) {
    if (wanted) {
      markListingStale(`the listing could not be run: ${result.failed}`);
    }
    return;
  }
  shown.add(result.stdout, true);
  state.listedText = shown.kept;
  const failed = result.status !== 0;
  ui.listingStatus.textContent = exitText("ijdis", result);
  ui.listingStatus.classList.toggle("failed", failed);
  const errors = decoder.decode(result.stderr);
  ui.listingErrors.textContent = errors;
  ui.listingErrors.hidden = errors === "";
  ui.listingErrors.classList.toggle("failed", failed);
  shown.explain();
  ui.listingToSource.disabled = false;
  state.link = null;
  listingView.setLink(null);
  if (!wanted) {
    // It keeps the mark its change gave it: pending until the input now wanted is listed, or out
    // of date when there is none.
    return;
  }
  setFreshness(ui.listingPanel, ui.listingState, "current", `Current: ${describeInput()}`);
  bump("listed");
  analyse();
  if (state.graphWanted) {
    drawGraph();
  }
}

// Takes a listing as ijdis streams it: decodes it a part at a time (a listing may be longer than
// the longest string a browser makes), shows it, and past the page's limit counts what is left
// and keeps it for saving, without showing it.
class ListingSink {
  constructor(keep) {
    this.decoder = new TextDecoder();
    this.started = false;
    this.shownChars = 0;
    this.cut = false;
    this.hiddenLines = 0;
    this.parts = []; // the whole listing, as blobs of many parts each
    this.unsaved = [];
    this.unsavedBytes = 0;
    this.keep = keep;
    this.kept = "";
  }

  add(part, last = false) {
    if (!this.started) {
      // The earlier listing stays up until the first part of this one is here.
      listingView.lines.clear();
      ui.listingNote.hidden = true;
      this.started = true;
    }
    // Parts are gathered into blobs a few at a time: the browser may keep a blob out of the
    // page's memory, and one blob a part costs more time than it saves.
    this.unsaved.push(part);
    this.unsavedBytes += part.length;
    if (this.unsavedBytes >= 64 * 1024 * 1024 || last) {
      this.parts.push(new Blob(this.unsaved));
      this.unsaved = [];
      this.unsavedBytes = 0;
    }
    if (this.cut) {
      this.hiddenLines += countNewlines(part);
      return;
    }
    const text = this.decoder.decode(part, { stream: !last });
    if (this.shownChars + text.length > LISTING_SHOWN_LIMIT) {
      const room = text.lastIndexOf("\n", LISTING_SHOWN_LIMIT - this.shownChars) + 1;
      listingView.lines.append(text.slice(0, room));
      this.hiddenLines += countNewlines(new TextEncoder().encode(text.slice(room)));
      this.cut = true;
    } else {
      listingView.lines.append(text);
      this.shownChars += text.length;
      if (this.keep) {
        this.kept += text;
      }
    }
    if (last) {
      listingView.lines.finish();
    }
  }

  // A listing cut at the limit says so, with its size and a way to save all of it.
  explain() {
    if (!this.cut) {
      return;
    }
    listingView.lines.finish();
    const shown = listingView.lines.lineCount;
    ui.listingNote.replaceChildren(
      `The listing has ${(shown + this.hiddenLines).toLocaleString("en")} lines; this page ` +
        `shows the first ${shown.toLocaleString("en")}. `,
    );
    const save = document.createElement("a");
    // One saved listing at a time: the last one's memory goes when this one comes.
    URL.revokeObjectURL(state.savedListing);
    state.savedListing = URL.createObjectURL(new Blob(this.parts, { type: "text/plain" }));
    save.href = state.savedListing;
    save.download = "prog.lst";
    save.textContent = "Save the whole listing";
    ui.listingNote.append(save);
    ui.listingNote.hidden = false;
  }
}

function countNewlines(bytes) {
  let count = 0;
  for (let at = bytes.indexOf(10); at !== -1; at = bytes.indexOf(10, at + 1)) {
    count++;
  }
  return count;
}

// The listing's JSON form and the checker, for an input small enough to link.
async function analyse() {
  const input = state.input;
  const { bytes, name } = input;
  if (bytes.length > LINK_LIMIT) {
    showCheckMessage(`Links, jump arrows and the checker are run for inputs up to ` +
      `${byteCount(LINK_LIMIT)}; this one has ${byteCount(bytes.length)}.`, "stale");
    return;
  }
  const listed = state.listedText;
  setCheckState("pending");
  const json = await lanes.analysis.run({
    tool: "ijdis", args: ["ijdis", "--format=json", name], files: [[name, bytes]],
  });
  if (json.cancelled || json.failed !== undefined || !stillWanted(input)) {
    return;
  }
  state.link = linkListing(decoder.decode(json.stdout), listed);
  listingView.setLink(state.link);
  showLinks();
  bump("linked");
  const check = await lanes.analysis.run({
    tool: "ijdis", args: ["ijdis", "--check", name], files: [[name, bytes]],
  });
  if (check.cancelled || check.failed !== undefined || !stillWanted(input)) {
    return;
  }
  showCheck(check, name);
  bump("checked");
}

function setCheckState(freshness) {
  ui.checkWarnings.dataset.state = freshness;
  ui.checkWarnings.setAttribute("aria-busy", String(freshness === "pending"));
}

function showCheckMessage(text, freshness) {
  const note = document.createElement("p");
  note.className = "note";
  note.textContent = text;
  ui.checkWarnings.replaceChildren(note);
  setCheckState(freshness);
  listingView.setCheckNotes(new Map());
}

function showCheck(result, name) {
  const stderr = decoder.decode(result.stderr);
  if (result.status === 2 || result.trap !== null) {
    showCheckMessage("This ijdis has no checker " +
      `(ijdis --check gave ${exitText("ijdis", result)}: ` +
      `${stderr.split("\n")[0]}).`, "current");
    return;
  }
  const warnings = locatedMessages(stderr, name);
  const notes = new Map();
  const list = document.createElement("ul");
  list.className = "messages";
  for (const warning of warnings.slice(0, MESSAGE_LIMIT)) {
    const line = warning.at === null ? undefined : state.link?.lineOfOffset.get(warning.at);
    const text = warning.text;
    if (line !== undefined) {
      const note = afterLocation(text);
      notes.set(line, notes.has(line) ? `${notes.get(line)}; ${note}` : note);
    }
    list.append(messageItem(text, warning.warning, line === undefined ? null : () => {
      listingView.lines.scrollToLine(line);
      select(rangeOfListingLine(line), { from: "check" });
      ui.listingScroller.focus();
    }, "Show the line in the listing"));
  }
  const summary = document.createElement("p");
  summary.className = "note";
  summary.textContent = warnings.length === 0
    ? `No warnings (${exitText("ijdis", result)}).`
    : `${warnings.length.toLocaleString("en")} warning${warnings.length === 1 ? "" : "s"}` +
      `${warnings.length > MESSAGE_LIMIT ? `, the first ${MESSAGE_LIMIT} listed` : ""} ` +
      `(${exitText("ijdis", result)}).`;
  ui.checkWarnings.replaceChildren(summary, list);
  setCheckState("current");
  listingView.setCheckNotes(notes);
}

function afterLocation(text) {
  return text.replace(/^.*?:\d+: (warning: )?/, "");
}

// One message, as a button that leads to its line when it has one.
function messageItem(text, warning, go, title) {
  const item = document.createElement("li");
  item.className = warning ? "warning" : "error";
  if (go === null) {
    item.textContent = text;
    return item;
  }
  const button = document.createElement("button");
  button.type = "button";
  button.className = "goto";
  button.textContent = text;
  button.title = title;
  button.addEventListener("click", go);
  item.append(button);
  return item;
}

// ---- The control-flow graph ----

let zoom = 1;

function setZoom(value) {
  zoom = Math.min(4, Math.max(0.1, value));
  const svg = ui.cfgView.querySelector("svg");
  if (svg !== null) {
    svg.style.width = `${svg.viewBox.baseVal.width * zoom}px`;
    svg.style.height = `${svg.viewBox.baseVal.height * zoom}px`;
  }
}

function showGraphMessage(text, freshness) {
  const note = document.createElement("p");
  note.className = "note";
  note.textContent = text;
  ui.cfgView.replaceChildren(note);
  ui.cfgView.dataset.state = freshness;
}

async function drawGraph() {
  const input = state.input;
  if (input === null || lanes === null || state.graphFor === input || !stillWanted(input)) {
    return;
  }
  if (input.bytes.length > GRAPH_LIMIT) {
    showGraphMessage(`The graph is drawn for inputs up to ${byteCount(GRAPH_LIMIT)}; ` +
      `this one has ${byteCount(input.bytes.length)}.`, "stale");
    state.graphFor = input;
    return;
  }
  ui.cfgView.dataset.state = "pending";
  ui.cfgView.setAttribute("aria-busy", "true");
  const cfg = await lanes.graph.run({
    tool: "ijdis", args: ["ijdis", "--cfg", input.name], files: [[input.name, input.bytes]],
  });
  if (cfg.cancelled || !stillWanted(input)) {
    return;
  }
  ui.cfgView.setAttribute("aria-busy", "false");
  const stderr = decoder.decode(cfg.stderr ?? new Uint8Array(0));
  if (cfg.failed !== undefined || cfg.status === 2 || cfg.trap !== null) {
    showGraphMessage(`No graph: ijdis --cfg gave ${cfg.failed ?? exitText("ijdis", cfg)}` +
      `${stderr === "" ? "" : `: ${stderr.split("\n")[0]}`}. ` +
      "This ijdis may not have the option yet.",
    "current");
    state.graphFor = input;
    bump("graphed");
    return;
  }
  if (graphLane === null) {
    const copy = await scriptUrl("graph-worker.js");
    graphLane = new WorkerLane(copy, copy);
  }
  const timeLimit = Number(ui.cfgView.dataset.timeLimitMs ?? GRAPH_TIME_LIMIT_MS);
  const laid = await graphLane.run({ dot: withKnownFont(decoder.decode(cfg.stdout)) }, null,
    { timeLimit });
  if (laid.cancelled || !stillWanted(input)) {
    return;
  }
  if (laid.timedOut) {
    const seconds = (timeLimit / 1000).toLocaleString("en");
    showGraphMessage(`No graph: Graphviz gave up after ${seconds} s without finishing the ` +
      "layout. The listing shows the same instructions.", "current");
  } else if (laid.failed !== undefined || laid.svg === null) {
    const why = laid.failed ?? laid.errors.join("; ");
    showGraphMessage(`Graphviz could not lay out the graph: ${why}`, "current");
  } else {
    showGraph(laid.svg);
  }
  state.graphFor = input;
  bump("graphed");
}

// Graphviz in WebAssembly has no fonts to measure, only the widths of a few it knows; of
// those, Courier is the monospaced one, and its characters are as wide as those of the page's
// own monospaced font, which draws the text. Boxes laid out for "monospace" would come out too
// narrow for their lines.
function withKnownFont(dot) {
  return dot.replace(/fontname\s*=\s*"?monospace"?/g, 'fontname="Courier"');
}

function showGraph(svgText) {
  const parsed = new DOMParser().parseFromString(svgText, "image/svg+xml");
  const svg = document.importNode(parsed.documentElement, true);
  svg.setAttribute("role", "img");
  svg.setAttribute("aria-label", "Control-flow graph of the listed bytes, one box per block");
  svg.removeAttribute("width");
  svg.removeAttribute("height");
  for (const text of svg.querySelectorAll(".node text")) {
    const address = /^\s*(\d+):/.exec(text.textContent);
    if (address !== null) {
      text.classList.add("graph-line");
      text.dataset.offset = address[1];
    }
  }
  ui.cfgView.replaceChildren(svg);
  ui.cfgView.dataset.state = "current";
  setZoom(zoom);
}

function graphLineRange(element) {
  const line = element?.closest?.("[data-offset]");
  if (line === null || line === undefined || state.link === null) {
    return null;
  }
  const listed = state.link.lineOfOffset.get(Number(line.dataset.offset));
  return listed === undefined ? null : rangeOfListingLine(listed);
}

ui.cfgView.addEventListener("mousemove", (event) => setHovered(graphLineRange(event.target)));
ui.cfgView.addEventListener("click", (event) => {
  const range = graphLineRange(event.target);
  if (range !== null) {
    select(range, { from: "graph" });
  }
});
ui.cfgView.addEventListener("wheel", (event) => {
  if (event.ctrlKey) {
    event.preventDefault();
    setZoom(zoom * (event.deltaY < 0 ? 1.1 : 1 / 1.1));
  }
}, { passive: false });
$("zoom-in").addEventListener("click", () => setZoom(zoom * 1.25));
$("zoom-out").addEventListener("click", () => setZoom(zoom / 1.25));
$("zoom-fit").addEventListener("click", () => {
  const svg = ui.cfgView.querySelector("svg");
  if (svg !== null) {
    setZoom((ui.cfgView.clientWidth - 16) / svg.viewBox.baseVal.width);
  }
});

function showTab(graph) {
  ui.tabListing.setAttribute("aria-selected", String(!graph));
  ui.tabCfg.setAttribute("aria-selected", String(graph));
  ui.tabListing.tabIndex = graph ? -1 : 0;
  ui.tabCfg.tabIndex = graph ? 0 : -1;
  ui.listingViewPanel.hidden = graph;
  ui.cfgPanel.hidden = !graph;
  state.graphWanted = graph;
  if (graph) {
    drawGraph();
  } else {
    listingView.lines.render();
  }
}
ui.tabListing.addEventListener("click", () => showTab(false));
ui.tabCfg.addEventListener("click", () => showTab(true));
for (const tab of [ui.tabListing, ui.tabCfg]) {
  tab.addEventListener("keydown", (event) => {
    if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
      const graph = tab === ui.tabListing;
      showTab(graph);
      (graph ? ui.tabCfg : ui.tabListing).focus();
    }
  });
}

// ---- What the listing lists ----

// `version`: the inputVersion the bytes were taken at; an assembly's are those of its start.
function setInput(bytes, name, note, follows, version = state.inputVersion) {
  state.input = { bytes, name, note, version };
  state.listingFollows = follows;
  state.graphFor = null;
  markGraphStale();
  ui.inputNote.textContent = `${note}.`;
  list();
}

function showHexOf(bytes, from) {
  const shown = bytes.length <= HEX_BOX_LIMIT;
  ui.hexInput.value = shown ? formatHex(bytes) : "";
  ui.hexError.hidden = true;
  ui.hexInput.removeAttribute("aria-invalid");
  return shown ? from : `${from}, too long to show as hex here`;
}

let hexTimer = 0;
ui.hexInput.addEventListener("input", () => {
  clearTimeout(hexTimer);
  inputChanged("Waiting for the hex…");
  hexTimer = setTimeout(() => {
    const parsed = parseHex(ui.hexInput.value);
    const error = parsed.error === undefined ? null
      : `Line ${parsed.line}, column ${parsed.column}: ${parsed.error}`;
    ui.hexError.hidden = error === null;
    ui.hexError.textContent = error ?? "";
    ui.hexInput.setAttribute("aria-invalid", String(error !== null));
    if (error !== null) {
      lanes?.listing.drop();
      lanes?.analysis.drop();
      state.input = null;
      ui.inputNote.textContent = "Nothing listed: the hex box has an error.";
      markListingStale("the hex box has an error; this is the listing of earlier bytes");
      return;
    }
    setInput(parsed.bytes, TYPED_INPUT_NAME, `${byteCount(parsed.bytes.length)} typed`, "bytes");
  }, HEX_DELAY_MS);
});

// The tool sees an opened file under its own name when that name cannot be taken for an
// option or a path.
function toolFileName(name) {
  return /^[A-Za-z0-9_.][A-Za-z0-9_.+ -]*$/.test(name) ? name : TYPED_INPUT_NAME;
}

async function openFile(file) {
  inputChanged("Reading the file…");
  const bytes = new Uint8Array(await file.arrayBuffer());
  const note = showHexOf(bytes, `${file.name}: ${byteCount(bytes.length)} from a file`);
  setInput(bytes, toolFileName(file.name), note, "bytes");
}

ui.fileInput.addEventListener("change", () => {
  if (ui.fileInput.files.length > 0) {
    openFile(ui.fileInput.files[0]);
  }
});
for (const box of [ui.optAddresses, ui.optLabels]) {
  box.addEventListener("change", () => {
    saveSoon();
    list();
  });
}
ui.cancelListing.addEventListener("click", () => {
  lanes.listing.cancel();
  lanes.analysis.cancel();
  ui.cancelListing.hidden = true;
  listingView.lines.finish();
  ui.listingStatus.textContent = "Stopped: the listing above is cut short.";
  ui.listingStatus.classList.add("failed");
  markListingStale("stopped before the end");
});

const hasFiles = (event) => event.dataTransfer?.types.includes("Files");
document.addEventListener("dragover", (event) => {
  if (hasFiles(event)) {
    event.preventDefault();
    ui.inputPanel.classList.add("dropping");
  }
});
document.addEventListener("dragleave", (event) => {
  if (event.relatedTarget === null) {
    ui.inputPanel.classList.remove("dropping");
  }
});
document.addEventListener("drop", (event) => {
  ui.inputPanel.classList.remove("dropping");
  if (hasFiles(event) && event.dataTransfer.files.length > 0) {
    event.preventDefault();
    openFile(event.dataTransfer.files[0]);
  }
});

// ---- The assembler ----

let editTimer = 0;

function sourceChanged() {
  state.sourceChangedAt++;
  ui.shareStatus.textContent = "";
  if (state.fromFragment) {
    // The link's program has been edited: a reload now brings back the edits, not the link.
    history.replaceState(null, "", location.pathname + location.search);
    state.fromFragment = false;
  }
  saveSoon();
  setFreshness(ui.sourcePanel, ui.sourceState, "pending", "Assembling…");
  setFreshness(ui.bytesPanel, ui.bytesState, "pending", "Updating…");
  // The listing follows what was changed last: from now on, the source.
  state.listingFollows = "source";
  inputChanged("Updating…");
  clearTimeout(editTimer);
  editTimer = setTimeout(assemble, EDIT_DELAY_MS);
}

function showMessages(messages) {
  const items = document.createDocumentFragment();
  for (const message of messages.slice(0, MESSAGE_LIMIT)) {
    const go = message.at === null ? null : () => editor.goToLine(message.at);
    items.append(messageItem(message.text, message.warning, go,
      `Go to line ${message.at} of the source`));
  }
  ui.messages.replaceChildren(items);
  const more = messages.length - MESSAGE_LIMIT;
  ui.messagesMore.hidden = more <= 0;
  if (more > 0) {
    const warnings = messages.filter((message) => message.warning).length;
    ui.messagesMore.textContent = `…and ${more.toLocaleString("en")} more: ` +
      `${messages.length.toLocaleString("en")} messages in all, ` +
      `${(messages.length - warnings).toLocaleString("en")} errors and ` +
      `${warnings.toLocaleString("en")} warnings. The first ${MESSAGE_LIMIT} are listed here.`;
  }
  editor.setMessages(messages, MESSAGE_LIMIT);
}

async function assemble() {
  clearTimeout(editTimer);
  if (lanes === null) {
    return;
  }
  const version = state.sourceChangedAt;
  const inputVersion = state.inputVersion;
  // The worker encodes the text: for a long program that takes a moment the page need not spend.
  const text = editor.text;
  const args = ["ijasm", SOURCE_NAME, OUTPUT_NAME];
  if (text.length <= SOURCE_LINK_LIMIT) {
    args.splice(1, 0, "-L", ASSEMBLER_LISTING_NAME);
  }
  setFreshness(ui.sourcePanel, ui.sourceState, "pending", "Assembling…");
  const result = await lanes.assembly.run({ tool: "ijasm", args, files: [[SOURCE_NAME, text]] });
  if (result.cancelled) {
    return;
  }
  if (result.failed !== undefined) {
    setFreshness(ui.sourcePanel, ui.sourceState, "stale", `Not assembled: ${result.failed}`);
    if (state.listingFollows === "source") {
      markListingStale(`the source could not be assembled: ${result.failed}`);
    }
    return;
  }
  const output = result.status === 0 ? result.files.get(OUTPUT_NAME) ?? null : null;
  const lst = result.files.get(ASSEMBLER_LISTING_NAME);
  state.assembled = output;
  state.sourceMap = output !== null && lst !== undefined
    ? parseAssemblerListing(decoder.decode(lst), output.length) : null;
  bytesView.setBytes(output);
  ui.download.disabled = output === null;
  ui.send.disabled = output === null;
  const failed = result.status !== 0;
  const written = output === null ? "" : `: ${byteCount(output.length)}`;
  ui.assembleStatus.textContent = `${exitText("ijasm", result)}${written}`;
  ui.assembleStatus.classList.toggle("failed", failed);
  showMessages(locatedMessages(decoder.decode(result.stderr), SOURCE_NAME));
  const current = version === state.sourceChangedAt;
  setFreshness(ui.sourcePanel, ui.sourceState, current ? "current" : "pending",
    current ? (failed ? "Has errors" : "Assembled") : "Assembling…");
  if (output === null) {
    setFreshness(ui.bytesPanel, ui.bytesState, "stale", "None: the source does not assemble");
  } else {
    setFreshness(ui.bytesPanel, ui.bytesState, current ? "current" : "pending",
      current ? "Current" : "Updating…");
  }
  bump("assembled");
  state.hovered = null;
  // A selection made in the source stays on its line; one made elsewhere named old offsets.
  const line = state.selected?.listed === false ? state.selected.line : -1;
  state.selected = line === -1 ? null : rangeOfSourceLine(line);
  // An assembly of a source edited since is followed by one of the source as it is now.
  if (state.listingFollows === "source" && current) {
    if (output === null) {
      markListingStale("the source does not assemble; this lists the last bytes that did");
    } else {
      const note = showHexOf(output, `${byteCount(output.length)} from the assembler`);
      setInput(output, TYPED_INPUT_NAME, note, "source", inputVersion);
    }
  }
  showLinks();
}

ui.assemble.addEventListener("click", assemble);

ui.download.addEventListener("click", () => {
  const url = URL.createObjectURL(
    new Blob([state.assembled], { type: "application/octet-stream" }),
  );
  const link = document.createElement("a");
  link.href = url;
  link.download = "prog.bin";
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 0);
});

ui.send.addEventListener("click", () => {
  const bytes = state.assembled;
  inputChanged("Updating…");
  const note = showHexOf(bytes, `${byteCount(bytes.length)} from the assembler`);
  setInput(bytes, TYPED_INPUT_NAME, note, "source");
  ui.listingScroller.focus();
});

ui.listingToSource.addEventListener("click", async () => {
  if (state.input === null) {
    return;
  }
  const { bytes, name } = state.input;
  const options = ui.optAddresses.checked ? ["-a", "-l"] : ["-l"];
  const result = await lanes.convert.run({
    tool: "ijdis", args: ["ijdis", ...options, name], files: [[name, bytes]],
  });
  if (result.cancelled || result.failed !== undefined) {
    return;
  }
  if (result.stdout.length > LISTING_TO_SOURCE_LIMIT) {
    ui.shareStatus.textContent = `The listing is ${byteCount(result.stdout.length)}, more than ` +
      `the ${byteCount(LISTING_TO_SOURCE_LIMIT)} the editor takes from it.`;
    return;
  }
  editor.setText(decoder.decode(result.stdout));
  state.listingFollows = "source";
  ui.shareStatus.textContent = `The editor now holds ijdis ${options.join(" ")} ${name}` +
    `${result.status === 0 ? "" : ` (${exitText("ijdis", result)}: it may not assemble)`}.`;
  assemble();
});

// ---- Keeping and sharing ----

let saveTimer = 0;
function saveSoon() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    if (editor.length > KEEP_LIMIT) {
      localStorage.removeItem(STORAGE_KEY);
      ui.shareStatus.textContent = "This program is too long to keep across a reload.";
      return;
    }
    try {
      localStorage.setItem(STORAGE_KEY, JSON.stringify(currentState()));
    } catch {
      ui.shareStatus.textContent = "This program is too long to keep across a reload.";
    }
  }, 300);
}

function currentState() {
  return {
    source: editor.text,
    options: { addresses: ui.optAddresses.checked, labels: ui.optLabels.checked },
  };
}

function restoreOptions(options) {
  ui.optAddresses.checked = options?.addresses === true;
  ui.optLabels.checked = options?.labels === true;
}

ui.copyLink.addEventListener("click", async () => {
  const refused = (why) => (ui.shareStatus.textContent = `No link made: ${why}.`);
  if (editor.length > KEEP_LIMIT) {
    refused(`the program has ${editor.length.toLocaleString("en")} characters, more than the ` +
      `${KEEP_LIMIT.toLocaleString("en")} a link may hold`);
    return;
  }
  const fragment = await encodeFragment(currentState());
  const { length } = new URL(fragment, location.href).href;
  if (length > LINK_LENGTH_LIMIT) {
    refused(`it would have ${length.toLocaleString("en")} characters, more than the ` +
      `${LINK_LENGTH_LIMIT.toLocaleString("en")} a browser opens`);
    return;
  }
  history.replaceState(null, "", fragment);
  state.fromFragment = true;
  try {
    await navigator.clipboard.writeText(location.href);
    ui.shareStatus.textContent = `Link copied: ${location.href.length.toLocaleString("en")} ` +
      "characters, the program inside it. Nothing was sent anywhere.";
  } catch {
    ui.shareStatus.textContent = "The link is in the address bar: copy it from there.";
  }
});

// The program to start with: a shared link's, else the one kept from last time, else the example.
async function initialState() {
  try {
    const shared = await decodeFragment(location.hash, KEEP_LIMIT);
    if (shared !== null) {
      state.fromFragment = true;
      return { ...shared, problem: null };
    }
  } catch (error) {
    history.replaceState(null, "", location.pathname + location.search);
    const problem = error instanceof LinkTooLong ? error.message
      : `the link's program could not be read (${error.message})`;
    return { ...(await keptOrExample()), problem };
  }
  return { ...(await keptOrExample()), problem: null };
}

async function keptOrExample() {
  try {
    const kept = JSON.parse(localStorage.getItem(STORAGE_KEY));
    if (typeof kept?.source === "string") {
      return kept;
    }
  } catch {
    // Nothing usable was kept: start from the example.
  }
  try {
    const response = await fetch(EXAMPLE_URL);
    if (!response.ok) {
      const problem = `the example ${EXAMPLE_URL} could not be loaded (${response.status})`;
      return { source: "", problem };
    }
    return { source: await response.text() };
  } catch (error) {
    const problem = `the example ${EXAMPLE_URL} could not be loaded: ${error.message}`;
    return { source: "", problem };
  }
}

// ---- The reference shown on hover over a listing's mnemonic ----

const floatingCard = document.createElement("div");
floatingCard.className = "floating-card";
floatingCard.hidden = true;
document.body.append(floatingCard);
ui.listing.addEventListener("mouseover", (event) => {
  const word = event.target.closest?.(".mnemonic");
  const row = word === null ? undefined : reference?.byMnemonic.get(word.dataset.mnemonic);
  if (row === undefined) {
    floatingCard.hidden = true;
    return;
  }
  floatingCard.replaceChildren(referenceCard(reference.header, row));
  const box = word.getBoundingClientRect();
  floatingCard.style.left = `${Math.max(8, Math.min(box.left, innerWidth - 360))}px`;
  floatingCard.style.top = `${box.bottom + scrollY + 4}px`;
  floatingCard.hidden = false;
});
ui.listing.addEventListener("mouseleave", () => (floatingCard.hidden = true));

// ---- Start: the tools, the program, then nothing more from the network. ----

async function start() {
  // The tools download and compile while the program is found and the editor laid out.
  const tools = Promise.all([
    compileTool("ijdis.wasm"),
    compileTool("ijasm.wasm"),
    scriptUrl("tool-worker.js"),
  ]);
  const initial = await initialState();
  restoreOptions(initial.options);
  editor = new SourceEditor(ui.sourceHost, initial.source, {
    change: sourceChanged,
    assemble,
    hoverLine: (line) => setHovered(line === -1 ? null : rangeOfSourceLine(line)),
    cursorLine: (line) => {
      if (state.selected?.line !== line) {
        select(rangeOfSourceLine(line), { from: "source" });
      }
    },
  });
  const [ijdis, ijasm, workerCopy] = await tools;
  const setup = { type: "modules", modules: { ijdis, ijasm } };
  lanes = Object.fromEntries(
    ["listing", "analysis", "assembly", "graph", "convert"].map((kind) => [
      kind, new WorkerLane("tool-worker.js", workerCopy, setup),
    ]),
  );
  // The reference comes in its own worker while the program is assembled and listed.
  const referenceShown = lanes.convert.run({
    tool: "ijdis", args: ["ijdis", "--instructions"], files: [],
  }).then((table) => {
    if (table.status === 0) {
      reference = parseInstructionTable(decoder.decode(table.stdout));
      editor.setReference(reference);
      listingView.setMnemonics(new Set(reference.byMnemonic.keys()));
      listingView.lines.redecorate();
    }
  });
  for (const button of [ui.assemble, ui.copyLink]) {
    button.disabled = false;
  }
  await assemble();
  await new Promise((resolve) => {
    if (Number(dataset.listed ?? 0) > 0 || state.input === null) {
      resolve();
    } else {
      new MutationObserver((_, observer) => {
        observer.disconnect();
        resolve();
      }).observe(document.documentElement, { attributeFilter: ["data-listed"] });
    }
  });
  await referenceShown;
  return initial.problem ?? null;
}

start().then(
  (problem) => {
    ui.pageStatus.textContent = problem === null ? "Ready." : `Ready, but ${problem}.`;
    ui.pageStatus.classList.toggle("failed", problem !== null);
    dataset.ready = "true";
  },
  (error) => {
    ui.pageStatus.textContent = `The tools could not be loaded: ${error.message}`;
    ui.pageStatus.classList.add("failed");
  },
);
