// The assembled bytes: shown as hex lines linked to the source and the listing, saved as a file,
// or sent to the listing.
import { BytesView } from "./bytes-view.js";
import { TYPED_INPUT_NAME, showHexOf } from "./input-panel.js";
import { rangeOfByte, select, setHovered } from "./links.js";
import { focusListing, inputChanged, setInput } from "./listing-panel.js";
import { byteCount, setFreshness } from "./panel-parts.js";
import { page } from "./page-state.js";

const $ = (id) => document.getElementById(id);
const ui = {
  bytesPanel: $("bytes-panel"),
  bytesState: $("bytes-state"),
  download: $("download"),
  send: $("send"),
};

export const bytesView = new BytesView({
  scroller: $("bytes-scroller"),
  sizer: $("bytes-sizer"),
  content: $("bytes"),
  on: {
    hoverByte: (offset) => setHovered(offset === -1 ? null : rangeOfByte(offset)),
    selectByte: (offset) => select(rangeOfByte(offset), { from: "bytes" }),
  },
});

export function setBytesFreshness(freshness, text) {
  setFreshness(ui.bytesPanel, ui.bytesState, freshness, text);
}

// Shows what an assembly wrote: its bytes, or null when it wrote none.
export function showAssembled(bytes) {
  bytesView.setBytes(bytes);
  ui.download.disabled = bytes === null;
  ui.send.disabled = bytes === null;
}

ui.download.addEventListener("click", () => {
  const url = URL.createObjectURL(
    new Blob([page.assembled], { type: "application/octet-stream" }),
  );
  const link = document.createElement("a");
  link.href = url;
  link.download = "prog.bin";
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 0);
});

ui.send.addEventListener("click", () => {
  const bytes = page.assembled;
  inputChanged("Updating…");
  const note = showHexOf(bytes, `${byteCount(bytes.length)} from the assembler`);
  setInput(bytes, TYPED_INPUT_NAME, note, "source");
  focusListing();
});
