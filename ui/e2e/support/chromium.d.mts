// The types of chromium.mjs, which plain Node scripts import as well.
export declare const chromiumFlags: readonly string[];
