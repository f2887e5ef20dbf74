// The playground page. It only moves bytes and text and links what the tools print: every
// listing, encoding, graph and check comes from ijdis.wasm and ijasm.wasm. This module wires the
// panels together and starts the page; each panel's module owns its part of the page. The check
// and graph panels need no wiring: they follow the listing through onListing.
import { bytesView } from "./bytes-panel.js";
import "./check-panel.js";
import "./graph-panel.js";
import { loadReference } from "./instruction-reference.js";
import { initialState, keepSoon, sourceEdited } from "./keeping.js";
import { showLinksIn } from "./links.js";
import { onOptionsChange, restoreOptions } from "./listing-options.js";
import { list, listingView } from "./listing-panel.js";
import { page } from "./page-state.js";
import { assemble, openEditor } from "./source-panel.js";
import { loadTools, startLanes, toolLanes } from "./tool-lanes.js";

const pageStatus = document.getElementById("page-status");
const dataset = document.documentElement.dataset;

showLinksIn({ listing: listingView, bytes: bytesView });
onOptionsChange(() => {
  keepSoon();
  list();
});

// The tools, the program, then nothing more from the network.
async function start() {
  // The tools download and compile while the program is found and the editor laid out.
  const tools = loadTools();
  const initial = await initialState();
  restoreOptions(initial.options);
  openEditor(initial.source, sourceEdited);
  startLanes(await tools);
  // The reference comes in its own worker while the program is assembled and listed.
  const referenceShown = loadReference(toolLanes().convert);
  for (const id of ["assemble", "copy-link"]) {
    document.getElementById(id).disabled = false;
  }
  await assemble();
  await new Promise((resolve) => {
    if (Number(dataset.listed ?? 0) > 0 || page.input === null) {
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
    pageStatus.textContent = problem === null ? "Ready." : `Ready, but ${problem}.`;
    pageStatus.classList.toggle("failed", problem !== null);
    dataset.ready = "true";
  },
  (error) => {
    pageStatus.textContent = `The tools could not be loaded: ${error.message}`;
    pageStatus.classList.add("failed");
  },
);
