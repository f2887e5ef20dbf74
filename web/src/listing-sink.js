// Takes a listing as ijdis streams it: decodes it a part at a time (a listing may be longer than
// the longest string a browser makes), shows it, and past the page's limit counts what is left
// and keeps it for saving, without showing it.

// The page keeps this many characters of a listing; a longer one is cut with a message and can
// be saved whole.
const LISTING_SHOWN_LIMIT = 96 * 1024 * 1024;

// The Blob URL of the last listing too long to show whole.
let savedListing = "";

export class ListingSink {
  // `lines`: the listing view's lines; `note`: where a cut listing says so; `keep`: whether the
  // text shown is kept, for linking.
  constructor(lines, note, keep) {
    this.lines = lines;
    this.note = note;
    this.decoder = new TextDecoder();
    this.started = false;
    this.shownChars = 0;
    this.cut = false;
    this.hiddenLines = 0;
    this.parts = []; // the whole listing, as blobs of many parts each
    this.unsaved = [];
    this.unsavedBytes = 0;
    this.keep = keep;
    this.kept = "";
  }

  add(part, last = false) {
    if (!this.started) {
      // The earlier listing stays up until the first part of this one is here.
      this.lines.clear();
      this.note.hidden = true;
      this.started = true;
    }
    // Parts are gathered into blobs a few at a time: the browser may keep a blob out of the
    // page's memory, and one blob a part costs more time than it saves.
    this.unsaved.push(part);
    this.unsavedBytes += part.length;
    if (this.unsavedBytes >= 64 * 1024 * 1024 || last) {
      this.parts.push(new Blob(this.unsaved));
      this.unsaved = [];
      this.unsavedBytes = 0;
    }
    if (this.cut) {
      this.hiddenLines += countNewlines(part);
      return;
    }
    const text = this.decoder.decode(part, { stream: !last });
    if (this.shownChars + text.length > LISTING_SHOWN_LIMIT) {
      const room = text.lastIndexOf("\n", LISTING_SHOWN_LIMIT - this.shownChars) + 1;
      this.lines.append(text.slice(0, room));
      this.hiddenLines += countNewlines(new TextEncoder().encode(text.slice(room)));
      this.cut = true;
    } else {
      this.lines.append(text);
      this.shownChars += text.length;
      if (this.keep) {
        this.kept += text;
      }
    }
    if (last) {
      this.lines.finish();
    }
  }

  // A listing cut at the limit says so, with its size and a way to save all of it.
  explain() {
    if (!this.cut) {
      return;
    }
    this.lines.finish();
    const shown = this.lines.lineCount;
    this.note.replaceChildren(
      `The listing has ${(shown + this.hiddenLines).toLocaleString("en")} lines; this page ` +
        `shows the first ${shown.toLocaleString("en")}. `,
    );
    const save = document.createElement("a");
    // One saved listing at a time: the last one's memory goes when this one comes.
    URL.revokeObjectURL(savedListing);
    savedListing = URL.createObjectURL(new Blob(this.parts, { type: "text/plain" }));
    save.href = savedListing;
    save.download = "prog.lst";
    save.textContent = "Save the whole listing";
    this.note.append(save);
    this.note.hidden = false;
  }
}

function countNewlines(bytes) {
  let count = 0;
  for (let at = bytes.indexOf(10); at !== -1; at = bytes.indexOf(10, at + 1)) {
    count++;
  }
  return count;
}
