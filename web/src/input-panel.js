// The input panel: bytes typed as hex, or a file opened or dropped, to be listed; and the hex box
// showing the bytes that something else sends to the listing.
import { formatHex, parseHex } from "./hex.js";
import { inputChanged, markListingStale, onListing, setInput } from "./listing-panel.js";
import { byteCount } from "./panel-parts.js";
import { dropInput, page } from "./page-state.js";
import { toolLanes } from "./tool-lanes.js";

// The name the tools see for bytes that have none of their own.
export const TYPED_INPUT_NAME = "prog.bin";
// Above this many bytes, bytes are not copied into the hex box: too long to read or edit there.
const HEX_BOX_LIMIT = 64 * 1024;
const HEX_DELAY_MS = 150;

const $ = (id) => document.getElementById(id);
const ui = {
  inputPanel: $("input-panel"),
  hexInput: $("hex-input"),
  hexError: $("hex-error"),
  fileInput: $("file-input"),
  inputNote: $("input-note"),
};

onListing("taken", () => (ui.inputNote.textContent = `${page.input.note}.`));

// Shows `bytes` in the hex box when they are short enough; returns the input's note, `from`,
// saying so when they are not.
export function showHexOf(bytes, from) {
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
      const lanes = toolLanes();
      lanes?.listing.drop();
      lanes?.analysis.drop();
      dropInput();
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
