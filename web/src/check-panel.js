// The checker's warnings under the listing, with their notes beside its lines. Once an input is
// listed, its JSON form is read first, to link the listing (lines, arrows, targets), and then the
// checker is run; both only for an input small enough to link.
import { rangeOfListingLine, select, showLinks } from "./links.js";
import { LINK_LIMIT, focusListing, listingView, onListing } from "./listing-panel.js";
import {
  MESSAGE_LIMIT,
  bump,
  byteCount,
  decodeText,
  exitText,
  messageItem,
  note,
} from "./panel-parts.js";
import { page, setLink, stillWanted } from "./page-state.js";
import { toolLanes } from "./tool-lanes.js";
import { linkListing, locatedMessages } from "./tool-output.js";

const checkWarnings = document.getElementById("check-warnings");

function setCheckState(freshness) {
  checkWarnings.dataset.state = freshness;
  checkWarnings.setAttribute("aria-busy", String(freshness === "pending"));
}

onListing("changed", () => setCheckState("pending"));
onListing("pending", () => setCheckState("pending"));
onListing("stale", () => setCheckState("stale"));
onListing("listed", analyse);

async function analyse() {
  const input = page.input;
  const { bytes, name } = input;
  if (bytes.length > LINK_LIMIT) {
    showCheckMessage(`Links, jump arrows and the checker are run for inputs up to ` +
      `${byteCount(LINK_LIMIT)}; this one has ${byteCount(bytes.length)}.`, "stale");
    return;
  }
  const listed = page.listedText;
  const lanes = toolLanes();
  setCheckState("pending");
  const json = await lanes.analysis.run({
    tool: "ijdis", args: ["ijdis", "--format=json", name], files: [[name, bytes]],
  });
  if (json.cancelled || json.failed !== undefined || !stillWanted(input)) {
    return;
  }
  setLink(linkListing(decodeText(json.stdout), listed));
  listingView.setLink(page.link);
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

function showCheckMessage(text, freshness) {
  checkWarnings.replaceChildren(note(text));
  setCheckState(freshness);
  listingView.setCheckNotes(new Map());
}

function showCheck(result, name) {
  const stderr = decodeText(result.stderr);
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
    const line = warning.at === null ? undefined : page.link?.lineOfOffset.get(warning.at);
    const text = warning.text;
    if (line !== undefined) {
      const lineNote = afterLocation(text);
      notes.set(line, notes.has(line) ? `${notes.get(line)}; ${lineNote}` : lineNote);
    }
    list.append(messageItem(text, warning.warning, line === undefined ? null : () => {
      listingView.lines.scrollToLine(line);
      select(rangeOfListingLine(line), { from: "check" });
      focusListing();
    }, "Show the line in the listing"));
  }
  const summary = note(warnings.length === 0
    ? `No warnings (${exitText("ijdis", result)}).`
    : `${warnings.length.toLocaleString("en")} warning${warnings.length === 1 ? "" : "s"}` +
      `${warnings.length > MESSAGE_LIMIT ? `, the first ${MESSAGE_LIMIT} listed` : ""} ` +
      `(${exitText("ijdis", result)}).`);
  checkWarnings.replaceChildren(summary, list);
  setCheckState("current");
  listingView.setCheckNotes(notes);
}

function afterLocation(text) {
  return text.replace(/^.*?:\d+: (warning: )?/, "");
}
