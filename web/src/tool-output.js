// Reads what the tools print into the shapes the page links together. Nothing here decodes an
// instruction: offsets, lengths, targets and labels are all the tools' own.

export function splitLines(text) {
  const lines = text.split("\n");
  if (lines[lines.length - 1] === "") {
    lines.pop();
  }
  return lines;
}

// `ijasm -L`: one line per source line, a line of more than four bytes going on in lines of bytes
// without text. The columns are fixed: the offset right-aligned in five columns (more when it has
// more digits) and ": ", four bytes' width of pairs, a space, the line as written; a line that made
// no bytes has those columns blank. Its text starts twenty columns in, so an offset is read only
// where its first digit stands in the first five columns, and bytes only in the bytes columns: no
// source text is taken for either. Returns, by source line (0-based), the offset and length of the
// bytes it made (length 0 and offset null for a line that made none), and for each byte its
// source line.
const ASSEMBLER_OFFSET = /^ {0,4}(\d+): /;
const ASSEMBLER_BYTES = /^[0-9a-f]{2}(?: [0-9a-f]{2}){0,3}/;

export function parseAssemblerListing(text, size) {
  const offsets = [];
  const lengths = [];
  for (const line of splitLines(text)) {
    const offset = ASSEMBLER_OFFSET.exec(line);
    const rest = offset === null ? "" : line.slice(offset[0].length);
    const bytes = ASSEMBLER_BYTES.exec(rest);
    if (bytes === null) {
      offsets.push(null);
      lengths.push(0);
      continue;
    }
    const count = (bytes[0].length + 1) / 3;
    const last = lengths.length - 1;
    // Only a line of bytes that goes on from the line before ends right after its bytes.
    if (rest.length === bytes[0].length && last >= 0 && lengths[last] > 0) {
      lengths[last] += count;
    } else {
      offsets.push(Number(offset[1]));
      lengths.push(count);
    }
  }
  const lineOfByte = new Int32Array(size).fill(-1);
  offsets.forEach((start, line) => {
    if (start !== null) {
      lineOfByte.fill(line, start, Math.min(size, start + lengths[line]));
    }
  });
  return { offsets, lengths, lineOfByte };
}

// `ijdis --format=json`, with the text listing it goes with: for each text line, the JSON record
// it shows, or for a label line (`-l`) the offset it names.
const LABEL_LINE = /^L(\d+):$/;

export function linkListing(jsonText, listingText) {
  const records = splitLines(jsonText).map((line) => JSON.parse(line));
  const lines = splitLines(listingText);
  const recordOfLine = new Int32Array(lines.length).fill(-1);
  const labelOfLine = new Map();
  const lineOfOffset = new Map();
  const labelLineOfOffset = new Map();
  const lineOfRecord = new Int32Array(records.length);
  let next = 0;
  lines.forEach((line, index) => {
    const label = LABEL_LINE.exec(line);
    if (label !== null) {
      labelOfLine.set(index, Number(label[1]));
      labelLineOfOffset.set(Number(label[1]), index);
    } else if (next < records.length) {
      recordOfLine[index] = next;
      lineOfRecord[next] = index;
      lineOfOffset.set(records[next].offset, index);
      next++;
    }
  });
  return { records, recordOfLine, lineOfRecord, labelOfLine, lineOfOffset, labelLineOfOffset };
}

// Standard error lines of the form NAME:NUMBER: text; `name` is the file the tool was given.
export function locatedMessages(stderr, name) {
  const prefix = `${name}:`;
  const messages = [];
  for (const line of splitLines(stderr)) {
    let at = null;
    if (line.startsWith(prefix)) {
      const number = /^(\d+):/.exec(line.slice(prefix.length));
      if (number !== null) {
        at = Number(number[1]);
      }
    }
    messages.push({ text: line, at, warning: / warning: /.test(line) });
  }
  return messages;
}

// `ijdis --instructions`: the header line, then one row per instruction. Returns the header and
// the rows by mnemonic.
export function parseInstructionTable(text) {
  const [header, ...rows] = splitLines(text);
  const column = header.indexOf("mnemonic");
  const byMnemonic = new Map();
  for (const row of rows) {
    const mnemonic = row.slice(column).split(/\s+/)[0];
    if (mnemonic !== "") {
      byMnemonic.set(mnemonic, row);
    }
  }
  return { header, byMnemonic };
}
