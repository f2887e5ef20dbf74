// Keeping the program and the listing's options across a reload (local storage) and sharing
// them in a link (the address's fragment). This module owns whether the address holds a link's
// program that has not been edited since.
import { chosenOptions } from "./listing-options.js";
import { LINK_LENGTH_LIMIT, LinkTooLong, decodeFragment, encodeFragment } from "./share.js";
import { setSourceNote, sourceLength, sourceText } from "./source-panel.js";

const EXAMPLE_URL = "examples/loop.jas";
const STORAGE_KEY = "ijvm-playground";
// Local storage holds a few million characters; a longer program is not kept, rather than
// spending seconds on a write the browser then refuses. Nor is it taken from a link, or put in one.
const KEEP_LIMIT = 2 * 1024 * 1024;

const copyLink = document.getElementById("copy-link");

let fromFragment = false;
let saveTimer = 0;

// The program has been edited: keep it soon, and if it came from a link, a reload now brings
// back the edits, not the link.
export function sourceEdited() {
  if (fromFragment) {
    history.replaceState(null, "", location.pathname + location.search);
    fromFragment = false;
  }
  keepSoon();
}

export function keepSoon() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    if (sourceLength() > KEEP_LIMIT) {
      localStorage.removeItem(STORAGE_KEY);
      setSourceNote("This program is too long to keep across a reload.");
      return;
    }
    try {
      localStorage.setItem(STORAGE_KEY, JSON.stringify(currentState()));
    } catch {
      setSourceNote("This program is too long to keep across a reload.");
    }
  }, 300);
}

function currentState() {
  return { source: sourceText(), options: chosenOptions() };
}

copyLink.addEventListener("click", async () => {
  const refused = (why) => setSourceNote(`No link made: ${why}.`);
  if (sourceLength() > KEEP_LIMIT) {
    refused(`the program has ${sourceLength().toLocaleString("en")} characters, more than the ` +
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
  fromFragment = true;
  try {
    await navigator.clipboard.writeText(location.href);
    setSourceNote(`Link copied: ${location.href.length.toLocaleString("en")} ` +
      "characters, the program inside it. Nothing was sent anywhere.");
  } catch {
    setSourceNote("The link is in the address bar: copy it from there.");
  }
});

// The program to start with: a shared link's, else the one kept from last time, else the example.
// `problem` says what went wrong on the way, or is null.
export async function initialState() {
  try {
    const shared = await decodeFragment(location.hash, KEEP_LIMIT);
    if (shared !== null) {
      fromFragment = true;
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
