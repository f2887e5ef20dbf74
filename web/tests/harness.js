// What the browser tests share: the built site served on loopback, the system Chromium driven by
// Playwright, and the native tools to compare the page with.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

export const repository = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const site = path.join(repository, "build/web/site");
export const screenshots = path.join(repository, "build/web");
const nativeTools = path.join(repository, "build/release");

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".wasm": "application/wasm",
  ".jas": "text/plain; charset=utf-8",
};

// Serves build/web/site on an unused loopback port, as any static server would.
export async function serveSite() {
  for (const needed of [path.join(site, "index.html"), path.join(nativeTools, "ijdis")]) {
    if (!existsSync(needed)) {
      throw new Error(`${needed} is missing: build the web and release presets first`);
    }
  }
  const server = http.createServer(async (request, response) => {
    const { pathname } = new URL(request.url, "http://localhost");
    const file = path.join(site, path.normalize(decodeURIComponent(pathname)));
    const target = pathname.endsWith("/") ? path.join(file, "index.html") : file;
    try {
      const body = await readFile(target);
      const type = contentTypes[path.extname(target)] ?? "application/octet-stream";
      response.writeHead(200, { "content-type": type });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

// The system Chromium, kept from reaching out to any service of its own. Playwright gives it a
// new, empty profile directory for every launch.
export function launchBrowser() {
  const args = [
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ];
  if (process.getuid?.() === 0) {
    args.push("--no-sandbox");
  }
  return chromium.launch({ executablePath: "/usr/bin/chromium", args });
}

// The site served and the browser launched once for a test file, both closed after it; its
// withPage() opens a fresh page for one test, closed when that test ends.
export function sharedBrowser() {
  const shared = { server: null, browser: null };
  before(async () => {
    shared.server = await serveSite();
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    shared.server?.close();
  });
  shared.withPage = async (t, options = {}, url = shared.server.url) => {
    const opened = await openPage(shared.browser, url, options);
    t.after(() => opened.context.close());
    return opened;
  };
  return shared;
}

// The longest the page's own thread could not run a timer while `action` ran, in ms: how long
// the page would have ignored a click.
export async function longestStall(page, action) {
  await page.evaluate(() => {
    window.stalls = { longest: 0, last: performance.now() };
    window.stalls.timer = setInterval(() => {
      const now = performance.now();
      window.stalls.longest = Math.max(window.stalls.longest, now - window.stalls.last);
      window.stalls.last = now;
    }, 10);
  });
  await action();
  return page.evaluate(() => {
    clearInterval(window.stalls.timer);
    return window.stalls.longest;
  });
}

// Opens the page and waits until both tools are compiled and the example is loaded.
export async function openPage(browser, url, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...options });
  const page = await context.newPage();
  page.setDefaultTimeout(120_000);
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  await page.goto(url);
  await page.waitForSelector("html[data-ready]");
  return { page, context, problems };
}

// A page in a context of its own that records the address of every request it makes.
export async function openRecordedPage(browser, url) {
  const context = await browser.newContext();
  const requests = [];
  context.on("request", (request) => requests.push(request.url()));
  const page = await context.newPage();
  page.setDefaultTimeout(120_000);
  await page.goto(url);
  await page.waitForSelector("html[data-ready]");
  return { context, page, requests };
}

// Runs a native tool in a scratch directory holding `files`; returns its exit status, both
// output streams as bytes and, by name, the contents of the `outputs` it left (null if none).
export function runNative(tool, args, files = {}, outputs = []) {
  const directory = mkdtempSync(path.join(tmpdir(), "ijvm-web-"));
  try {
    for (const [name, bytes] of Object.entries(files)) {
      writeFileSync(path.join(directory, name), bytes);
    }
    const run = spawnSync(path.join(nativeTools, tool), args, {
      cwd: directory,
      maxBuffer: 1 << 30,
    });
    if (run.error) {
      throw run.error;
    }
    const left = {};
    for (const name of outputs) {
      const file = path.join(directory, name);
      left[name] = existsSync(file) ? readFileSync(file) : null;
    }
    return { status: run.status, stdout: run.stdout, stderr: run.stderr, files: left };
  } finally {
    rmSync(directory, { recursive: true, force: true });
  }
}

// Performs `action`, then waits for the page to finish the ijdis (or ijasm) run it started.
async function afterRun(page, key, action) {
  const before = await page.evaluate((k) => document.documentElement.dataset[k] ?? "", key);
  await action();
  await page.waitForFunction(
    ([k, b]) => (document.documentElement.dataset[k] ?? "") !== b,
    [key, before],
  );
}
export const afterListing = (page, action) => afterRun(page, "listed", action);

// Waits until no view of the page is waiting for a run: every assembly, listing, link, check
// and graph that the last action started has finished. Each view says "pending" from the moment
// its input changes, so there is no moment between two runs of a chain when all look settled.
export async function settled(page) {
  await page.waitForFunction(() => document.querySelector('[data-state="pending"]') === null);
}
export const afterAssembly = (page, action) => afterRun(page, "assembled", action);

export const byTestId = (page, id) => page.locator(`[data-testid="${id}"]`);

// The source as the editor holds it, through the editor the page leaves on its host element.
export const sourceText = (page) =>
  byTestId(page, "source").evaluate((host) => host.editorView.state.doc.toString());

// Puts `count` copies of `line` in the editor in one change, made in the page: a text of
// megabytes passed from here would spend seconds in the test's own messages to the browser.
export const setSourceQuickly = (page, line, count) =>
  byTestId(page, "source").evaluate((host, [text, times]) => {
    const view = host.editorView;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text.repeat(times) } });
  }, [line, count]);

// Whether the editor has the focus, and where its selection starts.
export const editorCursor = (page) =>
  byTestId(page, "source").evaluate((host) => ({
    focused: host.editorView.hasFocus,
    start: host.editorView.state.selection.main.from,
  }));

export function hex(bytes, perLine = 16) {
  const pairs = Array.from(bytes, (b) => b.toString(16).padStart(2, "0"));
  const lines = [];
  for (let at = 0; at < pairs.length; at += perLine) {
    lines.push(pairs.slice(at, at + perLine).join(" "));
  }
  return lines.join("\n");
}

export function unhex(text) {
  return Buffer.from(text.replace(/\s+/g, ""), "hex");
}

export const sha256 = (data) => createHash("sha256").update(data).digest("hex");

// A "#program=" fragment whose JSON inflates to a source of `mebibytes` MiB of one letter: one
// deflated MiB repeated (each piece flushed to a byte boundary, so that pieces join), a link of
// about 1.4 KB a MiB.
export function inflatingFragment(mebibytes) {
  const flushed = { finishFlush: zlib.constants.Z_SYNC_FLUSH, level: 9 };
  const mebibyte = zlib.deflateRawSync(Buffer.alloc(1 << 20, "A"), flushed);
  const packed = Buffer.concat([
    zlib.deflateRawSync('{"source":"', flushed),
    ...Array(mebibytes).fill(mebibyte),
    zlib.deflateRawSync('"}'),
  ]);
  return `#program=${packed.toString("base64url")}`;
}
