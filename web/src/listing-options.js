// The listing's options: the -a and -l boxes above it.
const addresses = document.getElementById("opt-addresses");
const labels = document.getElementById("opt-labels");

// The options as ijdis takes them.
export function listingOptions() {
  const options = [];
  if (addresses.checked) {
    options.push("-a");
  }
  if (labels.checked) {
    options.push("-l");
  }
  return options;
}

// The options as they are kept across a reload and put in a link.
export function chosenOptions() {
  return { addresses: addresses.checked, labels: labels.checked };
}

export function restoreOptions(options) {
  addresses.checked = options?.addresses === true;
  labels.checked = options?.labels === true;
}

export function onOptionsChange(listener) {
  for (const box of [addresses, labels]) {
    box.addEventListener("change", listener);
  }
}
