// The playground in a real browser: every result the page shows is compared with what the
// native tools print for the same input.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import {
  afterAssembly,
  afterListing,
  byTestId,
  editorCursor,
  hex,
  longestStall,
  openRecordedPage,
  repository,
  runNative,
  screenshots,
  sha256,
  sharedBrowser,
  sourceText,
  unhex,
} from "./harness.js";

const examples = path.join(repository, "examples");
const workedExample = readFileSync(path.join(examples, "demo.bin"));
const labelledExample = path.join(examples, "loop.jas");

const shared = sharedBrowser();
const withPage = (t, options) => shared.withPage(t, options);

async function shownListing(page) {
  return {
    stdout: await byTestId(page, "listing").textContent(),
    stderr: await byTestId(page, "listing-errors").textContent(),
    status: await byTestId(page, "listing-status").textContent(),
  };
}

function assertSameAsNative(shown, native) {
  assert.equal(shown.stdout, native.stdout.toString("utf8"));
  assert.equal(shown.stderr, native.stderr.toString("utf8"));
  assert.equal(shown.status, `exit status ${native.status}`);
}

const typeHex = (page, text) => afterListing(page, () => byTestId(page, "hex-input").fill(text));

// Ticks checkboxes so that the page runs ijdis with exactly `flags`, waiting for each rerun.
async function setOptions(page, flags) {
  for (const [flag, id] of [
    ["-a", "opt-addresses"],
    ["-l", "opt-labels"],
  ]) {
    const box = byTestId(page, id);
    const wanted = flags.includes(flag);
    if ((await box.isChecked()) !== wanted) {
      await afterListing(page, () => box.setChecked(wanted));
    }
  }
}

test("the worked example typed as hex lists byte for byte as the native ijdis", async (t) => {
  const { page, problems } = await withPage(t);
  const native = runNative("ijdis", ["prog.bin"], { "prog.bin": workedExample });
  assert.equal(native.status, 0);
  const layouts = [
    ["sixteen bytes a line", hex(workedExample)],
    ["one run of upper-case digits", hex(workedExample).replace(/\s/g, "").toUpperCase()],
    ["split anywhere by tabs and blank lines", hex(workedExample, 3).replace(/ /g, "\t\n\n")],
  ];
  for (const [layout, text] of layouts) {
    await t.test(layout, async () => {
      await typeHex(page, text);
      assertSameAsNative(await shownListing(page), native);
      assert.equal(await byTestId(page, "listing-errors").isHidden(), true);
    });
  }
  assert.deepEqual(problems, []);
});

test("hex that is not whole bytes is pointed out and keeps the last listing", async (t) => {
  const { page } = await withPage(t);
  await typeHex(page, "10 05");
  const before = await shownListing(page);
  const cases = [
    ["a character that is not a hex digit", "10 05 0g", "'g' is not a hex digit"],
    ["an odd number of digits", "10 05 6", "odd number of hex digits"],
  ];
  for (const [why, text, problem] of cases) {
    await t.test(why, async () => {
      await byTestId(page, "hex-input").fill(text);
      await byTestId(page, "hex-error").filter({ hasText: problem }).waitFor();
      assert.equal(await byTestId(page, "hex-error").isVisible(), true);
      assert.equal(await byTestId(page, "hex-input").getAttribute("aria-invalid"), "true");
      assert.deepEqual(await shownListing(page), before);
    });
  }
  await typeHex(page, "10 05 60");
  assert.equal(await byTestId(page, "hex-error").isHidden(), true);
  assert.equal(await byTestId(page, "hex-input").getAttribute("aria-invalid"), "false");
});

test("the options change the listing exactly as the native -a and -l", async (t) => {
  const { page } = await withPage(t);
  await typeHex(page, hex(workedExample));
  for (const flags of [["-a"], ["-a", "-l"], ["-l"], []]) {
    await t.test(["ijdis", ...flags, "prog.bin"].join(" "), async () => {
      await setOptions(page, flags);
      const native = runNative("ijdis", [...flags, "prog.bin"], { "prog.bin": workedExample });
      const shown = await shownListing(page);
      assertSameAsNative(shown, native);
      assert.equal(
        await byTestId(page, "listing-command").textContent(),
        ["ijdis", ...flags, "prog.bin"].join(" "),
      );
      // What the options promise, so that two tools rejecting them alike cannot pass.
      assert.equal(native.status, 0, native.stderr.toString());
      const lines = shown.stdout.split("\n").slice(0, -1);
      const labelLines = lines.filter((line) => /^L\d+:$/.test(line));
      assert.equal(labelLines.length > 0, flags.includes("-l"));
      const addressed = lines.filter((line) => /^ {0,4}\d+: /.test(line));
      assert.equal(addressed.length, flags.includes("-a") ? lines.length - labelLines.length : 0);
    });
  }
});

test("an input cut short shows the listed line, the error and exit status 1", async (t) => {
  const { page } = await withPage(t);
  const cases = [
    ["BIPUSH without its byte", "10"],
    ["GOTO with one offset byte of two", "a7 00"],
    ["WIDE ILOAD with one index byte of two", "c4 15 01"],
    ["LDC_W after a complete NOP, with no index", "00 13"],
  ];
  for (const [why, text] of cases) {
    await t.test(why, async () => {
      await typeHex(page, text);
      const native = runNative("ijdis", ["prog.bin"], { "prog.bin": unhex(text) });
      assert.equal(native.status, 1);
      const shown = await shownListing(page);
      assertSameAsNative(shown, native);
      assert.notEqual(shown.stdout, "");
      assert.equal(await byTestId(page, "listing-errors").isVisible(), true);
      for (const id of ["listing-errors", "listing-status"]) {
        assert.match(await byTestId(page, id).getAttribute("class"), /\bfailed\b/);
      }
    });
  }
});

test("a file chosen or dropped on the page lists under its own name", async (t) => {
  const { page } = await withPage(t);
  const ways = [
    ["chosen", "chosen.bin", (name) => byTestId(page, "file-input").setInputFiles({
      name, mimeType: "application/octet-stream", buffer: workedExample,
    })],
    ["dropped", "dropped.bin", async (name) => {
      const transfer = await page.evaluateHandle(
        ([fileName, bytes]) => {
          const data = new DataTransfer();
          data.items.add(new File([new Uint8Array(bytes)], fileName));
          return data;
        },
        [name, [...workedExample]],
      );
      await page.dispatchEvent("main", "drop", { dataTransfer: transfer });
    }],
  ];
  for (const [way, name, give] of ways) {
    await t.test(way, async () => {
      await afterListing(page, () => give(name));
      const native = runNative("ijdis", [name], { [name]: workedExample });
      assertSameAsNative(await shownListing(page), native);
      assert.match(await byTestId(page, "input-note").textContent(), new RegExp(`^${name}: `));
      assert.equal(await byTestId(page, "hex-input").inputValue(), hex(workedExample));
    });
  }
});

async function assembleShown(page) {
  await afterAssembly(page, () => byTestId(page, "assemble").click());
  const messages = await byTestId(page, "messages").locator("li").allTextContents();
  return {
    bytes: unhex(await byTestId(page, "bytes").textContent()),
    messages,
    status: await byTestId(page, "assemble-status").textContent(),
  };
}

async function downloaded(page) {
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    byTestId(page, "download").click(),
  ]);
  return readFileSync(await download.path());
}

test("the labelled example is preloaded and assembles to the native ijasm's bytes", async (t) => {
  const { page } = await withPage(t);
  assert.ok(existsSync(labelledExample), "examples/loop.jas, the labelled example, is missing");
  const source = readFileSync(labelledExample);
  assert.equal(await sourceText(page), source.toString("utf8"));
  const native = runNative("ijasm", ["loop.jas", "out.bin"], { "loop.jas": source }, ["out.bin"]);
  assert.equal(native.status, 0, native.stderr.toString());
  const shown = await assembleShown(page);
  assert.deepEqual(shown.bytes, native.files["out.bin"]);
  assert.deepEqual(shown.messages, []);
  assert.match(shown.status, /^exit status 0: /);
  assert.deepEqual(await downloaded(page), native.files["out.bin"]);
});

test("every bundled example assembles as natively, and its bytes list back", async (t) => {
  const { page } = await withPage(t);
  const sources = readdirSync(examples).filter((name) => name.endsWith(".jas"));
  assert.ok(sources.length > 0);
  for (const name of sources) {
    await t.test(name, async () => {
      const source = readFileSync(path.join(examples, name));
      await byTestId(page, "editor").fill(source.toString("utf8"));
      const native = runNative("ijasm", [name, "out.bin"], { [name]: source }, ["out.bin"]);
      assert.equal(native.status, 0, native.stderr.toString());
      const shown = await assembleShown(page);
      assert.deepEqual(shown.bytes, native.files["out.bin"]);
      assert.deepEqual(await downloaded(page), native.files["out.bin"]);
      await afterListing(page, () => byTestId(page, "send").click());
      const listed = runNative("ijdis", ["prog.bin"], { "prog.bin": shown.bytes });
      assertSameAsNative(await shownListing(page), listed);
    });
  }
});

test("a source error is shown on its line, leads there and offers no download", async (t) => {
  const { page } = await withPage(t);
  const cases = [
    {
      why: "a label used but never defined",
      source: "start: BIPUSH 1\nIFEQ start\nGOTO nowhere\nPOP\n",
      line: 3,
      names: "nowhere",
    },
    { why: "an operand that is not a number", source: "BIPUSH 1\n\nBIPUSH abc\nPOP\n", line: 3 },
    { why: "a mnemonic that does not exist", source: "NOP\nPUSH 4\n", line: 2 },
  ];
  for (const { why, source, line, names } of cases) {
    await t.test(why, async () => {
      // A good assembly first, so that the failing one must withdraw its download.
      await byTestId(page, "editor").fill("NOP\n");
      assert.equal((await assembleShown(page)).bytes.length, 1);
      assert.equal(await byTestId(page, "download").isEnabled(), true);

      await byTestId(page, "editor").fill(source);
      const shown = await assembleShown(page);
      const native = runNative("ijasm", ["prog.jas", "out.bin"], { "prog.jas": source }, [
        "out.bin",
      ]);
      assert.equal(native.status, 1);
      assert.equal(native.files["out.bin"], null);
      assert.deepEqual(shown.messages, native.stderr.toString("utf8").split("\n").slice(0, -1));
      assert.equal(shown.status, "exit status 1");
      assert.equal(shown.bytes.length, 0);
      assert.equal(await byTestId(page, "download").isDisabled(), true);
      assert.equal(await byTestId(page, "send").isDisabled(), true);

      assert.equal(shown.messages.length, 1);
      assert.match(shown.messages[0], new RegExp(`^prog\\.jas:${line}: `));
      if (names !== undefined) {
        assert.ok(shown.messages[0].includes(names), shown.messages[0]);
      }
      await byTestId(page, "messages").getByRole("button").first().click();
      const cursor = await editorCursor(page);
      const lineStart = source
        .split("\n")
        .slice(0, line - 1)
        .reduce((offset, text) => offset + text.length + 1, 0);
      assert.deepEqual(cursor, { focused: true, start: lineStart });
    });
  }
});

// The instruction set as the native ijdis decodes it, so that nothing here restates it: each
// opcode byte alone, followed by zeros, is listed with addresses, and the second line's offset
// is the first instruction's length. The prefix is the one whose line goes on with another
// mnemonic; the instructions it widens are those it lengthens.
function instructionShapes() {
  const padding = [0, 0, 0, 0, 0, 0];
  const lines = (bytes) =>
    runNative("ijdis", ["-a", "probe.bin"], { "probe.bin": Buffer.from([...bytes, ...padding]) })
      .stdout.toString()
      .split("\n")
      .filter((line) => line !== "")
      .map((line) => ({
        offset: Number.parseInt(line, 10),
        text: line.slice(line.indexOf(": ") + 2),
      }));
  const plain = [];
  let prefix = null;
  for (let byte = 0; byte < 256; byte++) {
    const [first, second] = lines([byte]);
    if (first.text.startsWith("Unknown opcode")) {
      continue;
    }
    if (/^[A-Z]/.test(first.text.slice(14).trim())) {
      prefix = byte;
    } else {
      plain.push([byte, second.offset - 1]);
    }
  }
  const widenable = [];
  for (const [opcode, operands] of plain) {
    const [, second] = lines([prefix, opcode]);
    if (second.offset - 2 !== operands) {
      widenable.push([opcode, second.offset - 2]);
    }
  }
  return { plain, prefix, widenable };
}

// A program of random complete instructions, the same for the same seed: every opcode with its
// operand bytes, and the prefix before an instruction it widens.
function generateProgram(size, seed) {
  const { plain, prefix, widenable } = instructionShapes();
  const shapes = [...plain, [prefix, 0]];
  // The lowest opcode without operands fills the last bytes without cutting an instruction off.
  const filler = Math.min(...plain.filter(([, operands]) => operands === 0).map(([op]) => op));
  let state = seed;
  const next = () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return state >>> 0;
  };
  const program = Buffer.alloc(size);
  let at = 0;
  while (at < size) {
    let [opcode, operands] = shapes[next() % shapes.length];
    const bytes = [opcode];
    if (opcode === prefix) {
      const [widened, wideOperands] = widenable[next() % widenable.length];
      bytes.push(widened);
      operands = wideOperands;
    }
    if (at + bytes.length + operands > size) {
      program[at++] = filler;
      continue;
    }
    for (const byte of bytes) {
      program[at++] = byte;
    }
    for (let i = 0; i < operands; i++) {
      program[at++] = next() & 0xff;
    }
  }
  return program;
}

test("a 1 MiB generated input lists completely while the page stays responsive", async (t) => {
  const { page } = await withPage(t);
  const program = generateProgram(1 << 20, 12);
  const native = runNative("ijdis", ["generated.bin"], { "generated.bin": program });
  assert.equal(native.status, 0);
  const directory = mkdtempSync(path.join(tmpdir(), "ijvm-web-"));
  t.after(() => rmSync(directory, { recursive: true, force: true }));
  writeFileSync(path.join(directory, "generated.bin"), program);

  const started = performance.now();
  const stall = await longestStall(page, () =>
    afterListing(page, () =>
      byTestId(page, "file-input").setInputFiles(path.join(directory, "generated.bin")),
    ),
  );
  const elapsed = performance.now() - started;
  const listed = await page.evaluate(async () => {
    const text = document.querySelector('[data-testid="listing"]').textContent;
    const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
    return {
      length: text.length,
      sha256: Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join(""),
    };
  });
  t.diagnostic(
    `1 MiB, ${native.stdout.length} bytes of listing: shown in ${Math.round(elapsed)} ms ` +
      `(target 3000 ms), longest stall of the page ${Math.round(stall)} ms`,
  );
  assert.deepEqual(listed, { length: native.stdout.length, sha256: sha256(native.stdout) });
  assert.equal(await byTestId(page, "listing-status").textContent(), "exit status 0");
  // Bounds for a slow, busy machine; the figures above are the measurement.
  assert.ok(elapsed < 30_000, `${elapsed} ms`);
  assert.ok(stall < 5_000, `${stall} ms`);
});

test("after loading, nothing is fetched or sent, whatever the user does", async (t) => {
  const { context, page, requests } = await openRecordedPage(shared.browser, shared.server.url);
  t.after(() => context.close());
  const atLoad = requests.length;
  assert.deepEqual(
    requests.filter((url) => !url.startsWith(shared.server.url)),
    [],
    "only the page's own files are loaded",
  );

  await typeHex(page, hex(workedExample));
  await setOptions(page, ["-a", "-l"]);
  await afterListing(page, () =>
    byTestId(page, "file-input").setInputFiles({
      name: "opened.bin", mimeType: "application/octet-stream", buffer: workedExample,
    }),
  );
  await byTestId(page, "editor").fill("BIPUSH 7\nBIPUSH x\n");
  await assembleShown(page);
  await byTestId(page, "messages").getByRole("button").first().click();
  await byTestId(page, "editor").fill("BIPUSH 7\nDUP\nIADD\n");
  await assembleShown(page);
  await downloaded(page);
  await afterListing(page, () => byTestId(page, "send").click());
  assert.deepEqual(requests.slice(atLoad), []);
});

test("every control is labelled and usable from the keyboard alone", async (t) => {
  const { page } = await withPage(t);
  const unlabelled = await page.evaluate(() =>
    [...document.querySelectorAll("input, textarea, button, pre[tabindex]")]
      .filter((control) => {
        const named = control.labels?.length > 0 || control.getAttribute("aria-label");
        return !named && control.textContent.trim() === "";
      })
      .map((control) => control.outerHTML),
  );
  assert.deepEqual(unlabelled, []);

  const focused = () => page.evaluate(() => document.activeElement?.dataset.testid ?? "");
  async function tabTo(testId) {
    for (let presses = 0; presses < 30; presses++) {
      await page.keyboard.press("Tab");
      if ((await focused()) === testId) {
        return;
      }
    }
    assert.fail(`Tab never reached ${testId}`);
  }
  await tabTo("hex-input");
  await afterListing(page, () => page.keyboard.type("10 05 10 07 60"));
  await tabTo("opt-addresses");
  await afterListing(page, () => page.keyboard.press("Space"));
  assert.equal(await byTestId(page, "opt-addresses").isChecked(), true);
  await tabTo("editor");
  await page.keyboard.press("Control+A");
  await page.keyboard.type("BIPUSH 5\nDUP\n");
  // Tab indents in the editor; Escape first lets the next Tab leave it.
  await page.keyboard.press("Escape");
  await tabTo("assemble");
  await afterAssembly(page, () => page.keyboard.press("Enter"));
  assert.equal(await byTestId(page, "bytes").textContent(), "10 05 59");
  await tabTo("download");
  await tabTo("send");
  await afterListing(page, () => page.keyboard.press("Enter"));
  const native = runNative("ijdis", ["-a", "prog.bin"], { "prog.bin": Buffer.from([16, 5, 89]) });
  assertSameAsNative(await shownListing(page), native);
});

// The whole page at each window size, after a listing and an assembly.
test("screenshots at 1280x800 and 360x740, readable without sideways scrolling", async (t) => {
  const sizes = [
    [1280, 800, "light"],
    [1280, 800, "dark"],
    [360, 740, "light"],
    [360, 740, "dark"],
  ];
  const backgrounds = new Set();
  for (const [width, height, colorScheme] of sizes) {
    await t.test(`${width}x${height} ${colorScheme}`, async (t) => {
      const { page } = await withPage(t, { viewport: { width, height }, colorScheme });
      await typeHex(page, hex(workedExample));
      await assembleShown(page);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(overflow <= width, `the page is ${overflow} px wide`);
      backgrounds.add(await page.evaluate(() => getComputedStyle(document.body).backgroundColor));
      const suffix = colorScheme === "dark" ? "-dark" : "";
      const file = path.join(screenshots, `playground-${width}x${height}${suffix}.png`);
      await page.screenshot({ path: file, fullPage: true });
      t.diagnostic(`screenshot: ${path.relative(repository, file)}`);
    });
  }
  assert.equal(backgrounds.size, 2, "light and dark follow the system's preference");
});
