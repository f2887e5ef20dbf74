// The program in the page's address: deflated with the browser's CompressionStream and written
// in base64url after "#program=", so that a link holds the whole program and no server sees it
// (browsers send no fragment to a server).

const KEY = "program";

async function through(bytes, transform) {
  const stream = new Blob([bytes]).stream().pipeThrough(transform);
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

function toBase64Url(bytes) {
  let binary = "";
  for (let at = 0; at < bytes.length; at += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  }
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function fromBase64Url(text) {
  const binary = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
  return Uint8Array.from(binary, (char) => char.charCodeAt(0));
}

// `state` is { source, options }: the editor's text and the listing options.
export async function encodeFragment(state) {
  const json = new TextEncoder().encode(JSON.stringify(state));
  const packed = await through(json, new CompressionStream("deflate-raw"));
  return `#${KEY}=${toBase64Url(packed)}`;
}

// The longest address Chromium opens: a longer link would not bring the program back.
export const LINK_LENGTH_LIMIT = 2 * 1024 * 1024;

// A source longer than the page takes from a link.
export class LinkTooLong extends Error {}

// Deflated data is fed in pieces this small, and what each gives is read before the next goes
// in: deflate expands a piece at most about a thousandfold, so no more than that is ever held
// past the budget.
const INFLATE_PIECE = 1024;
// JSON writes a character of a string in at most six bytes (a \u escape).
const JSON_BYTES_PER_CHARACTER = 6;
// Room for the JSON around the source: its key and the options.
const JSON_OVERHEAD = 4096;

// Inflates `bytes`, throwing `tooLong` as soon as more than `budget` bytes come out.
async function inflateUpTo(bytes, budget, tooLong) {
  const inflate = new DecompressionStream("deflate-raw");
  const writer = inflate.writable.getWriter();
  const reader = inflate.readable.getReader();
  const feeding = (async () => {
    for (let at = 0; at < bytes.length; at += INFLATE_PIECE) {
      await writer.write(bytes.subarray(at, at + INFLATE_PIECE));
    }
    await writer.close();
  })();
  // A stream cut off by the reader fails the writes left: that failure is the reader's to report.
  feeding.catch(() => {});
  const parts = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) {
      break;
    }
    total += value.length;
    if (total > budget) {
      await reader.cancel();
      throw tooLong;
    }
    parts.push(value);
  }
  await feeding;
  return new Blob(parts).arrayBuffer();
}

// Returns the state in `hash`, null when it holds none, or throws when it is damaged, or a
// LinkTooLong as soon as its source is seen to be longer than `limit` characters: the link is
// inflated only that far, however much it would give.
export async function decodeFragment(hash, limit = Infinity) {
  const match = new RegExp(`^#${KEY}=([A-Za-z0-9_-]*)$`).exec(hash);
  if (match === null) {
    return null;
  }
  const tooLong = new LinkTooLong(
    `the link's program is longer than the ${limit.toLocaleString("en")} characters ` +
      "this page takes from a link",
  );
  const budget = limit * JSON_BYTES_PER_CHARACTER + JSON_OVERHEAD;
  const json = await inflateUpTo(fromBase64Url(match[1]), budget, tooLong);
  const state = JSON.parse(new TextDecoder().decode(json));
  if (typeof state?.source !== "string") {
    throw new Error("the link holds no program");
  }
  if (state.source.length > limit) {
    throw tooLong;
  }
  return state;
}
