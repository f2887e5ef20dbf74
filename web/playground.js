// The playground page, and, loaded as a Web Worker, the runner of the two tools. The page only
// moves bytes and text: every listing and every encoding comes from ijdis.wasm and ijasm.wasm.

const TOOLS = ["ijdis", "ijasm"];
const SOURCE_NAME = "prog.jas";
const OUTPUT_NAME = "out.bin";
const TYPED_INPUT_NAME = "prog.bin";
const EXAMPLE_URL = "examples/loop.jas";
// Above this many bytes an opened file is not copied into the hex box: it would be too long to
// read or edit there.
const HEX_BOX_LIMIT = 64 * 1024;
// A listing longer than this is laid out in blocks the browser may skip while they are off
// screen, so that a megabyte of input does not freeze the page.
const LINES_PER_BLOCK = 2000;

if (typeof WorkerGlobalScope !== "undefined" && self instanceof WorkerGlobalScope) {
  runWorker();
} else {
  runPage();
}

// ---- The worker: runs a tool to completion on the files it is given. ----

async function runWorker() {
  const shim = await import("./browser_wasi_shim/index.js");
  const modules = new Map();
  try {
    for (const tool of TOOLS) {
      const response = await fetch(new URL(`${tool}.wasm`, import.meta.url));
      if (!response.ok) {
        throw new Error(`${tool}.wasm: ${response.status} ${response.statusText}`);
      }
      modules.set(tool, await WebAssembly.compile(await response.arrayBuffer()));
    }
  } catch (error) {
    postMessage({ type: "failed", reason: String(error.message ?? error) });
    return;
  }
  self.onmessage = ({ data }) => {
    const result = runTool(shim, modules.get(data.tool), data);
    const transfer = [result.stdout.buffer, result.stderr.buffer];
    for (const bytes of result.files.values()) {
      transfer.push(bytes.buffer);
    }
    postMessage({ type: "result", id: data.id, ...result }, transfer);
  };
  postMessage({ type: "ready" });
}

// Collects everything a program writes to one descriptor.
class Sink {
  constructor() {
    this.bytes = new Uint8Array(64 * 1024);
    this.length = 0;
  }
  append(chunk) {
    if (this.length + chunk.length > this.bytes.length) {
      const grown = new Uint8Array(Math.max(2 * this.bytes.length, this.length + chunk.length));
      grown.set(this.bytes.subarray(0, this.length));
      this.bytes = grown;
    }
    this.bytes.set(chunk, this.length);
    this.length += chunk.length;
  }
  take() {
    return this.bytes.slice(0, this.length);
  }
}

// Runs one tool with `args` as its argv, `files` in its preopened working directory and an empty
// standard input; returns its exit status (null if it trapped), both output streams and the
// files it created.
function runTool(shim, module, { args, files }) {
  const { WASI, File, OpenFile, ConsoleStdout, PreopenDirectory } = shim;
  const directory = new PreopenDirectory(
    ".",
    new Map(files.map(([name, bytes]) => [name, new File(bytes)])),
  );
  const stdout = new Sink();
  const stderr = new Sink();
  const sinks = [null, stdout, stderr];
  const wasi = new WASI(
    args,
    [],
    [
      new OpenFile(new File(new Uint8Array(0))),
      new ConsoleStdout((chunk) => stdout.append(chunk)),
      new ConsoleStdout((chunk) => stderr.append(chunk)),
      directory,
    ],
    { debug: false },
  );
  // ijdis flushes every line, so the writes to the standard streams are the hot path: take them
  // straight from the module's memory instead of through the shim's general descriptor code.
  let memory = null;
  const imports = { ...wasi.wasiImport };
  imports.fd_write = (fd, iovs, iovsCount, writtenPointer) => {
    if (fd !== 1 && fd !== 2) {
      return wasi.wasiImport.fd_write(fd, iovs, iovsCount, writtenPointer);
    }
    const view = new DataView(memory.buffer);
    let written = 0;
    for (let i = 0; i < iovsCount; i++) {
      const base = view.getUint32(iovs + 8 * i, true);
      const length = view.getUint32(iovs + 8 * i + 4, true);
      sinks[fd].append(new Uint8Array(memory.buffer, base, length));
      written += length;
    }
    view.setUint32(writtenPointer, written, true);
    return 0;
  };
  let status = null;
  let trap = null;
  try {
    const instance = new WebAssembly.Instance(module, { wasi_snapshot_preview1: imports });
    memory = instance.exports.memory;
    status = wasi.start(instance);
  } catch (error) {
    trap = String(error.message ?? error);
  }
  const created = new Map();
  for (const [name, inode] of directory.dir.contents) {
    if (!files.some(([given]) => given === name) && inode instanceof File) {
      created.set(name, inode.data.slice());
    }
  }
  return { status, trap, stdout: stdout.take(), stderr: stderr.take(), files: created };
}

// ---- The page. ----

function runPage() {
  const $ = (id) => document.getElementById(id);
  const ui = {
    pageStatus: $("page-status"),
    inputPanel: $("input-panel"),
    hexInput: $("hex-input"),
    hexError: $("hex-error"),
    fileInput: $("file-input"),
    inputNote: $("input-note"),
    optAddresses: $("opt-addresses"),
    optLabels: $("opt-labels"),
    listingCommand: $("listing-command"),
    listing: $("listing"),
    listingStatus: $("listing-status"),
    listingErrors: $("listing-errors"),
    source: $("source"),
    assemble: $("assemble"),
    bytes: $("bytes"),
    download: $("download"),
    send: $("send"),
    assembleStatus: $("assemble-status"),
    messages: $("messages"),
  };
  const decoder = new TextDecoder();
  const state = {
    input: null, // { bytes, name } to list, once there is any
    assembled: null, // the bytes of the last successful assembly
    latestListing: 0,
    latestAssembly: 0,
  };

  const worker = new Worker(import.meta.url, { type: "module" });
  const pending = new Map();
  let nextId = 1;
  const workerReady = new Promise((resolve, reject) => {
    worker.onerror = (event) => reject(new Error(event.message || "the tool runner did not start"));
    worker.onmessage = ({ data }) => {
      if (data.type === "ready") {
        resolve();
      } else if (data.type === "failed") {
        reject(new Error(data.reason));
      } else {
        pending.get(data.id)(data);
        pending.delete(data.id);
      }
    };
  });

  function run(tool, args, files) {
    const id = nextId++;
    return new Promise((resolve) => {
      pending.set(id, resolve);
      worker.postMessage({ id, tool, args, files });
    });
  }

  function exitText(tool, result) {
    if (result.trap !== null) {
      return `${tool} stopped abnormally: ${result.trap}`;
    }
    return `exit status ${result.status}`;
  }

  // ---- Listing side ----

  function listingArgs(name) {
    const args = ["ijdis"];
    if (ui.optAddresses.checked) {
      args.push("-a");
    }
    if (ui.optLabels.checked) {
      args.push("-l");
    }
    args.push(name);
    return args;
  }

  async function list() {
    if (state.input === null) {
      return;
    }
    const { bytes, name } = state.input;
    const args = listingArgs(name);
    ui.listingCommand.textContent = args.join(" ");
    const id = ++state.latestListing;
    ui.listing.setAttribute("aria-busy", "true");
    try {
      await workerReady;
    } catch {
      return; // the page status already says why
    }
    const result = await run("ijdis", args, [[name, bytes]]);
    if (id !== state.latestListing) {
      return;
    }
    showText(ui.listing, decoder.decode(result.stdout));
    ui.listing.removeAttribute("aria-busy");
    const failed = result.status !== 0;
    ui.listingStatus.textContent = exitText("ijdis", result);
    ui.listingStatus.classList.toggle("failed", failed);
    const errors = decoder.decode(result.stderr);
    ui.listingErrors.textContent = errors;
    ui.listingErrors.hidden = errors === "";
    ui.listingErrors.classList.toggle("failed", failed);
    document.documentElement.dataset.listed = String(id);
  }

  // Writes `text` into `element` so that its textContent is exactly `text`; a long text goes in
  // blocks of whole lines that the stylesheet lets the browser skip while off screen.
  function showText(element, text) {
    let lines = 0;
    let cut = 0;
    const blocks = [];
    for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) {
      if (++lines % LINES_PER_BLOCK === 0) {
        blocks.push(text.slice(cut, at + 1));
        cut = at + 1;
      }
    }
    if (blocks.length === 0) {
      element.textContent = text;
      return;
    }
    blocks.push(text.slice(cut));
    element.replaceChildren(
      ...blocks.map((blockText) => {
        const block = document.createElement("span");
        block.className = "block";
        block.textContent = blockText;
        return block;
      }),
    );
  }

  function parseHex(text) {
    const digits = text.replace(/\s+/g, "");
    const bad = digits.search(/[^0-9a-fA-F]/);
    if (bad !== -1) {
      return { error: `'${digits[bad]}' is not a hex digit` };
    }
    if (digits.length % 2 !== 0) {
      return { error: "odd number of hex digits: the last byte is missing a digit" };
    }
    const bytes = new Uint8Array(digits.length / 2);
    for (let i = 0; i < bytes.length; i++) {
      bytes[i] = parseInt(digits.substr(2 * i, 2), 16);
    }
    return { bytes };
  }

  function formatHex(bytes) {
    const lines = [];
    for (let at = 0; at < bytes.length; at += 16) {
      const row = Array.from(bytes.subarray(at, at + 16), (b) => b.toString(16).padStart(2, "0"));
      lines.push(row.join(" "));
    }
    return lines.join("\n");
  }

  function byteCount(count) {
    return count === 1 ? "1 byte" : `${count.toLocaleString("en")} bytes`;
  }

  function setInput(bytes, name, note) {
    state.input = { bytes, name };
    ui.inputNote.textContent = note;
    list();
  }

  let typingTimer = 0;
  ui.hexInput.addEventListener("input", () => {
    clearTimeout(typingTimer);
    typingTimer = setTimeout(() => {
      const parsed = parseHex(ui.hexInput.value);
      ui.hexError.hidden = parsed.error === undefined;
      ui.hexError.textContent = parsed.error ?? "";
      ui.hexInput.setAttribute("aria-invalid", String(parsed.error !== undefined));
      if (parsed.bytes) {
        setInput(parsed.bytes, TYPED_INPUT_NAME, `${byteCount(parsed.bytes.length)} typed.`);
      }
    }, 150);
  });

  // The tool sees an opened file under its own name when that name cannot be taken for an
  // option or a path.
  function toolFileName(name) {
    return /^[A-Za-z0-9_.][A-Za-z0-9_.+ -]*$/.test(name) ? name : TYPED_INPUT_NAME;
  }

  async function openFile(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const name = toolFileName(file.name);
    const shown = bytes.length <= HEX_BOX_LIMIT;
    ui.hexInput.value = shown ? formatHex(bytes) : "";
    ui.hexError.hidden = true;
    ui.hexInput.removeAttribute("aria-invalid");
    const where = shown ? "" : " Too long to show as hex here.";
    setInput(bytes, name, `${file.name}: ${byteCount(bytes.length)} from a file.${where}`);
  }

  ui.fileInput.addEventListener("change", () => {
    if (ui.fileInput.files.length > 0) {
      openFile(ui.fileInput.files[0]);
    }
  });
  ui.optAddresses.addEventListener("change", list);
  ui.optLabels.addEventListener("change", list);

  const hasFiles = (event) => event.dataTransfer?.types.includes("Files");
  document.addEventListener("dragover", (event) => {
    if (hasFiles(event)) {
      event.preventDefault();
      ui.inputPanel.classList.add("dropping");
    }
  });
  document.addEventListener("dragleave", (event) => {
    if (event.relatedTarget === null) {
      ui.inputPanel.classList.remove("dropping");
    }
  });
  document.addEventListener("drop", (event) => {
    ui.inputPanel.classList.remove("dropping");
    if (hasFiles(event) && event.dataTransfer.files.length > 0) {
      event.preventDefault();
      openFile(event.dataTransfer.files[0]);
    }
  });

  // ---- Assembler side ----

  function showAssembled(bytes) {
    state.assembled = bytes;
    ui.bytes.textContent = bytes === null ? "" : formatHex(bytes);
    ui.download.disabled = bytes === null;
    ui.send.disabled = bytes === null;
  }

  // One entry per line of standard error; a line that names a source line moves the cursor there.
  function showMessages(stderr) {
    const items = stderr
      .split("\n")
      .filter((line) => line !== "")
      .map((line) => {
        const item = document.createElement("li");
        item.className = / warning: /.test(line) ? "warning" : "error";
        const located = line.match(/^prog\.jas:(\d+):/);
        if (located === null) {
          item.textContent = line;
          return item;
        }
        const button = document.createElement("button");
        button.type = "button";
        button.className = "goto";
        button.textContent = line;
        button.title = `Go to line ${located[1]} of the source`;
        button.addEventListener("click", () => goToLine(Number(located[1])));
        item.append(button);
        return item;
      });
    ui.messages.replaceChildren(...items);
  }

  function goToLine(number) {
    const text = ui.source.value;
    let start = 0;
    for (let line = 1; line < number; line++) {
      const next = text.indexOf("\n", start);
      if (next === -1) {
        break;
      }
      start = next + 1;
    }
    const end = text.indexOf("\n", start);
    ui.source.focus();
    ui.source.setSelectionRange(start, end === -1 ? text.length : end);
    const lineHeight = parseFloat(getComputedStyle(ui.source).lineHeight) || 20;
    ui.source.scrollTop = Math.max(0, (number - 1) * lineHeight - ui.source.clientHeight / 2);
  }

  async function assemble() {
    const id = ++state.latestAssembly;
    const source = new TextEncoder().encode(ui.source.value);
    ui.assemble.disabled = true;
    const result = await run("ijasm", ["ijasm", SOURCE_NAME, OUTPUT_NAME], [[SOURCE_NAME, source]]);
    ui.assemble.disabled = false;
    if (id !== state.latestAssembly) {
      return;
    }
    const output = result.status === 0 ? result.files.get(OUTPUT_NAME) ?? null : null;
    showAssembled(output);
    const failed = result.status !== 0;
    const written = output === null ? "" : `: ${byteCount(output.length)}`;
    ui.assembleStatus.textContent = `${exitText("ijasm", result)}${written}`;
    ui.assembleStatus.classList.toggle("failed", failed);
    showMessages(decoder.decode(result.stderr));
    document.documentElement.dataset.assembled = String(id);
  }

  ui.assemble.addEventListener("click", assemble);
  ui.source.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      assemble();
    }
  });

  ui.download.addEventListener("click", () => {
    const url = URL.createObjectURL(
      new Blob([state.assembled], { type: "application/octet-stream" }),
    );
    const link = document.createElement("a");
    link.href = url;
    link.download = "prog.bin";
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), 0);
  });

  ui.send.addEventListener("click", () => {
    const bytes = state.assembled;
    ui.hexInput.value = formatHex(bytes);
    ui.hexError.hidden = true;
    ui.hexInput.removeAttribute("aria-invalid");
    setInput(bytes, TYPED_INPUT_NAME, `${byteCount(bytes.length)} from the assembler.`);
    ui.listing.focus();
  });

  // ---- Start: the tools and the example, then nothing more from the network. ----

  async function loadExample() {
    try {
      const response = await fetch(EXAMPLE_URL);
      if (!response.ok) {
        return `the example ${EXAMPLE_URL} could not be loaded (${response.status})`;
      }
      ui.source.value = await response.text();
      return null;
    } catch (error) {
      return `the example ${EXAMPLE_URL} could not be loaded: ${error.message}`;
    }
  }

  Promise.all([workerReady, loadExample()]).then(
    ([, exampleProblem]) => {
      ui.assemble.disabled = false;
      ui.pageStatus.textContent =
        exampleProblem === null ? "Ready." : `Ready, but ${exampleProblem}.`;
      ui.pageStatus.classList.toggle("failed", exampleProblem !== null);
      document.documentElement.dataset.ready = "true";
    },
    (error) => {
      ui.pageStatus.textContent = `The tools could not be loaded: ${error.message}`;
      ui.pageStatus.classList.add("failed");
    },
  );
}
