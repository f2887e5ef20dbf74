// The listing panel: what ijdis prints for the input, with the input's changes marked on it as
// they come, and the keyboard's ways through it. The check and graph panels hear of the listing
// through onListing.
import { listingOptions } from "./listing-options.js";
import { ListingSink } from "./listing-sink.js";
import { ListingView } from "./listing-view.js";
import {
  listingLinesOf,
  rangeOfListingLine,
  select,
  selectedRange,
  setHovered,
  showLinks,
} from "./links.js";
import { bump, decodeText, exitText, setFreshness } from "./panel-parts.js";
import {
  nextInputVersion,
  page,
  setLink,
  setListedText,
  stillWanted,
  takeInput,
} from "./page-state.js";
import { toolLanes } from "./tool-lanes.js";

// Inputs up to this size are linked: their JSON listing read, jump arrows drawn, checker run.
export const LINK_LIMIT = 256 * 1024;
// A run that lasts longer than this offers its Stop button.
const STOP_OFFER_MS = 300;

const $ = (id) => document.getElementById(id);
const ui = {
  listingPanel: $("listing-panel"),
  listingState: $("listing-state"),
  listingCommand: $("listing-command"),
  listingScroller: $("listing-scroller"),
  listingStatus: $("listing-status"),
  cancelListing: $("cancel-listing"),
  listingNote: $("listing-note"),
  listingErrors: $("listing-errors"),
  listingToSource: $("listing-to-source"),
};

// What happens to the listing, for the panels that follow it:
// changed(): the input changed; pending(): its listing is on its way; taken(): a new input is to
// be listed; listed(): the input is listed and current; stale(): the listing is out of date.
const listeners = { changed: [], pending: [], taken: [], listed: [], stale: [] };

export function onListing(event, listener) {
  listeners[event].push(listener);
}

function tell(event) {
  for (const listener of listeners[event]) {
    listener();
  }
}

export const listingView = new ListingView({
  scroller: ui.listingScroller,
  sizer: $("listing-sizer"),
  content: $("listing"),
  jumps: $("jumps"),
  notes: $("check-notes"),
  on: {
    hoverLine: (index) =>
      setHovered(index === -1 || page.link === null ? null : rangeOfListingLine(index)),
    selectLine: (index) => {
      if (page.link !== null) {
        select(rangeOfListingLine(index), { from: "listing" });
      }
    },
    goToTarget: (target) => {
      const link = page.link;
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
  const link = page.link;
  if (link === null || !["ArrowDown", "ArrowUp", "Enter"].includes(event.key)) {
    return;
  }
  event.preventDefault();
  const [current] = listingLinesOf(selectedRange());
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

export function focusListing() {
  ui.listingScroller.focus();
}

function describeInput() {
  if (page.input === null) {
    return "nothing to list yet";
  }
  if (page.listingFollows === "source") {
    return "lists the assembled source";
  }
  return `lists ${page.input.note}`;
}

// What is to be listed changes: from now on, whatever comes back for the earlier input is late.
export function inputChanged(waiting) {
  nextInputVersion();
  setFreshness(ui.listingPanel, ui.listingState, "pending", waiting);
  tell("changed");
}

// Lists `bytes` from now on; the arguments are takeInput's.
export function setInput(bytes, name, note, follows, version) {
  takeInput(bytes, name, note, follows, version);
  tell("taken");
  list();
}

export function markListingStale(reason) {
  setFreshness(ui.listingPanel, ui.listingState, "stale", `Out of date: ${reason}`);
  tell("stale");
  setLink(null);
  listingView.setLink(null);
  showLinks();
}

export async function list() {
  const input = page.input;
  const lanes = toolLanes();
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
    tell("pending");
  }
  lanes.analysis.drop();
  const stopOffer = setTimeout(() => (ui.cancelListing.hidden = false), STOP_OFFER_MS);
  const shown = new ListingSink(listingView.lines, ui.listingNote, bytes.length <= LINK_LIMIT);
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
  setListedText(shown.kept);
  const failed = result.status !== 0;
  ui.listingStatus.textContent = exitText("ijdis", result);
  ui.listingStatus.classList.toggle("failed", failed);
  const errors = decodeText(result.stderr);
  ui.listingErrors.textContent = errors;
  ui.listingErrors.hidden = errors === "";
  ui.listingErrors.classList.toggle("failed", failed);
  shown.explain();
  ui.listingToSource.disabled = false;
  setLink(null);
  listingView.setLink(null);
  if (!wanted) {
    // It keeps the mark its change gave it: pending until the input now wanted is listed, or out
    // of date when there is none.
    return;
  }
  setFreshness(ui.listingPanel, ui.listingState, "current", `Current: ${describeInput()}`);
  bump("listed");
  tell("listed");
}

ui.cancelListing.addEventListener("click", () => {
  const lanes = toolLanes();
  lanes.listing.cancel();
  lanes.analysis.cancel();
  ui.cancelListing.hidden = true;
  listingView.lines.finish();
  ui.listingStatus.textContent = "Stopped: the listing above is cut short.";
  ui.listingStatus.classList.add("failed");
  markListingStale("stopped before the end");
});
