// Small parts the panels share: sizes and exit statuses in words, the freshness badge, a message
// line, a note, and the counters the page keeps on its root element for whoever watches it.

// Messages past this count are counted, not listed, and the editor marks only these lines.
export const MESSAGE_LIMIT = 2000;

const decoder = new TextDecoder();
const dataset = document.documentElement.dataset;

export function decodeText(bytes) {
  return decoder.decode(bytes);
}

// Counts one more of `key` (assembled, listed, linked, checked, graphed) on the root element.
export function bump(key) {
  dataset[key] = String(Number(dataset[key] ?? 0) + 1);
}

export function byteCount(count) {
  return count === 1 ? "1 byte" : `${count.toLocaleString("en")} bytes`;
}

export function exitText(tool, result) {
  if (result.trap !== null) {
    return `${tool} stopped abnormally: ${result.trap}`;
  }
  return `exit status ${result.status}`;
}

// Says in a panel's badge and data-state whether its output belongs to the current input:
// "current", "pending" (a run is on its way) or "stale" (it does not, and why).
export function setFreshness(panel, badge, freshness, text) {
  panel.dataset.state = freshness;
  badge.textContent = text;
  badge.className = `freshness ${freshness}`;
  panel.setAttribute("aria-busy", String(freshness === "pending"));
}

// A paragraph that stands in a view in place of what it could not show.
export function note(text) {
  const paragraph = document.createElement("p");
  paragraph.className = "note";
  paragraph.textContent = text;
  return paragraph;
}

// One message, as a button that leads to its line when it has one.
export function messageItem(text, warning, go, title) {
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
