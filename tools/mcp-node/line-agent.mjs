// An agent through the official SDK's client, driven one line at a time, for the real-window
// tests and screenshots (written in Python, which has no MCP client of its own):
//   node line-agent.mjs URL NAME
// connects to the daemon's endpoint at URL as clientInfo.name NAME and prints {"ready":true}; each
// line read, {"id":…, "tool":…, "arguments":{…}}, starts that call, and its result is printed as
// {"id":…, "result":{…}} (or {"id":…, "error":"…"} when the call itself failed) once it comes.
// Calls may wait side by side for the operator. Each waits up to ten minutes (the daemon's own
// clearance cap) and the timeout is reset by the progress the daemon sends while it waits, as an
// agent that expects the operator to take a while does. End of input ends the session.
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, name] = process.argv.slice(2);
if (!url || !name) {
  console.error('usage: node line-agent.mjs URL NAME');
  process.exit(2);
}

const client = new Client({ name, version: '1.0.0' });
const transport = new StreamableHTTPClientTransport(new URL(url));
await client.connect(transport);
const say = (message) => process.stdout.write(JSON.stringify(message) + '\n');
say({ ready: true });

const calls = [];
const lines = createInterface({ input: process.stdin });
lines.on('line', (line) => {
  if (!line.trim()) return;
  const { id, tool, arguments: args = {} } = JSON.parse(line);
  calls.push(
    client
      .callTool({ name: tool, arguments: args }, undefined, {
        timeout: 600_000,
        resetTimeoutOnProgress: true,
        onprogress: () => {},
      })
      .then(
        (result) => say({ id, result }),
        (error) => say({ id, error: String(error?.message ?? error) }),
      ),
  );
});
lines.on('close', async () => {
  await Promise.allSettled(calls);
  await transport.terminateSession().catch(() => {});
  await client.close();
});
