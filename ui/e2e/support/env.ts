import { fileURLToPath } from 'node:url';
import { chromiumFlags } from './chromium.mjs';

export const PREVIEW_PORT = Number(process.env.VELLUMCORD_E2E_PORT ?? 4187);

export const repoRoot = fileURLToPath(new URL('../../../', import.meta.url));

// Debian's Chromium, never a downloaded browser.
export const chromiumLaunchOptions = {
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: [...chromiumFlags],
};

export const daemonBinary = process.env.VELLUMCORD_DAEMON ?? `${repoRoot}build/dev/bin/vellumcord-daemon`;
