// The switches every launch of Debian's Chromium here passes: the browser tests (support/env.ts),
// the page screenshot (screenshot-page.mjs) and the deck-frames benchmark, whose anchor runs with
// exactly these (bench/ imports this file from ui/). No sandbox, no GPU, no QUIC, and none of the
// background traffic a first run would start. A site that needs more adds its own after these.
export const chromiumFlags = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
