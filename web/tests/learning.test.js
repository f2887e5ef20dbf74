// The playground as a place to learn in: live results that say whether they are current, hex as
// people paste it, linked views, the graph, the reference, the checker, keeping and sharing,
// large and noisy inputs, and accessibility. Every result is compared with the native tools.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import {
  closeSync,
  mkdtempSync,
  openSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import {
  afterAssembly,
  afterListing,
  byTestId,
  hex,
  longestStall,
  openRecordedPage,
  repository,
  runNative,
  screenshots,
  setSourceQuickly,
  settled,
  sharedBrowser,
  site as sitePath,
  sourceText,
  unhex,
} from "./harness.js";

const loopSource = readFileSync(path.join(repository, "examples/loop.jas"), "utf8");
const demoBytes = readFileSync(path.join(repository, "examples/demo.bin"));
const axeSource = path.join(repository, "web/node_modules/axe-core/axe.min.js");

const shared = sharedBrowser();

// A fresh page for one test, once it has settled.
async function withPage(t, options = {}, url = undefined) {
  const opened = await shared.withPage(t, options, url);
  await settled(opened.page);
  return opened;
}

const nativeBytes = (source) =>
  runNative("ijasm", ["prog.jas", "out.bin"], { "prog.jas": source }, ["out.bin"]).files["out.bin"];
const nativeListing = (bytes, flags = []) =>
  runNative("ijdis", [...flags, "prog.bin"], { "prog.bin": bytes }).stdout.toString();

async function setSource(page, text) {
  await byTestId(page, "editor").fill(text);
  await settled(page);
}

async function typeHex(page, text) {
  await byTestId(page, "hex-input").fill(text);
  await settled(page);
}

const listingText = (page) => byTestId(page, "listing").textContent();
const panelState = (page, id) => page.locator(`#${id}`).getAttribute("data-state");
const texts = (locator) => locator.allTextContents();

// Whether the native ijdis has an option: a usage error (status 2) says it has not.
const nativeHas = (option) =>
  runNative("ijdis", [option, "p.bin"], { "p.bin": demoBytes }).status !== 2;

test("the example is assembled and listed on load, and every edit follows", async (t) => {
  const { page, problems } = await withPage(t);
  await t.test("on load: the example's bytes and listing, current", async () => {
    const bytes = nativeBytes(loopSource);
    assert.deepEqual(unhex(await byTestId(page, "bytes").textContent()), bytes);
    assert.equal(await listingText(page), nativeListing(bytes));
    assert.equal(await panelState(page, "listing-panel"), "current");
    assert.equal(await panelState(page, "bytes-panel"), "current");
    assert.match(await byTestId(page, "listing-state").textContent(), /^Current/);
  });
  await t.test("an edit typed in the editor is assembled and listed", async () => {
    await byTestId(page, "editor").click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("POP\n");
    await settled(page);
    const source = await sourceText(page);
    assert.ok(source.endsWith("POP\n"), source);
    assert.equal(await listingText(page), nativeListing(nativeBytes(source)));
  });
  await t.test("the listing follows what was changed last: hex, then the source", async () => {
    await typeHex(page, "10 05 60");
    assert.match(await byTestId(page, "listing-state").textContent(), /lists 3 bytes typed/);
    await setSource(page, "BIPUSH 7\nPOP\n");
    assert.match(await byTestId(page, "listing-state").textContent(), /lists the assembled source/);
    assert.equal(await listingText(page), nativeListing(nativeBytes("BIPUSH 7\nPOP\n")));
    assert.equal(await byTestId(page, "hex-input").inputValue(), "10 07 57");
  });
  await t.test("a source that does not assemble leaves no result looking current", async () => {
    await setSource(page, "BIPUSH 1\nGOTO nowhere\n");
    assert.equal(await panelState(page, "listing-panel"), "stale");
    assert.equal(await panelState(page, "bytes-panel"), "stale");
    assert.match(await byTestId(page, "listing-state").textContent(),
      /Out of date.*does not assemble/);
    assert.equal(await byTestId(page, "bytes").textContent(), "");
    // The earlier exit status is marked as earlier where it is shown.
    const shown = await byTestId(page, "listing-status").evaluate(
      (status) => getComputedStyle(status, "::before").content,
    );
    assert.match(shown, /Earlier input/);
  });
  await t.test("ijasm's messages underline their lines and mark the gutter", async () => {
    await setSource(page, "BIPUSH 1\nBIPUSH 200\nGOTO nowhere\n");
    const underlined = (kind) =>
      page.locator(`.cm-lintRange-${kind}`).evaluateAll((ranges) =>
        ranges.map((range) => range.closest(".cm-line").textContent));
    assert.deepEqual(await underlined("warning"), ["BIPUSH 200"]);
    assert.deepEqual(await underlined("error"), ["GOTO nowhere"]);
    assert.equal(await page.locator(".cm-lint-marker-warning").count(), 1);
    assert.equal(await page.locator(".cm-lint-marker-error").count(), 1);
    const listed = await texts(byTestId(page, "messages").locator("li"));
    assert.deepEqual(listed.map((message) => message.split(":")[1]), ["2", "3"]);
  });
  await t.test("Tab indents inside the editor", async () => {
    await setSource(page, "NOP");
    await byTestId(page, "editor").click();
    await page.keyboard.press("Home");
    await page.keyboard.press("Tab");
    await settled(page);
    assert.match(await sourceText(page), /^\s+NOP$/);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.testid), "editor");
  });
  assert.deepEqual(problems, []);
});

test("hex is taken as people paste it, and what is not hex never leaves a listing current",
  async (t) => {
    const { page } = await withPage(t);
    const system = (tool, args) => spawnSync(tool, args, { input: demoBytes, encoding: "utf8" });
    const xxd = system("xxd", []);
    const od = system("od", ["-An", "-tx1", "-v"]);
    const layouts = [
      ["xxd's lines", xxd.stdout],
      ["od -An -tx1", od.stdout],
      ["0x with commas", Array.from(demoBytes, (b) => `0x${b.toString(16)}`).join(", ")],
    ];
    for (const [layout, text] of layouts) {
      await t.test(layout, async () => {
        assert.equal(xxd.status + od.status, 0, "xxd and od are needed for these cases");
        assert.notEqual(text, "");
        await typeHex(page, text);
        assert.equal(await byTestId(page, "hex-error").isHidden(), true);
        assert.equal(await listingText(page), nativeListing(demoBytes));
        assert.equal(await panelState(page, "listing-panel"), "current");
      });
    }
    await t.test("a bad line after good hex: its place given, the old listing out of date",
      async () => {
        await typeHex(page, "10 05 10 07 60");
        await typeHex(page, "10 05 10 07 60\n00000000: 1005 zz");
        assert.equal(
          await byTestId(page, "hex-error").textContent(),
          "Line 2, column 16: 'z' is not a hex digit",
        );
        assert.equal(await panelState(page, "listing-panel"), "stale");
        assert.match(await byTestId(page, "listing-state").textContent(), /Out of date/);
        assert.doesNotMatch(await byTestId(page, "input-note").textContent(), /typed/);
        assert.equal(await byTestId(page, "check-warnings").getAttribute("data-state"), "stale");
      });
  });

// The loop example: its GOTO goes back to the line labelled loop, its IFEQ forward to done.
test("source, bytes and listing point at each other, and arrows show the jumps", async (t) => {
  const { page } = await withPage(t);
  await afterListing(page, () => byTestId(page, "opt-labels").check());
  await settled(page);
  const lines = loopSource.split("\n");
  const editorLine = (index) => page.locator(".cm-line").nth(index);
  const listingLine = (text) => byTestId(page, "listing").locator(".line", { hasText: text });
  const listingLines = (state) => texts(byTestId(page, "listing").locator(`.line.${state}`));
  const bytesOf = async (state) =>
    (await texts(byTestId(page, "bytes").locator(`.byte.${state}`))).join(" ");

  await t.test("hovering a source line marks its bytes and its listing line", async () => {
    await editorLine(1).hover(); // BIPUSH 10
    assert.equal(await bytesOf("hovered"), "10 0a");
    assert.deepEqual((await listingLines("hovered")).map((l) => l.trim()), ["BIPUSH           10"]);
  });
  await t.test("hovering a listing line marks its source line and bytes", async () => {
    await listingLine("IINC").hover();
    assert.deepEqual(await texts(page.locator(".cm-linked-hovered")), [lines[11]]);
    assert.equal(await bytesOf("hovered"), "84 01 ff");
  });
  await t.test("hovering a byte marks its source line", async () => {
    await byTestId(page, "bytes").locator(".byte").nth(2).hover(); // ISTORE's opcode
    assert.deepEqual(await texts(page.locator(".cm-linked-hovered")), [lines[2]]);
  });
  await t.test("selecting a branch in the listing selects its source and emphasises its arrow",
    async () => {
      assert.equal(await byTestId(page, "jumps").locator("path.jump").count(), 2);
      assert.equal(await byTestId(page, "jumps").locator("path.jump.selected").count(), 0);
      await listingLine("GOTO").click({ position: { x: 10, y: 10 } });
      assert.deepEqual(await texts(page.locator(".cm-linked-selected")), [lines[12]]);
      assert.equal(await byTestId(page, "jumps").locator("path.jump.selected").count(), 1);
      assert.equal(await bytesOf("selected"), "a7 ff f1");
    });
  await t.test("clicking a branch's label goes to the target's line", async () => {
    await listingLine("GOTO").locator(".target").click();
    const selected = await listingLines("selected");
    assert.equal(selected.length, 1);
    assert.match(selected[0], /^ILOAD +1/);
    assert.deepEqual(await texts(page.locator(".cm-linked-selected")), [lines[5]]);
  });
  await t.test("the cursor in the editor selects the bytes and listing line", async () => {
    await editorLine(13).click(); // done: ILOAD 2
    assert.equal(await bytesOf("selected"), "15 02");
    assert.deepEqual((await listingLines("selected")).map((l) => l.trim()), ["ILOAD            2"]);
  });
  await t.test("from the keyboard: the arrows move the selection, Enter follows a branch",
    async () => {
      await listingLine("GOTO").click({ position: { x: 10, y: 10 } });
      await page.keyboard.press("Enter");
      assert.match((await listingLines("selected"))[0], /^ILOAD +1/);
      await page.keyboard.press("ArrowDown");
      assert.match((await listingLines("selected"))[0], /^IFEQ +L\d+/);
      assert.deepEqual(await texts(page.locator(".cm-linked-selected")), [lines[6]]);
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("ArrowUp");
      assert.match((await listingLines("selected"))[0], /^ISTORE +2/);
    });
  await t.test("a label line in the listing leads to its line", async () => {
    const labels = await texts(byTestId(page, "listing").locator(".line .target"));
    assert.ok(labels.some((label) => /^L\d+:$/.test(label)), labels.join());
  });
});

test("the control-flow graph is drawn from ijdis --cfg and linked to the listing", async (t) => {
  const { page } = await withPage(t);
  await byTestId(page, "tab-cfg").click();
  await settled(page);
  const view = byTestId(page, "cfg-view");
  if (!nativeHas("--cfg")) {
    t.diagnostic("this ijdis has no --cfg: the view must say so");
    assert.match(await view.textContent(), /No graph: ijdis --cfg gave exit status 2.*--cfg/);
    return;
  }
  const bytes = nativeBytes(loopSource);
  const dot = runNative("ijdis", ["--cfg", "prog.bin"], { "prog.bin": bytes }).stdout.toString();
  const nodes = new Set(dot.match(/\b(?:block|target)_\d+\b/g));
  assert.ok(nodes.size >= 3, dot);
  assert.equal(await view.locator("svg g.node").count(), nodes.size);
  const lines = view.locator(".graph-line");
  assert.ok((await lines.count()) >= 10);
  await view.locator('.graph-line[data-offset="0"]').click();
  const selected = await texts(byTestId(page, "listing").locator(".line.selected"));
  assert.match(selected[0] ?? "", /^BIPUSH +10/);
  await page.getByRole("button", { name: "Zoom in" }).click();
  assert.ok(parseFloat(await view.locator("svg").evaluate((svg) => svg.style.width)) > 0);
});

test("the checker's warnings from ijdis --check are shown beside the listing", async (t) => {
  const { page } = await withPage(t);
  const warnings = byTestId(page, "check-warnings");
  if (!nativeHas("--check")) {
    t.diagnostic("this ijdis has no --check: the view must say so");
    assert.match(await warnings.textContent(), /no checker.*exit status 2/);
    return;
  }
  // Unknown bytes and a jump out of the program are what a checker is for.
  const bytes = Buffer.from([0x10, 0x05, 0xff, 0xa7, 0x7f, 0x00, 0x57]);
  await typeHex(page, hex(bytes));
  const native = runNative("ijdis", ["--check", "prog.bin"], { "prog.bin": bytes });
  const expected = native.stderr.toString().split("\n").filter((line) => line !== "");
  assert.deepEqual(await texts(warnings.locator("li")), expected);
  assert.equal(await page.locator("#check-notes .check-note").count(),
    new Set(expected.map((line) => line.split(":")[1])).size);
});

test("a mnemonic's reference row shows on hover, in the editor and in the listing", async (t) => {
  const { page } = await withPage(t);
  const table = runNative("ijdis", ["--instructions"]).stdout.toString().split("\n");
  const row = (mnemonic) => table.find((line) => line.split(/\s+/)[2] === mnemonic);
  await page.locator(".cm-line").nth(11).getByText("IINC").hover();
  const card = page.locator(".cm-tooltip .reference-card");
  await card.waitFor();
  assert.equal(await card.textContent(), `${table[0]}\n${row("IINC")}`);
  await byTestId(page, "listing").locator(".mnemonic", { hasText: "IRETURN" }).hover();
  const floating = page.locator(".floating-card");
  await floating.waitFor();
  assert.equal(await floating.textContent(), `${table[0]}\n${row("IRETURN")}`);
});

// Each token the highlighter styled, line by line, as [text, classes], and whether its colour is
// the one its first class names (`syntax-label` is coloured by `--syntax-label`).
const highlightedTokens = (page) =>
  byTestId(page, "source").evaluate((host) => {
    const probe = document.createElement("span");
    host.append(probe);
    const tokens = [...host.querySelectorAll(".cm-line")].map((line) =>
      [...line.querySelectorAll('[class*="syntax-"]')].map((span) => {
        probe.style.color = `var(--${span.className.split(" ")[0]})`;
        const colour = getComputedStyle(probe).color;
        return [span.textContent, span.className, getComputedStyle(span).color === colour];
      }));
    probe.remove();
    return tokens;
  });

test("the editor highlights directives and the names a program declares", async (t) => {
  const directive = "syntax-directive";
  const mnemonic = "syntax-mnemonic";
  const number = "syntax-number";
  const name = "syntax-name";
  const label = "syntax-label";
  const comment = "syntax-comment";
  const definition = "syntax-definition";
  const method = "syntax-definition syntax-method";
  const cases = [
    [
      "a plain source, every kind of token as before",
      [
        ["// Every kind of token.", [comment]],
        [".equ LIMIT, 10", [directive, name, number]],
        [".equ QUOTE, '\\''", [directive, name, number]],
        ["start:  BIPUSH LIMIT        ; a named number", [label, mnemonic, name, comment]],
        ["        LDC_W 0x1F          # a hex constant", [mnemonic, number, comment]],
        ["        BIPUSH 'a'", [mnemonic, number]],
        ["        WIDE ILOAD 300", [mnemonic, mnemonic, number]],
        ["        IINC 1 -1", [mnemonic, number, number]],
        ["        IFEQ start", [mnemonic, name]],
        ["   4:   IRETURN", [comment, mnemonic]],
        ["Unknown opcode: 0xff", [directive, number]],
        ["const method local end(a)", [name, name, name, name, name]],
      ],
    ],
    [
      "a program: directives, and each declared name as a definition",
      [
        [".equ STEP, 1", [directive, name, number]],
        [".const LIMIT 10", [directive, definition, number]],
        [".const INCREMENT STEP", [directive, definition, name]],
        [".method main()", [directive, method]],
        [".local total", [directive, definition]],
        ["        LDC_W LIMIT", [mnemonic, name]],
        ["        ISTORE total", [mnemonic, name]],
        ["        BIPUSH 0", [mnemonic, number]],
        ["        ILOAD total", [mnemonic, name]],
        ["        INVOKEVIRTUAL max", [mnemonic, name]],
        ["        IRETURN", [mnemonic]],
        [".end", [directive]],
        ["", []],
        [".method max(a, b) // the larger", [directive, method, definition, definition, comment]],
        [".local larger, smaller", [directive, definition, definition]],
        ["        ILOAD a", [mnemonic, name]],
        ["        ILOAD b", [mnemonic, name]],
        ["        ISUB", [mnemonic]],
        ["        IFLT second", [mnemonic, name]],
        ["        ILOAD a", [mnemonic, name]],
        ["        IRETURN", [mnemonic]],
        ["second: ILOAD b", [label, mnemonic, name]],
        ["        IRETURN", [mnemonic]],
        [".end", [directive]],
      ],
    ],
  ];
  const { page } = await withPage(t);
  for (const [source, lines] of cases) {
    await t.test(source, async () => {
      await setSource(page, lines.map(([text]) => text).join("\n"));
      const tokens = await highlightedTokens(page);
      assert.deepEqual(
        tokens.map((line) => line.map(([, classes]) => classes)),
        lines.map(([, classes]) => classes),
      );
      const miscoloured = tokens.flat().filter(([, , coloured]) => !coloured);
      assert.deepEqual(miscoloured, [], "each token has the colour of its class");
    });
  }
});

test("the program and options are kept across a reload and travel in a link", async (t) => {
  const { page, context } = await withPage(t);
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  const program = "// shared\nstart: BIPUSH 3\n        IFEQ start\n        IRETURN\n";
  await setSource(page, program);
  await afterListing(page, () => byTestId(page, "opt-labels").check());
  await settled(page);
  // The text is kept a moment after the last change.
  await page.waitForFunction((text) => {
    const kept = JSON.parse(localStorage.getItem("ijvm-playground"));
    return kept?.source === text && kept.options.labels === true;
  }, program);

  await t.test("a reload keeps the text and the options", async () => {
    await page.reload();
    await page.waitForSelector("html[data-ready]");
    await settled(page);
    assert.equal(await sourceText(page), program);
    assert.equal(await byTestId(page, "opt-labels").isChecked(), true);
    assert.equal(await listingText(page), nativeListing(nativeBytes(program), ["-l"]));
  });
  await t.test("Copy link puts the program in the address and the clipboard", async () => {
    await byTestId(page, "copy-link").click();
    await byTestId(page, "share-status").filter({ hasText: "Link copied" }).waitFor();
    const address = page.url();
    assert.match(address, /#program=[A-Za-z0-9_-]+$/);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), address);

    const fresh = await withPage(t, {}, address);
    assert.equal(await sourceText(fresh.page), program);
    assert.equal(await byTestId(fresh.page, "opt-labels").isChecked(), true);
    assert.equal(await listingText(fresh.page), nativeListing(nativeBytes(program), ["-l"]));
  });
  await t.test("a damaged link says so and opens the page all the same", async () => {
    const broken = await withPage(t, {}, `${shared.server.url}#program=AAAA`);
    assert.match(await byTestId(broken.page, "page-status").textContent(), /could not be read/);
  });
});

test("a listing goes back into the editor as source that assembles to the same bytes",
  async (t) => {
    const { page } = await withPage(t);
    await typeHex(page, hex(demoBytes));
    await afterAssembly(page, () => byTestId(page, "listing-to-source").click());
    await settled(page);
    assert.equal(await sourceText(page), nativeListing(demoBytes, ["-l"]));
    assert.deepEqual(unhex(await byTestId(page, "bytes").textContent()), demoBytes);
    assert.equal(await byTestId(page, "assemble-status").textContent(),
      `exit status 0: ${demoBytes.length} bytes`);
  });

test("big and noisy programs are shown, counted or cut with a message, never lost", async (t) => {
  const { page, problems } = await withPage(t);
  const scratch = mkdtempSync(path.join(tmpdir(), "ijvm-web-"));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));

  await t.test("200,000 warnings: the first thousands listed, all counted", async () => {
    await setSource(page, "BIPUSH x\n");
    const source = "BIPUSH 200\n".repeat(200_000);
    await setSourceQuickly(page, "BIPUSH 200\n", 200_000);
    await settled(page);
    const native = runNative("ijasm", ["prog.jas", "out.bin"], { "prog.jas": source });
    const lines = native.stderr.toString().split("\n").filter((line) => line !== "");
    // One a line, and whatever the checker adds about the program as a whole.
    assert.ok(lines.length >= 200_000, `${lines.length} messages`);
    const shown = await texts(byTestId(page, "messages").locator("li"));
    assert.deepEqual(shown, lines.slice(0, shown.length));
    assert.ok(shown.length >= 1000, `${shown.length} listed`);
    assert.ok((await byTestId(page, "messages-more").textContent())
      .includes(`${lines.length.toLocaleString("en")} messages in all`));
    assert.equal(await byTestId(page, "assemble-status").textContent(),
      "exit status 0: 400,000 bytes");
  });

  const sixMegabytes = 6 * 1024 * 1024;
  await t.test("the bytes of a 6 MiB program show without freezing the page", async () => {
    await setSourceQuickly(page, "WIDE ILOAD 300\n", sixMegabytes / 4);
    const stall = await longestStall(page, () => settled(page));
    t.diagnostic(`6 MiB program, once in the editor, assembled, shown and listed: ` +
      `longest stall ${Math.round(stall)} ms`);
    const shown = await byTestId(page, "bytes").evaluate((bytes) => bytes.textContent.length);
    assert.equal(shown, sixMegabytes * 3 - 1);
    assert.equal(await byTestId(page, "assemble-status").textContent(),
      `exit status 0: ${sixMegabytes.toLocaleString("en")} bytes`);
    assert.ok(stall < 10_000, `${stall} ms`);
  });

  await t.test("List these bytes keeps to the hex box's limit, and a long run can be stopped",
    async () => {
      await byTestId(page, "send").click();
      assert.equal(await byTestId(page, "hex-input").inputValue(), "");
      assert.match(await byTestId(page, "input-note").textContent(), /too long to show as hex/);
      await byTestId(page, "cancel-listing").click();
      assert.equal(await panelState(page, "listing-panel"), "stale");
      assert.match(await byTestId(page, "listing-state").textContent(), /stopped/);
      // A new input is listed at once, not after the stopped run.
      await typeHex(page, "10 05 60");
      assert.equal(await listingText(page), nativeListing(Buffer.from([0x10, 0x05, 0x60])));
    });

  await t.test("a 50 MiB file is listed up to the page's limit and the rest counted", async () => {
    const file = path.join(scratch, "big.bin");
    const big = Buffer.alloc(50 * 1024 * 1024);
    for (let at = 0; at < big.length; at++) {
      big[at] = (at * 2654435761) >>> 24;
    }
    writeFileSync(file, big);
    await byTestId(page, "file-input").setInputFiles(file);
    await page.waitForFunction(
      () => document.querySelector('[data-testid="listing-note"]').hidden === false,
      null,
      { timeout: 600_000 },
    );
    await settled(page);
    assert.equal(await byTestId(page, "listing-status").textContent(), "exit status 0");
    const note = await byTestId(page, "listing-note").textContent();
    const [total, shown] = [...note.matchAll(/([\d,]+)/g)]
      .map((m) => Number(m[1].replace(/,/g, "")));
    t.diagnostic(note);
    assert.ok(total > shown && shown > 1_000_000, note);
    const head = nativeListing(big.subarray(0, 4096)).split("\n").slice(0, 200).join("\n");
    const listed = await byTestId(page, "listing").evaluate((listing) =>
      listing.firstElementChild.textContent);
    assert.ok(listed.startsWith(head), listed.slice(0, 200));
  });
  assert.deepEqual(problems, []);
});

test("no request leaves the page's origin, whatever the user does", async (t) => {
  const { context, page, requests } = await openRecordedPage(shared.browser, shared.server.url);
  t.after(() => context.close());
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  await typeHex(page, "00000000: 1005 a7ff fe  ....");
  await byTestId(page, "tab-cfg").click();
  await settled(page);
  await byTestId(page, "copy-link").click();
  await byTestId(page, "listing-to-source").click();
  await settled(page);
  await page.reload();
  await page.waitForSelector("html[data-ready]");
  const origin = new URL(shared.server.url).origin;
  // A blob: URL names memory of the page itself; its origin is the page's.
  const outside = requests.filter((url) => new URL(url.replace(/^blob:/, "")).origin !== origin);
  assert.deepEqual(outside, []);
});

async function axeViolations(page) {
  await page.addScriptTag({ path: axeSource });
  return page.evaluate(async () => {
    const { violations } = await window.axe.run(document);
    return violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
}

test("axe finds no accessibility violation in any state, light or dark, wide or narrow",
  async (t) => {
    const states = [
      ["as loaded", async () => {}],
      ["with a hex error and a source error", async (page) => {
        await typeHex(page, "10 zz");
        await setSource(page, "BIPUSH x\nPOP\n");
      }],
      ["with labels, addresses and a selection", async (page) => {
        await byTestId(page, "opt-labels").check();
        await byTestId(page, "opt-addresses").check();
        await settled(page);
        await byTestId(page, "listing").locator(".line").nth(3).click();
      }],
      ["showing the graph", async (page) => {
        await byTestId(page, "tab-cfg").click();
        await settled(page);
      }],
    ];
    for (const [width, height] of [[1280, 800], [360, 740]]) {
      for (const colorScheme of ["light", "dark"]) {
        for (const [name, reach] of states) {
          await t.test(`${width}x${height} ${colorScheme}, ${name}`, async (t) => {
            const { page } = await withPage(t, { viewport: { width, height }, colorScheme });
            await reach(page);
            assert.deepEqual(await axeViolations(page), []);
          });
        }
      }
    }
  });

// Figures for the report: the page's size and load time, and a 4 MiB file's first lines against
// the native ijdis on the same file. Logged, with bounds only a broken page would cross.
test("measured: page size, load time, and a 4 MiB file's first lines", async (t) => {
  const context = await shared.browser.newContext({ viewport: { width: 1280, height: 800 } });
  t.after(() => context.close());
  const page = await context.newPage();
  page.setDefaultTimeout(120_000);
  const sizes = new Map();
  page.on("response", async (response) => {
    if (response.url().startsWith(shared.server.url)) {
      sizes.set(new URL(response.url()).pathname, (await response.body()).length);
    }
  });
  const started = Date.now();
  await page.goto(shared.server.url);
  await page.waitForSelector("html[data-ready]");
  const loaded = Date.now() - started;
  const total = [...sizes.values()].reduce((sum, size) => sum + size, 0);
  t.diagnostic(`load: ${loaded} ms to the example listed; loaded: ${[...sizes]
    .map(([name, size]) => `${name} ${size}`).join(", ")}; ${total} bytes in all`);
  await byTestId(page, "tab-cfg").click();
  await settled(page);
  await byTestId(page, "tab-cfg").press("ArrowLeft");
  const site = readdirSync(sitePath).filter((name) => /\.(html|js|css|wasm)$/.test(name));
  const whole = site.reduce((sum, name) => sum + statSync(path.join(sitePath, name)).size, 0);
  t.diagnostic(`the whole page: ${site.join(", ")}: ${whole} bytes`);
  assert.ok(site.includes("graph-worker.js") && total < whole);

  const file = path.join(mkdtempSync(path.join(tmpdir(), "ijvm-web-")), "four.bin");
  t.after(() => rmSync(path.dirname(file), { recursive: true, force: true }));
  const four = Buffer.alloc(4 * 1024 * 1024);
  for (let at = 0; at < four.length; at++) {
    four[at] = (at * 2246822519) >>> 24;
  }
  writeFileSync(file, four);
  // The native ijdis writing to a file, as it would to a terminal or a pipe that keeps up.
  const nativeListingFile = path.join(path.dirname(file), "four.lst");
  const output = openSync(nativeListingFile, "w");
  const nativeStart = Date.now();
  const native = spawnSync(path.join(repository, "build/release/ijdis"), [file],
    { stdio: ["ignore", output, "pipe"] });
  const nativeTime = Date.now() - nativeStart;
  closeSync(output);
  assert.equal(native.status, 0);
  const nativeLength = statSync(nativeListingFile).size;
  await page.evaluate(() => {
    const listing = document.querySelector('[data-testid="listing"]');
    window.firstLines = new Promise((resolve) => {
      new MutationObserver((_, observer) => {
        if (listing.querySelector(".block:not([hidden]) .line") !== null) {
          observer.disconnect();
          resolve(performance.now());
        }
      }).observe(listing, { childList: true, subtree: true, attributes: true });
    });
  });
  const dropped = await page.evaluate(() => performance.now());
  await afterListing(page, () => byTestId(page, "file-input").setInputFiles(file));
  const first = (await page.evaluate(() => window.firstLines)) - dropped;
  const listed = (await page.evaluate(() => performance.now())) - dropped;
  t.diagnostic(`4 MiB: first lines after ${Math.round(first)} ms, whole listing after ` +
    `${Math.round(listed)} ms; native ijdis ${nativeTime} ms for ${nativeLength} bytes`);
  const shown = await byTestId(page, "listing").evaluate((listing) => listing.textContent.length);
  assert.equal(shown, nativeLength);
  assert.ok(first < listed);

  // Scrolling: frame times while the listing moves a wheel's step, then a page, each frame.
  for (const step of [120, 800]) {
    const frames = await page.locator("#listing-scroller").evaluate(async (scroller, by) => {
      const times = [];
      let last = performance.now();
      for (let frame = 0; frame < 60; frame++) {
        scroller.scrollTop += by;
        await new Promise(requestAnimationFrame);
        const now = performance.now();
        times.push(now - last);
        last = now;
      }
      times.sort((a, b) => a - b);
      return { median: times[30], worst: times[59], moved: scroller.scrollTop };
    }, step);
    t.diagnostic(`scrolling the 4 MiB listing ${step} px a frame: median frame ` +
      `${Math.round(frames.median)} ms, worst ${Math.round(frames.worst)} ms`);
    assert.ok(frames.moved > 0);
  }
});

test("screenshots of the linked loop and its graph", async (t) => {
  for (const colorScheme of ["light", "dark"]) {
    await t.test(colorScheme, async (t) => {
      const { page } = await withPage(t, { colorScheme });
      await byTestId(page, "opt-labels").check();
      await settled(page);
      await byTestId(page, "listing").locator(".line", { hasText: "GOTO" }).click();
      // The pointer on the line's text: hover() would first scroll the long line's middle
      // into view.
      const box = await page.locator(".cm-line").nth(6).boundingBox();
      await page.mouse.move(box.x + 40, box.y + box.height / 2);
      const suffix = colorScheme === "dark" ? "-dark" : "";
      const linked = path.join(screenshots, `playground-linked-1280x800${suffix}.png`);
      await page.screenshot({ path: linked });
      await byTestId(page, "tab-cfg").click();
      await settled(page);
      const graph = path.join(screenshots, `playground-graph-1280x800${suffix}.png`);
      await page.screenshot({ path: graph });
      const names = [linked, graph].map((file) => path.relative(repository, file));
      t.diagnostic(`screenshots: ${names.join(", ")}`);
    });
  }
});
