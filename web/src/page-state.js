// What the listing lists and what it is linked with. This module alone changes it, through the
// functions below; every panel reads it through `page`, whose fields cannot be assigned.
const state = {
  // What the listing shows: the assembler's output ("source") or bytes typed or opened ("bytes").
  listingFollows: "source",
  input: null, // { bytes, name, note, version } being listed
  inputVersion: 0, // changes counted of what is to be listed: a result for an older one is late
  assembled: null, // bytes of the last assembly that succeeded, for the current source
  sourceMap: null, // from parseAssemblerListing, for `assembled`
  sourceVersion: 0, // edits counted, to tell a current assembly from an old one
  link: null, // linkListing() of the listing shown, when it is current and small enough
  listedText: "", // the listing shown, kept when small enough to link
};

// Each field of `state`, read-only.
export const page = Object.freeze(Object.defineProperties({}, Object.fromEntries(
  Object.keys(state).map((key) => [key, { get: () => state[key], enumerable: true }]),
)));

// Whether `input` is still what the listing is to show: nothing was typed, opened or edited since
// it was taken. A run that finishes for any other input shows its output, never as current.
export function stillWanted(input) {
  return state.input === input && input.version === state.inputVersion;
}

// What is to be listed changes: from now on, whatever comes back for the earlier input is late.
export function nextInputVersion() {
  state.inputVersion++;
}

// `version`: the inputVersion the bytes were taken at; an assembly's are those of its start.
export function takeInput(bytes, name, note, follows, version = state.inputVersion) {
  state.input = { bytes, name, note, version };
  state.listingFollows = follows;
}

export function dropInput() {
  state.input = null;
}

// The listing follows what was changed last: from now on, the source.
export function followSource() {
  state.listingFollows = "source";
}

export function nextSourceVersion() {
  state.sourceVersion++;
}

export function setAssembly(bytes, sourceMap) {
  state.assembled = bytes;
  state.sourceMap = sourceMap;
}

export function setLink(link) {
  state.link = link;
}

export function setListedText(text) {
  state.listedText = text;
}
