// Bytes typed or pasted as hexadecimal, in the layouts people copy them from: plain pairs, runs of
// digits, xxd's lines, od -An -tx1, 0x-prefixed bytes and commas.

const HEX_DIGIT = /[0-9a-fA-F]/;
// An xxd line (or any "offset: bytes  text" line) starts with an offset and a colon.
const OFFSET_FIELD = /^\s*[0-9a-fA-F]+:(?=\s|$)/;

function digitValue(code) {
  if (code <= 57) {
    return code - 48;
  }
  return (code | 32) - 87;
}

// Returns { bytes } or { error, line, column } (1-based) for the first thing that is not hex.
export function parseHex(text) {
  const digits = [];
  // Where each digit was typed, to point at the last one of an odd count.
  let lastDigit = null;
  let lineNumber = 0;
  let lineStart = 0;
  while (lineStart <= text.length) {
    lineNumber++;
    let lineEnd = text.indexOf("\n", lineStart);
    if (lineEnd === -1) {
      lineEnd = text.length;
    }
    const line = text.slice(lineStart, lineEnd);
    let at = 0;
    let end = line.length;
    const offset = OFFSET_FIELD.exec(line);
    if (offset !== null) {
      // After xxd's offset come the byte groups, then two spaces and the bytes as text.
      at = offset[0].length;
      const textColumn = line.indexOf("  ", at + 1);
      if (textColumn !== -1) {
        end = textColumn;
      }
    }
    while (at < end) {
      const char = line[at];
      if (char === " " || char === "\t" || char === "\r" || char === ",") {
        at++;
        continue;
      }
      if (char === "0" && (line[at + 1] === "x" || line[at + 1] === "X")) {
        let stop = at + 2;
        while (stop < end && HEX_DIGIT.test(line[stop])) {
          stop++;
        }
        const count = stop - at - 2;
        if (count === 0 || count > 2) {
          const token = line.slice(at, Math.max(stop, at + 2));
          return {
            error: `'${token}' is not one byte: write 0x and one or two hex digits`,
            line: lineNumber,
            column: at + 1,
          };
        }
        if (digits.length % 2 !== 0) {
          return {
            error: `'${line.slice(at, stop)}' starts inside a byte: ` +
              "the digit before it has no pair",
            line: lineNumber,
            column: at + 1,
          };
        }
        if (count === 1) {
          digits.push(0);
        }
        for (let i = at + 2; i < stop; i++) {
          digits.push(digitValue(line.charCodeAt(i)));
        }
        lastDigit = { line: lineNumber, column: stop };
        at = stop;
        continue;
      }
      if (!HEX_DIGIT.test(char)) {
        const shown = String.fromCodePoint(line.codePointAt(at));
        return { error: `'${shown}' is not a hex digit`, line: lineNumber, column: at + 1 };
      }
      digits.push(digitValue(line.charCodeAt(at)));
      lastDigit = { line: lineNumber, column: at + 1 };
      at++;
    }
    lineStart = lineEnd + 1;
  }
  if (digits.length % 2 !== 0) {
    return { error: "odd number of hex digits: the last byte is missing a digit", ...lastDigit };
  }
  const bytes = new Uint8Array(digits.length / 2);
  for (let i = 0; i < bytes.length; i++) {
    bytes[i] = (digits[2 * i] << 4) | digits[2 * i + 1];
  }
  return { bytes };
}

const PAIRS = Array.from({ length: 256 }, (_, b) => b.toString(16).padStart(2, "0"));

// Sixteen bytes a line, the same text as joining the pairs with spaces; `from` and `to` choose
// whole lines of a long input, so that it can be shown a part at a time.
export function formatHex(bytes, from = 0, to = bytes.length) {
  let text = "";
  for (let at = from; at < to; at++) {
    if (at > from) {
      text += at % 16 === 0 ? "\n" : " ";
    }
    text += PAIRS[bytes[at]];
  }
  return text;
}

export const HEX_PAIRS = PAIRS;
