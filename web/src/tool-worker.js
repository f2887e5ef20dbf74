// Runs ijdis and ijasm, compiled to WASI, for the page. The page hands over the compiled modules
// once, then one job at a time; a job the page no longer wants ends with the worker itself, which
// the page terminates and replaces.
import { ConsoleStdout, File, OpenFile, PreopenDirectory, WASI } from "@bjorn3/browser_wasi_shim";

// While a job streams its standard output, a part is posted once this many bytes have gathered or
// this long has passed, so that the first lines show while the rest is still being listed.
const STREAM_PART_BYTES = 1 << 20;
const STREAM_PART_MS = 40;

let modules = null;

self.onmessage = ({ data }) => {
  if (data.type === "modules") {
    modules = data.modules;
    return;
  }
  const result = runTool(modules[data.tool], data);
  const transfer = [result.stdout.buffer, result.stderr.buffer];
  for (const bytes of result.files.values()) {
    transfer.push(bytes.buffer);
  }
  self.postMessage({ type: "result", id: data.id, ...result }, transfer);
};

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
    const taken = this.bytes.slice(0, this.length);
    this.length = 0;
    return taken;
  }
}

// A sink that posts what it holds to the page as it goes, so that it never holds the whole output.
class StreamingSink extends Sink {
  constructor(id) {
    super();
    this.id = id;
    this.postedAt = performance.now();
  }
  append(chunk) {
    super.append(chunk);
    const now = performance.now();
    if (this.length >= STREAM_PART_BYTES || now - this.postedAt >= STREAM_PART_MS) {
      const part = this.take();
      self.postMessage({ type: "stdout", id: this.id, part }, [part.buffer]);
      this.postedAt = now;
    }
  }
}

// Runs one tool with `args` as its argv, `files` (bytes, or text to write as UTF-8) in its
// preopened working directory and an empty standard input; returns its exit status (null if it
// trapped), both output streams (with `stream`, only the part of standard output not yet
// posted) and the files it created.
function runTool(module, { id, args, files, stream }) {
  const directory = new PreopenDirectory(
    ".",
    new Map(files.map(([name, contents]) => [
      name,
      new File(typeof contents === "string" ? new TextEncoder().encode(contents) : contents),
    ])),
  );
  const stdout = stream ? new StreamingSink(id) : new Sink();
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
