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
// without text. The columns are fixed: the offset and ": ", four bytes' width of pairs, a space,
// the line as written. Returns, by source line (0-based), the offset and length of the bytes it
// made (length 0 and offset null for a line that made none), and for each byte its source line.
const ASSEMBLER_OFFSET = /^ *(\d+): /;
const BYTES_FIELD_WIDTH = 11;

export function parseAssemblerListing(text, size) {
  const offsets = [];
  const lengths = [];
  for (const line of splitLines(text)) {
    const offset = ASSEMBLER_OFFSET.exec(line);
    if (offset === null) {
      offsets.push(null);
      lengths.push(0);
      continue;
    }
    const rest = line.slice(offset[0].length);
    const count = rest.slice(0, BYTES_FIELD_WIDTH).trim().split(" ").length;
    const last = lengths.length - 1;
    if (rest.length <= BYTES_FIELD_WIDTH && last >= 0 && lengths[last] > 0) {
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
