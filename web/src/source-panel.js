// The source panel: the editor, the assembler run a moment after each edit, its messages, and
// the listing taken back into the editor. This module owns the editor.
import { setBytesFreshness, showAssembled } from "./bytes-panel.js";
import { SourceEditor } from "./editor.js";
import { TYPED_INPUT_NAME, showHexOf } from "./input-panel.js";
import {
  rangeOfSourceLine,
  rebaseOnAssembly,
  select,
  selectedRange,
  setHovered,
  showLinks,
  showLinksIn,
} from "./links.js";
import { chosenOptions } from "./listing-options.js";
import { inputChanged, markListingStale, setInput } from "./listing-panel.js";
import {
  MESSAGE_LIMIT,
  bump,
  byteCount,
  decodeText,
  exitText,
  messageItem,
  setFreshness,
} from "./panel-parts.js";
import { followSource, nextSourceVersion, page, setAssembly } from "./page-state.js";
import { toolLanes } from "./tool-lanes.js";
import { locatedMessages, parseAssemblerListing } from "./tool-output.js";

const SOURCE_NAME = "prog.jas";
const OUTPUT_NAME = "out.bin";
const ASSEMBLER_LISTING_NAME = "prog.lst";
// Sources up to this many characters get the assembler listing that links lines to bytes.
const SOURCE_LINK_LIMIT = 1 << 20;
// A listing going to the editor is refused past this many characters.
const LISTING_TO_SOURCE_LIMIT = 8 * 1024 * 1024;
const EDIT_DELAY_MS = 250;

const $ = (id) => document.getElementById(id);
const ui = {
  sourcePanel: $("source-panel"),
  sourceState: $("source-state"),
  sourceHost: $("source"),
  assemble: $("assemble"),
  listingToSource: $("listing-to-source"),
  shareStatus: $("share-status"),
  assembleStatus: $("assemble-status"),
  messages: $("messages"),
  messagesMore: $("messages-more"),
};

let editor = null;
let editTimer = 0;

// Lays out the editor holding `text`. `edited` is called first on each edit.
export function openEditor(text, edited) {
  editor = new SourceEditor(ui.sourceHost, text, {
    change: () => {
      edited();
      sourceChanged();
    },
    assemble,
    hoverLine: (line) => setHovered(line === -1 ? null : rangeOfSourceLine(line)),
    cursorLine: (line) => {
      if (selectedRange()?.line !== line) {
        select(rangeOfSourceLine(line), { from: "source" });
      }
    },
  });
  showLinksIn({ source: editor });
}

export function sourceText() {
  return editor.text;
}

export function sourceLength() {
  return editor.length;
}

export function setSourceReference(reference) {
  editor.setReference(reference);
}

// The line under the source's buttons that says what became of the last thing they did.
export function setSourceNote(text) {
  ui.shareStatus.textContent = text;
}

function sourceChanged() {
  nextSourceVersion();
  setSourceNote("");
  setFreshness(ui.sourcePanel, ui.sourceState, "pending", "Assembling…");
  setBytesFreshness("pending", "Updating…");
  followSource();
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

export async function assemble() {
  clearTimeout(editTimer);
  const lanes = toolLanes();
  if (lanes === null) {
    return;
  }
  const version = page.sourceVersion;
  const inputVersion = page.inputVersion;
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
    if (page.listingFollows === "source") {
      markListingStale(`the source could not be assembled: ${result.failed}`);
    }
    return;
  }
  const output = result.status === 0 ? result.files.get(OUTPUT_NAME) ?? null : null;
  const lst = result.files.get(ASSEMBLER_LISTING_NAME);
  setAssembly(output, output !== null && lst !== undefined
    ? parseAssemblerListing(decodeText(lst), output.length) : null);
  showAssembled(output);
  const failed = result.status !== 0;
  const written = output === null ? "" : `: ${byteCount(output.length)}`;
  ui.assembleStatus.textContent = `${exitText("ijasm", result)}${written}`;
  ui.assembleStatus.classList.toggle("failed", failed);
  showMessages(locatedMessages(decodeText(result.stderr), SOURCE_NAME));
  const current = version === page.sourceVersion;
  setFreshness(ui.sourcePanel, ui.sourceState, current ? "current" : "pending",
    current ? (failed ? "Has errors" : "Assembled") : "Assembling…");
  if (output === null) {
    setBytesFreshness("stale", "None: the source does not assemble");
  } else {
    setBytesFreshness(current ? "current" : "pending", current ? "Current" : "Updating…");
  }
  bump("assembled");
  rebaseOnAssembly();
  // An assembly of a source edited since is followed by one of the source as it is now.
  if (page.listingFollows === "source" && current) {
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

ui.listingToSource.addEventListener("click", async () => {
  if (page.input === null) {
    return;
  }
  const { bytes, name } = page.input;
  const options = chosenOptions().addresses ? ["-a", "-l"] : ["-l"];
  const result = await toolLanes().convert.run({
    tool: "ijdis", args: ["ijdis", ...options, name], files: [[name, bytes]],
  });
  if (result.cancelled || result.failed !== undefined) {
    return;
  }
  if (result.stdout.length > LISTING_TO_SOURCE_LIMIT) {
    setSourceNote(`The listing is ${byteCount(result.stdout.length)}, more than ` +
      `the ${byteCount(LISTING_TO_SOURCE_LIMIT)} the editor takes from it.`);
    return;
  }
  editor.setText(decodeText(result.stdout));
  followSource();
  setSourceNote(`The editor now holds ijdis ${options.join(" ")} ${name}` +
    `${result.status === 0 ? "" : ` (${exitText("ijdis", result)}: it may not assemble)`}.`);
  assemble();
});
