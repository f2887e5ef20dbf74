// The instruction table from ijdis --instructions: it colours the source's mnemonics, and its
// row for a mnemonic shows on hover, in the editor and in the listing. This module owns the
// table and the card floating over the listing.
import { referenceCard } from "./editor.js";
import { listingView } from "./listing-panel.js";
import { decodeText } from "./panel-parts.js";
import { setSourceReference } from "./source-panel.js";
import { parseInstructionTable } from "./tool-output.js";

const listing = document.getElementById("listing");
let reference = null;

// Asks `lane` for the table and hands it to the editor and the listing; settles when it has.
export async function loadReference(lane) {
  const table = await lane.run({ tool: "ijdis", args: ["ijdis", "--instructions"], files: [] });
  if (table.status === 0) {
    reference = parseInstructionTable(decodeText(table.stdout));
    setSourceReference(reference);
    listingView.setMnemonics(new Set(reference.byMnemonic.keys()));
    listingView.lines.redecorate();
  }
}

const floatingCard = document.createElement("div");
floatingCard.className = "floating-card";
floatingCard.hidden = true;
document.body.append(floatingCard);
listing.addEventListener("mouseover", (event) => {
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
listing.addEventListener("mouseleave", () => (floatingCard.hidden = true));
