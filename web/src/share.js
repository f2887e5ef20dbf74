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

// Returns the state in `hash`, null when it holds none, or throws when it is damaged.
export async function decodeFragment(hash) {
  const match = new RegExp(`^#${KEY}=([A-Za-z0-9_-]*)$`).exec(hash);
  if (match === null) {
    return null;
  }
  const json = await through(fromBase64Url(match[1]), new DecompressionStream("deflate-raw"));
  const state = JSON.parse(new TextDecoder().decode(json));
  if (typeof state?.source !== "string") {
    throw new Error("the link holds no program");
  }
  return state;
}
