// The workers that run the tools, one lane per kind of job so that a new listing cancels only the
// listing's run. There are none until the tools are loaded.
import { WorkerLane, compileTool, scriptUrl } from "./runner.js";

let lanes = null;

// The tools and the worker script, downloaded and compiled.
export function loadTools() {
  return Promise.all([
    compileTool("ijdis.wasm"),
    compileTool("ijasm.wasm"),
    scriptUrl("tool-worker.js"),
  ]);
}

export function startLanes([ijdis, ijasm, workerCopy]) {
  const setup = { type: "modules", modules: { ijdis, ijasm } };
  lanes = Object.fromEntries(
    ["listing", "analysis", "assembly", "graph", "convert"].map((kind) => [
      kind, new WorkerLane("tool-worker.js", workerCopy, setup),
    ]),
  );
}

// The lanes by kind (listing, analysis, assembly, graph, convert), or null before startLanes.
export function toolLanes() {
  return lanes;
}
