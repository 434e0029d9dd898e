// One scenario of the MCP conformance suite against the real daemon:
//   node conformance.mjs SCENARIO
// Starts the daemon (VELLUMCORD_DAEMON) on a free port, runs `conformance server --url … --scenario
// SCENARIO`, and exits with the suite's code (0 when no check failed), after the daemon has ended
// cleanly.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDaemon } from './daemon.mjs';

const scenario = process.argv[2];
if (!scenario) {
  console.error('usage: node conformance.mjs SCENARIO');
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const cli = join(here, 'node_modules', '@modelcontextprotocol', 'conformance', 'dist', 'index.js');

const daemon = await startDaemon();
const code = await new Promise((resolve) => {
  const run = spawn(process.execPath, [cli, 'server', '--url', daemon.url, '--scenario', scenario], {
    stdio: 'inherit',
  });
  run.on('exit', (exitCode) => resolve(exitCode ?? 1));
});
const daemonCode = await daemon.stop();
if (daemonCode !== 0) {
  console.error(`the daemon ended with ${daemonCode}:\n${daemon.stderr()}`);
  process.exit(1);
}
process.exit(code);
