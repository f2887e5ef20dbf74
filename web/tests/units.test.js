// The page's own readers, run in Node: hex as people paste it, the tools' output as the page
// links it (compared with what the native tools print), and the program carried in a link.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { formatHex, parseHex } from "../src/hex.js";
import { LinkTooLong, decodeFragment, encodeFragment } from "../src/share.js";
import {
  linkListing,
  locatedMessages,
  parseAssemblerListing,
  parseInstructionTable,
  splitLines,
} from "../src/tool-output.js";
import { inflatingFragment, repository, runNative } from "./harness.js";

test("hex is read from the layouts people paste", async (t) => {
  const cases = [
    ["plain pairs", "10 05 60", [0x10, 0x05, 0x60]],
    ["one run, upper case", "1005AC", [0x10, 0x05, 0xac]],
    ["pairs split by tabs, commas and CRLF", "10,\t05\r\n60", [0x10, 0x05, 0x60]],
    [
      "xxd lines: offset and text columns left out, even when the text looks like hex",
      "00000000: 1005 1007 60ac  ....`.\n00000006: beef            ab",
      [0x10, 0x05, 0x10, 0x07, 0x60, 0xac, 0xbe, 0xef],
    ],
    ["xxd -g1", "00000000: 10 05 60  ..`", [0x10, 0x05, 0x60]],
    [
      "od -An -tx1",
      " 10 05 10 07 60 ac\n be ef\n",
      [0x10, 0x05, 0x10, 0x07, 0x60, 0xac, 0xbe, 0xef],
    ],
    ["0x prefixes with commas", "0x10, 0x05,0X60", [0x10, 0x05, 0x60]],
    ["a one-digit 0x byte", "0x5 0x10", [0x05, 0x10]],
    ["nothing at all", " \n\t", []],
  ];
  for (const [layout, text, bytes] of cases) {
    await t.test(layout, () => {
      assert.deepEqual(parseHex(text), { bytes: Uint8Array.from(bytes) });
    });
  }
});

test("what is not hex is reported with its line and column", async (t) => {
  const cases = [
    ["a letter past f", "10 05 0g", "'g' is not a hex digit", 1, 8],
    ["a brace of a C array, on the second line", "10\n{0x10}", "'{' is not a hex digit", 2, 1],
    ["od's repeat mark", " 00 00\n*\n", "'*' is not a hex digit", 2, 1],
    ["an odd count: the last digit", "10 05\n6", "odd number of hex digits", 2, 1],
    ["0x with no digit", "10 0x", "'0x' is not one byte", 1, 4],
    ["0x with three digits", "0x100", "'0x100' is not one byte", 1, 1],
    ["0x inside a byte", "1 0x10", "'0x10' starts inside a byte", 1, 3],
    ["a character outside the basic plane", "10 😀", "'😀' is not a hex digit", 1, 4],
  ];
  for (const [why, text, error, line, column] of cases) {
    await t.test(why, () => {
      const parsed = parseHex(text);
      assert.equal(parsed.bytes, undefined);
      assert.ok(parsed.error.startsWith(error), parsed.error);
      assert.deepEqual([parsed.line, parsed.column], [line, column]);
    });
  }
});

test("bytes formatted sixteen to a line read back as the same bytes", () => {
  const bytes = Uint8Array.from({ length: 70 }, (_, i) => (i * 37) & 0xff);
  const text = formatHex(bytes);
  assert.deepEqual(text.split("\n").map((line) => line.split(" ").length), [16, 16, 16, 16, 6]);
  assert.deepEqual(parseHex(text), { bytes });
  assert.equal(formatHex(bytes, 16, 32), text.split("\n")[1]);
});

// A source with lines of every kind: labels alone and before instructions, comments, blank lines,
// a constant, a WIDE of four bytes and a run of WIDEs longer than one line of the listing.
const mixedSource = [
  "// a comment line",
  "start:",
  "        BIPUSH 10",
  "",
  ".equ K, 7",
  "loop:   WIDE ILOAD 300   ; four bytes",
  "        WIDE WIDE ISTORE 2",
  "        LDC_W K",
  "        IFEQ loop",
  "        GOTO start",
  "end:",
].join("\n");

// `source` assembled by the native ijasm -L: the map read from its listing, and the JSON records
// of the native ijdis for its bytes.
function assembledWithMap(source) {
  const native = runNative("ijasm", ["-L", "prog.lst", "prog.jas", "out.bin"],
    { "prog.jas": source }, ["prog.lst", "out.bin"]);
  assert.equal(native.status, 0, native.stderr.toString());
  const bytes = native.files["out.bin"];
  const map = parseAssemblerListing(native.files["prog.lst"].toString(), bytes.length);
  const json = runNative("ijdis", ["--format=json", "out.bin"], { "out.bin": bytes });
  const records = splitLines(json.stdout.toString()).map((line) => JSON.parse(line));
  return { map, records };
}

test("ijasm -L gives each source line the offset and length of the bytes it made", () => {
  const { map, records } = assembledWithMap(mixedSource);
  const sourceLines = mixedSource.split("\n");
  assert.equal(map.offsets.length, sourceLines.length);
  const made = map.offsets
    .map((offset, line) => [line, offset, map.lengths[line]])
    .filter(([, offset]) => offset !== null);
  // Each instruction line, in order, made exactly one listed instruction.
  assert.deepEqual(made.map(([line]) => line), [2, 5, 6, 7, 8, 9]);
  assert.deepEqual(made.map(([, offset, length]) => [offset, length]),
    records.map((record) => [record.offset, record.length]));
  for (const [line, offset, length] of made) {
    assert.deepEqual([...new Set(map.lineOfByte.subarray(offset, offset + length))], [line]);
  }
});

// Lines that make no bytes but whose text, echoed by ijasm -L, reads like an offset and bytes:
// none of them may be taken for the bytes of the line before, or for bytes of its own.
test("a source line's own text is never read as an offset or bytes", async (t) => {
  const lookalikes = ["9: ;", "9: ; 10 05", "123456: ; c4 c4 c4 c4", "    12: ;", "0:"];
  // Before each: a line of two bytes, and one of five that goes on in a line of bytes.
  for (const before of ["BIPUSH 1", "WIDE WIDE ISTORE 2"]) {
    for (const lookalike of lookalikes) {
      await t.test(`${JSON.stringify(lookalike)} after ${before}`, () => {
        const source = [before, lookalike, "POP", lookalike, "DUP", ""].join("\n");
        const { map, records } = assembledWithMap(source);
        assert.deepEqual(map.offsets.map((offset) => offset !== null), [true, false, true, false,
          true]);
        assert.deepEqual(map.offsets.filter((offset) => offset !== null)
          .map((offset, i) => [offset, map.lengths[2 * i]]),
        records.map((record) => [record.offset, record.length]));
        assert.deepEqual([...map.lineOfByte], records.flatMap((record, i) =>
          Array(record.length).fill(2 * i)));
      });
    }
  }
});

test("a labelled listing links each line to its JSON record and each label to its offset",
  async (t) => {
    const bytes = readFileSync(path.join(repository, "examples/demo.bin"));
    const json = runNative("ijdis", ["--format=json", "p.bin"], { "p.bin": bytes })
      .stdout.toString();
    for (const flags of [[], ["-l"], ["-a", "-l"]]) {
      await t.test(`ijdis ${flags.join(" ")}`, () => {
        const text = runNative("ijdis", [...flags, "p.bin"], { "p.bin": bytes }).stdout.toString();
        const link = linkListing(json, text);
        const lines = splitLines(text);
        assert.equal(link.records.length + link.labelOfLine.size, lines.length);
        assert.equal(link.labelOfLine.size > 0, flags.includes("-l"));
        link.records.forEach((record, index) => {
          const line = lines[link.lineOfRecord[index]];
          assert.ok(line.includes(record.mnemonic ?? "Unknown opcode"), line);
          assert.equal(link.lineOfOffset.get(record.offset), link.lineOfRecord[index]);
        });
        for (const [line, offset] of link.labelOfLine) {
          assert.equal(lines[line], `L${offset}:`);
          assert.equal(link.lineOfOffset.get(offset) ?? lines.length, line + 1);
        }
      });
    }
  });

test("located messages and the instruction table are read from the tools' own text", () => {
  const warned = runNative("ijasm", ["prog.jas", "out.bin"], {
    "prog.jas": "BIPUSH 1\nBIPUSH 200\nGOTO nowhere\n",
  });
  const messages = locatedMessages(warned.stderr.toString(), "prog.jas");
  assert.deepEqual(messages.map(({ at, warning }) => [at, warning]), [[2, true], [3, false]]);
  assert.deepEqual(locatedMessages("other.jas:4: x\nijasm: y\n", "prog.jas").map((m) => m.at),
    [null, null]);

  const table = parseInstructionTable(runNative("ijdis", ["--instructions"]).stdout.toString());
  assert.equal(table.byMnemonic.size, 20);
  assert.match(table.byMnemonic.get("IINC"), /^0x84 +132 +IINC /);
  assert.match(table.header, /mnemonic/);
});

test("a program survives the trip through a link's fragment", async (t) => {
  const examples = ["demo.jas", "loop.jas"].map((name) =>
    readFileSync(path.join(repository, "examples", name), "utf8"));
  // A 300-line program: the examples over and over, with labels numbered apart.
  const lines = [];
  for (let copy = 0; lines.length < 300; copy++) {
    lines.push(...examples.join("\n").replace(/\b(loop|done)\b/g, `$1_${copy}`).split("\n"));
  }
  const program = lines.slice(0, 300).join("\n");

  await t.test("a 300-line program fits a chat message", async () => {
    const fragment = await encodeFragment({ source: program, options: { labels: true } });
    t.diagnostic(`300 lines, ${program.length} characters: a fragment of ${fragment.length}`);
    assert.ok(fragment.length < 2000, `${fragment.length} characters`);
    assert.deepEqual(await decodeFragment(fragment),
      { source: program, options: { labels: true } });
  });
  await t.test("any text, whatever its characters", async () => {
    const source = "é\u0000\r\n😀 \\ '\"\n".repeat(3);
    assert.equal((await decodeFragment(await encodeFragment({ source }))).source, source);
  });
  await t.test("no fragment, or another one, holds no program", async () => {
    assert.equal(await decodeFragment(""), null);
    assert.equal(await decodeFragment("#section-2"), null);
  });
  await t.test("a damaged fragment is refused", async () => {
    const fragment = await encodeFragment({ source: program });
    await assert.rejects(decodeFragment(fragment.slice(0, 40)));
  });
});

test("a link's program is taken up to the limit, and one past it is refused", async (t) => {
  const limit = 1000;
  // Characters JSON writes in one byte, in three (UTF-8), and in six (an escape).
  for (const character of ["a", "é", "\u0001"]) {
    await t.test(`${JSON.stringify(character)} times the limit, then once more`, async () => {
      const source = character.repeat(limit);
      const fragment = await encodeFragment({ source, options: { labels: true } });
      assert.equal((await decodeFragment(fragment, limit)).source, source);
      await assert.rejects(decodeFragment(await encodeFragment({ source: `${source}a` }), limit),
        LinkTooLong);
    });
  }
  await t.test("a 550 KB link of 400 MiB is refused at 2 Mi characters", async () => {
    const fragment = inflatingFragment(400);
    assert.ok(fragment.length < 600_000, `${fragment.length} characters`);
    await assert.rejects(decodeFragment(fragment, 2 * 1024 * 1024), (error) =>
      error instanceof LinkTooLong && /longer than the 2,097,152 characters/.test(error.message));
    assert.equal((await decodeFragment(inflatingFragment(2), 3 * 1024 * 1024)).source,
      "A".repeat(2 * 1024 * 1024));
  });
});
