// Lays out ijdis's control-flow graph with Graphviz, off the page's thread: a large graph can take
// seconds, and the page must go on answering meanwhile.
import { instance } from "@viz-js/viz";

const viz = instance();

self.onmessage = async ({ data }) => {
  try {
    const result = (await viz).render(data.dot, { format: "svg" });
    const errors = result.errors.map((error) => error.message);
    const svg = result.status === "success" ? result.output : null;
    self.postMessage({ id: data.id, svg, errors });
  } catch (error) {
    self.postMessage({ id: data.id, svg: null, errors: [String(error.message ?? error)] });
  }
};
