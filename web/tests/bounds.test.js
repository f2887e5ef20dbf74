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
