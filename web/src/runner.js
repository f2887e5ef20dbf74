// The page's side of the tool workers. Each kind of job has a worker of its own, so that a long
// listing never holds up an assembly; a job that is no longer wanted is cancelled by terminating
// its worker and starting a fresh one. A fresh worker starts from a copy of the script held in
// memory and gets the compiled tools from the page, so that a restart fetches nothing.

// A job whose result is no longer wanted is left to finish when it has run for less than this,
// and the next job waits for it; past it, its worker is terminated and replaced. Starting a worker
// costs more than a short job, so only a long one is worth cutting off.
const RESTART_AFTER_MS = 1000;

export class WorkerLane {
  // The first worker starts from `url`, its replacements from `copy`, a Blob URL of the same
  // script; `setup` is posted to each new worker first.
  constructor(url, copy, setup = null) {
    this.script = url;
    this.copy = copy;
    this.setup = setup;
    this.nextId = 1;
    this.running = null; // { id, startedAt, resolve, onPart, dropped } of the job in the worker
    this.timeLimitTimer = 0;
    this.queued = null; // the job to post when the worker is free
    this.restartTimer = 0;
    this.start();
  }

  start() {
    this.worker = new Worker(this.script, { type: "module" });
    this.worker.onmessage = ({ data }) => this.receive(data);
    this.worker.onerror = (event) => {
      event.preventDefault();
      this.settle(this.running, { failed: event.message || "the worker stopped" });
      this.restart();
    };
    if (this.setup !== null) {
      this.worker.postMessage(this.setup);
    }
  }

  post(job) {
    this.running = { ...job, startedAt: performance.now(), dropped: false };
    this.worker.postMessage({ ...job.message, id: job.id });
    clearTimeout(this.timeLimitTimer);
    if (job.timeLimit !== null) {
      this.timeLimitTimer = setTimeout(() => {
        this.settle(this.running, { timedOut: true });
        this.restart();
      }, job.timeLimit);
    }
  }

  settle(job, result) {
    if (job !== null && !job.dropped) {
      job.dropped = true;
      job.resolve(result);
    }
  }

  receive(data) {
    if (this.running === null || data.id !== this.running.id) {
      return;
    }
    if (data.type === "stdout") {
      if (!this.running.dropped) {
        this.running.onPart?.(data.part);
      }
      return;
    }
    this.settle(this.running, data);
    this.running = null;
    clearTimeout(this.restartTimer);
    clearTimeout(this.timeLimitTimer);
    if (this.queued !== null) {
      const job = this.queued;
      this.queued = null;
      this.post(job);
    }
  }

  restart() {
    clearTimeout(this.restartTimer);
    clearTimeout(this.timeLimitTimer);
    this.worker.terminate();
    this.running = null;
    this.script = this.copy;
    this.start();
    if (this.queued !== null) {
      const job = this.queued;
      this.queued = null;
      this.post(job);
    }
  }

  // Posts `message` as a new job, in place of any the lane holds; resolves with the worker's
  // answer, or with { cancelled: true } when a later job or drop() or cancel() comes first, or
  // with { timedOut: true } when the job has run `timeLimit` ms, its worker then terminated.
  // `onPart` gets each streamed part of the output.
  run(message, onPart = null, { timeLimit = null } = {}) {
    return new Promise((resolve) => {
      const job = { message, onPart, resolve, timeLimit, id: this.nextId++ };
      this.drop();
      if (this.running === null) {
        this.post(job);
      } else {
        this.queued = job;
      }
    });
  }

  // Gives up the lane's jobs: their promises resolve as cancelled at once; the one running is
  // left to finish if it is short, and terminated once it has run too long.
  drop() {
    if (this.queued !== null) {
      this.settle(this.queued, { cancelled: true });
      this.queued = null;
    }
    if (this.running !== null) {
      this.settle(this.running, { cancelled: true });
      clearTimeout(this.restartTimer);
      const left = RESTART_AFTER_MS - (performance.now() - this.running.startedAt);
      this.restartTimer = setTimeout(() => this.restart(), Math.max(0, left));
    }
  }

  // Stops the running job now, terminating its worker.
  cancel() {
    this.drop();
    if (this.running !== null) {
      this.restart();
    }
  }
}

// Fetches a worker's script once, for lanes to start it from memory.
export async function scriptUrl(url) {
  const response = await fetch(url);
  if (!response.ok) {
    throw new Error(`${url}: ${response.status} ${response.statusText}`);
  }
  return URL.createObjectURL(await response.blob());
}

export async function compileTool(url) {
  const response = await fetch(url);
  if (!response.ok) {
    throw new Error(`${url}: ${response.status} ${response.statusText}`);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}
