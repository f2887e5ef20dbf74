// The Graph tab: the control-flow graph ijdis --cfg describes, laid out by Graphviz in its own
// worker when the tab is shown, zoomable, its lines linked like the listing's. This module owns
// whether the graph is wanted, which input it shows and its zoom.
import { rangeOfListingLine, select, setHovered } from "./links.js";
import { listingView, onListing } from "./listing-panel.js";
import { bump, byteCount, decodeText, exitText, note } from "./panel-parts.js";
import { page, stillWanted } from "./page-state.js";
import { WorkerLane, scriptUrl } from "./runner.js";
import { toolLanes } from "./tool-lanes.js";

// The control-flow graph is laid out for inputs up to this size; a larger one is no help to read.
const GRAPH_LIMIT = 16 * 1024;
// Graphviz is stopped after laying out one graph for this long: some small graphs of many
// crossing branches would take it minutes. The graph view's data-time-limit-ms overrides it.
const GRAPH_TIME_LIMIT_MS = 20_000;

const $ = (id) => document.getElementById(id);
const ui = {
  tabListing: $("tab-listing"),
  tabCfg: $("tab-cfg"),
  listingViewPanel: $("listing-view"),
  cfgPanel: $("cfg-panel"),
  cfgView: $("cfg-view"),
};

let graphWanted = false;
let graphFor = null; // the input the graph shows
let graphLane = null; // Graphviz's worker, started when the first graph is laid out
let zoom = 1;

function markGraphStale() {
  ui.cfgView.dataset.state = "stale";
  ui.cfgView.setAttribute("aria-busy", "false");
}

onListing("changed", markGraphStale);
onListing("stale", markGraphStale);
onListing("taken", () => {
  graphFor = null;
  markGraphStale();
});
onListing("listed", () => {
  if (graphWanted) {
    drawGraph();
  }
});

function setZoom(value) {
  zoom = Math.min(4, Math.max(0.1, value));
  const svg = ui.cfgView.querySelector("svg");
  if (svg !== null) {
    svg.style.width = `${svg.viewBox.baseVal.width * zoom}px`;
    svg.style.height = `${svg.viewBox.baseVal.height * zoom}px`;
  }
}

function showGraphMessage(text, freshness) {
  ui.cfgView.replaceChildren(note(text));
  ui.cfgView.dataset.state = freshness;
}

async function drawGraph() {
  const input = page.input;
  const lanes = toolLanes();
  if (input === null || lanes === null || graphFor === input || !stillWanted(input)) {
    return;
  }
  if (input.bytes.length > GRAPH_LIMIT) {
    showGraphMessage(`The graph is drawn for inputs up to ${byteCount(GRAPH_LIMIT)}; ` +
      `this one has ${byteCount(input.bytes.length)}.`, "stale");
    graphFor = input;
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
  const stderr = decodeText(cfg.stderr ?? new Uint8Array(0));
  if (cfg.failed !== undefined || cfg.status === 2 || cfg.trap !== null) {
    showGraphMessage(`No graph: ijdis --cfg gave ${cfg.failed ?? exitText("ijdis", cfg)}` +
      `${stderr === "" ? "" : `: ${stderr.split("\n")[0]}`}. ` +
      "This ijdis may not have the option yet.",
    "current");
    graphFor = input;
    bump("graphed");
    return;
  }
  if (graphLane === null) {
    const copy = await scriptUrl("graph-worker.js");
    graphLane = new WorkerLane(copy, copy);
  }
  const timeLimit = Number(ui.cfgView.dataset.timeLimitMs ?? GRAPH_TIME_LIMIT_MS);
  const laid = await graphLane.run({ dot: withKnownFont(decodeText(cfg.stdout)) }, null,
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
  graphFor = input;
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
  if (line === null || line === undefined || page.link === null) {
    return null;
  }
  const listed = page.link.lineOfOffset.get(Number(line.dataset.offset));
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
  graphWanted = graph;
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
