// The playground against inputs made to freeze it or to mislead it: links that inflate without
// end or are too long to open, a listing line of millions of characters, results that come back
// after their input has changed, and a graph that takes Graphviz too long to lay out.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
  afterListing,
  byTestId,
  hex,
  inflatingFragment,
  longestStall,
  repository,
  runNative,
  setSourceQuickly,
  settled,
  sha256,
  sharedBrowser,
  sourceText,
} from "./harness.js";

const loopSource = readFileSync(path.join(repository, "examples/loop.jas"), "utf8");

const shared = sharedBrowser();

// A fresh page for one test, once it has settled.
async function withPage(t, options = {}, url = undefined) {
  const opened = await shared.withPage(t, options, url);
  await settled(opened.page);
  return opened;
}

async function setSource(page, text) {
  await byTestId(page, "editor").fill(text);
  await settled(page);
}

test("a link that inflates past the keep limit is refused, and the page opens", async (t) => {
  // About 550 KB of address for 400 MiB of program.
  const url = `${shared.server.url}${inflatingFragment(400)}`;
  const { page, problems } = await withPage(t, {}, url);
  assert.match(await byTestId(page, "page-status").textContent(),
    /^Ready, but the link's program is longer than the 2,097,152 characters /);
  assert.equal(await sourceText(page), loopSource);
  assert.equal(new URL(page.url()).hash, "");
  assert.deepEqual(problems, []);
});

// Comment lines of random CJK characters: under the keep limit, but they hardly compress.
const fillWithNoise = (page) =>
  byTestId(page, "source").evaluate((host) => {
    let seed = 7;
    const lines = [];
    for (let line = 0; line < 9000; line++) {
      let text = "; ";
      for (let i = 0; i < 100; i++) {
        seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
        text += String.fromCharCode(0x4e00 + (seed >>> 8) % 20000);
      }
      lines.push(text);
    }
    const view = host.editorView;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: lines.join("\n") } });
  });

test("Copy link refuses a link longer than a browser opens, and says why", async (t) => {
  const cases = [
    ["a link of more than 2 MiB", fillWithNoise,
      /would have ([\d,]+) characters, more than the ([\d,]+) a browser opens/],
    ["a program longer than the keep limit", (page) => setSourceQuickly(page, "; a\n", 600_000),
      /the program has ([\d,]+) characters, more than the ([\d,]+) a link may hold/],
  ];
  for (const [why, fill, reason] of cases) {
    await t.test(why, async (t) => {
      const { page, context } = await withPage(t);
      await context.grantPermissions(["clipboard-read", "clipboard-write"]);
      await page.evaluate(() => navigator.clipboard.writeText("before"));
      await fill(page);
      await settled(page);
      await byTestId(page, "copy-link").click();
      const status = byTestId(page, "share-status");
      await status.filter({ hasText: "No link made" }).waitFor();
      const [, length, limit] = reason.exec(await status.textContent())
        .map((number) => Number(number.replace(/,/g, "")));
      assert.equal(limit, 2 * 1024 * 1024);
      assert.ok(length > limit, await status.textContent());
      assert.equal(new URL(page.url()).hash, "");
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "before");
    });
  }
});

test("a listing line of a million prefixes is drawn at once, its text whole", async (t) => {
  const { page, problems } = await withPage(t);
  const bytes = Buffer.concat([Buffer.alloc(1_000_000, 0xc4), Buffer.from([0x15, 0x00, 0x01])]);
  const native = runNative("ijdis", ["wides.bin"], { "wides.bin": bytes });
  const stall = await longestStall(page, async () => {
    await afterListing(page, () => byTestId(page, "file-input").setInputFiles({
      name: "wides.bin", mimeType: "application/octet-stream", buffer: bytes,
    }));
    await settled(page);
  });
  t.diagnostic(`a line of ${native.stdout.length} characters: ` +
    `longest stall ${Math.round(stall)} ms`);
  const listed = await byTestId(page, "listing").evaluate(async (listing) => {
    const digest = await crypto.subtle.digest("SHA-256",
      new TextEncoder().encode(listing.textContent));
    return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
  });
  assert.equal(listed, sha256(native.stdout));
  const undrawn = byTestId(page, "undrawn");
  const more = Number((await undrawn.getAttribute("data-more")).replace(/[^\d]/g, ""));
  const drawn = native.stdout.length - 1 - more;
  assert.ok(drawn > 0 && drawn < 100_000, `${drawn} characters drawn`);
  assert.ok(await undrawn.isVisible());
  assert.ok(await byTestId(page, "listing").locator(".mnemonic").count() < 1000);
  // Bound for a slow, busy machine: before, this line held the page for over a minute.
  assert.ok(stall < 10_000, `${stall} ms`);
  assert.deepEqual(problems, []);
});

test("a line whose text reads like an offset leaves the links of the lines after it", async (t) => {
  const { page } = await withPage(t);
  await setSource(page, "BIPUSH 1\n9: ;\nPOP\n9: ; 10 05\nDUP\n");
  const bytesOf = async (state) =>
    (await byTestId(page, "bytes").locator(`.byte.${state}`).allTextContents()).join(" ");
  for (const [line, bytes] of [[0, "10 01"], [2, "57"], [4, "59"]]) {
    await page.locator(".cm-line").nth(line).hover();
    assert.equal(await bytesOf("hovered"), bytes, `source line ${line + 1}`);
  }
  await page.locator(".cm-line").nth(1).hover();
  assert.equal(await bytesOf("hovered"), "");
});

// Edits the source twice: the second edit is made the moment the page reports (through the
// dataset key `trigger`) a result for the first, so that the first's run is still to finish when
// the source has changed again. Returns, for each time `panel` was marked current, the source's
// line count then and the count of lines the panel showed.
async function editWhileRunning(page, { trigger, panel, shownLines }) {
  await page.evaluate(([key, selector, counted]) => {
    const view = document.querySelector('[data-testid="source"]').editorView;
    const append = (text) =>
      view.dispatch({ changes: { from: view.state.doc.length, insert: text } });
    const watched = document.querySelector(selector);
    window.currentSeen = [];
    new MutationObserver(() => {
      if (watched.dataset.state === "current") {
        const shown = counted === "listing"
          ? watched.querySelector('[data-testid="listing"]').textContent.split("\n").length - 1
          : watched.querySelectorAll(".graph-line").length;
        window.currentSeen.push({ sourceLines: view.state.doc.lines, shown });
      }
    }).observe(watched, { attributeFilter: ["data-state"] });
    new MutationObserver((_, observer) => {
      observer.disconnect();
      append("\nNOP");
    }).observe(document.documentElement, { attributeFilter: [`data-${key}`] });
    append("\nPOP");
  }, [trigger, panel, shownLines]);
  await page.waitForFunction(() => document.querySelector('[data-testid="source"]').editorView
    .state.doc.toString().endsWith("\nPOP\nNOP"));
  await settled(page);
  return page.evaluate(() => window.currentSeen);
}

test("a result for a source edited since is never marked current", async (t) => {
  const cases = [
    // The listing of the first edit's bytes, while the second edit is assembled.
    { why: "the listing", lines: 20_000, trigger: "assembled", panel: "#listing-panel",
      shownLines: "listing" },
    // The graph of the first edit's bytes, laid out while the second edit is assembled.
    { why: "the graph", lines: 50, trigger: "listed", panel: '[data-testid="cfg-view"]',
      shownLines: "graph" },
  ];
  for (const { why, lines, ...watch } of cases) {
    await t.test(why, async (t) => {
      const { page, problems } = await withPage(t);
      if (watch.shownLines === "graph") {
        await byTestId(page, "tab-cfg").click();
      }
      // One instruction a line, so that the lines shown count the source lines they are for.
      await setSourceQuickly(page, "BIPUSH 1\n", lines - 1);
      await byTestId(page, "source").evaluate((host) => host.editorView.dispatch({
        changes: { from: host.editorView.state.doc.length, insert: "BIPUSH 1" },
      }));
      await settled(page);
      const seen = await editWhileRunning(page, watch);
      assert.ok(seen.length > 0);
      for (const { sourceLines, shown } of seen) {
        assert.equal(shown, sourceLines, `current: ${shown} lines for ${sourceLines} source lines`);
      }
      assert.equal(seen.at(-1).sourceLines, lines + 2);
      assert.equal(await page.locator(watch.panel).getAttribute("data-state"), "current");
      assert.deepEqual(problems, []);
    });
  }
});

test("a drawn graph goes out of date when its input stops listing", async (t) => {
  const cases = [
    ["a hex error", (page) => byTestId(page, "hex-input").fill("10 05 zz")],
    ["a source that does not assemble", (page) => byTestId(page, "editor").fill("GOTO nowhere\n")],
  ];
  for (const [why, change] of cases) {
    await t.test(why, async (t) => {
      const { page } = await withPage(t);
      const graph = byTestId(page, "cfg-view");
      await byTestId(page, "tab-cfg").click();
      await settled(page);
      assert.equal(await graph.getAttribute("data-state"), "current");
      assert.ok(await graph.locator(".graph-line").count() > 0);
      await change(page);
      await settled(page);
      assert.equal(await page.locator("#listing-panel").getAttribute("data-state"), "stale");
      assert.equal(await graph.getAttribute("data-state"), "stale");
    });
  }
});

// IFEQs, each to the start of another one picked at random: few bytes, but a graph whose
// crossing edges keep Graphviz busy for minutes.
function tangledBranches(size, seed) {
  const count = Math.floor(size / 3);
  const bytes = Buffer.alloc(count * 3);
  let state = seed;
  for (let at = 0; at < count; at++) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    const offset = ((state >>> 8) % count - at) * 3;
    bytes[at * 3] = 0x99;
    bytes.writeInt16BE(offset, at * 3 + 1);
  }
  return bytes;
}

test("a graph that takes too long to lay out is given up with a message", async (t) => {
  const { page, problems } = await withPage(t);
  const graph = byTestId(page, "cfg-view");
  // A tenth of a second instead of the page's own limit, so that the test does not wait it out.
  await graph.evaluate((view) => (view.dataset.timeLimitMs = "100"));
  await byTestId(page, "hex-input").fill(hex(tangledBranches(2048, 5)));
  await settled(page);
  const stall = await longestStall(page, async () => {
    await byTestId(page, "tab-cfg").click();
    await graph.filter({ hasText: "gave up" }).waitFor();
  });
  t.diagnostic(`longest stall while Graphviz ran: ${Math.round(stall)} ms`);
  assert.match(await graph.textContent(), /^No graph: Graphviz gave up after 0\.1 s /);
  assert.notEqual(await graph.getAttribute("data-state"), "pending");
  // The next graph is laid out by a fresh worker.
  await graph.evaluate((view) => delete view.dataset.timeLimitMs);
  await byTestId(page, "hex-input").fill("10 05 99 00 03 60");
  await settled(page);
  assert.equal(await graph.getAttribute("data-state"), "current");
  assert.ok(await graph.locator(".graph-line").count() > 0);
  assert.deepEqual(problems, []);
});
