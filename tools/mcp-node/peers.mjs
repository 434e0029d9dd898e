// The MCP tests' peers of the real daemon: agents through the official SDK's client (over HTTP
// and over --mcp-stdio), the operator over the bridge WebSocket, and raw HTTP for the transport's
// rules that a client library never breaks.
import { createHmac } from 'node:crypto';
import http from 'node:http';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { daemonPath } from './daemon.mjs';

// An agent over HTTP; `name` is its clientInfo.name, which the cards show.
export async function httpAgent(daemon, name) {
  const client = new Client({ name, version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(daemon.url));
  await client.connect(transport);
  return { client, transport };
}

// An agent that starts `vellumcord-daemon --mcp-stdio` as its server, as agents configured with
// a command do; `stderr` collects what the relay says there.
export async function stdioAgent(daemon, name) {
  const client = new Client({ name, version: '1.0.0' });
  const transport = new StdioClientTransport({
    command: daemonPath(),
    args: ['--mcp-stdio', '--bridge-port', String(daemon.port)],
    stderr: 'pipe',
  });
  let stderr = '';
  const started = client.connect(transport);
  transport.stderr?.on('data', (chunk) => (stderr += chunk));
  await started;
  return { client, transport, stderr: () => stderr };
}

export function text(result) {
  return result.content
    .filter((block) => block.type === 'text')
    .map((block) => block.text)
    .join('\n');
}

// The operator's page as the daemon sees it: a bridge client that decides and sets the mode.
export class Operator {
  #socket;
  #messages = [];
  #waiters = [];

  // Linked once the daemon has greeted it; to a daemon that holds a key (`daemon.key`) it proves it
  // is the operator, as the cockpit's page does, unless `prove` is false (a bridge client that is
  // no operator: an observer).
  static async link(daemon, { prove = true } = {}) {
    const operator = new Operator();
    const hello = await operator.#open(daemon);
    if (prove && daemon.key && hello.operatorChallenge) {
      const proof = createHmac('sha256', daemon.key)
        .update(`vellumcord-operator-v1\n${hello.sessionId}\n${hello.operatorChallenge}`)
        .digest('hex');
      operator.#socket.send(JSON.stringify({ type: 'operatorProof', proof }));
      await operator.next((message) => message.type === 'operatorAccepted');
    }
    return operator;
  }

  async #open(daemon) {
    this.#socket = new WebSocket(`ws://127.0.0.1:${daemon.port}`);
    this.#socket.addEventListener('message', (event) => {
      const message = JSON.parse(event.data);
      this.#messages.push(message);
      for (const waiter of [...this.#waiters]) waiter();
    });
    return this.next((message) => message.type === 'hello');
  }

  // The first message (received already or later) that matches; each is taken once.
  next(match, timeout = 15000) {
    return new Promise((resolve, reject) => {
      const look = () => {
        const index = this.#messages.findIndex(match);
        if (index < 0) return false;
        const [message] = this.#messages.splice(index, 1);
        clearTimeout(timer);
        this.#waiters = this.#waiters.filter((waiter) => waiter !== look);
        resolve(message);
        return true;
      };
      const timer = setTimeout(() => {
        this.#waiters = this.#waiters.filter((waiter) => waiter !== look);
        reject(
          new Error(
            `no matching bridge message in ${timeout} ms; got ${JSON.stringify(this.#messages.map((m) => m.type))}`,
          ),
        );
      }, timeout);
      if (!look()) this.#waiters.push(look);
    });
  }

  // Whether a message that matches comes within `within` ms.
  async receives(match, within) {
    try {
      await this.next(match, within);
      return true;
    } catch {
      return false;
    }
  }

  card() {
    return this.next((message) => message.type === 'approvalRequested').then((message) => message.approval);
  }

  decide(id, approve, reason) {
    this.#socket.send(JSON.stringify({ type: 'decide', decision: { id, approve, ...(reason ? { reason } : {}) } }));
  }

  async setMode(mode) {
    this.askMode(mode);
    await this.next((message) => message.type === 'modeChanged' && message.mode === mode);
  }

  // Sends "setMode" without waiting for the change (which a client that is no operator never gets).
  askMode(mode) {
    this.#socket.send(JSON.stringify({ type: 'setMode', mode }));
  }

  close() {
    this.#socket.close();
  }
}

// One raw HTTP request to the daemon; `headers` may set Host. Resolves with status, headers, body.
export function rawRequest(daemon, { method = 'POST', path = '/mcp', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request(
      { host: '127.0.0.1', port: daemon.port, method, path, headers, agent: false },
      (response) => {
        let data = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => (data += chunk));
        response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: data }));
      },
    );
    request.on('error', reject);
    if (body !== undefined) request.write(body);
    request.end();
  });
}

export const jsonHeaders = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' };

export const initializeBody = JSON.stringify({
  jsonrpc: '2.0',
  id: 1,
  method: 'initialize',
  params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
});
