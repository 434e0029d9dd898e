// Real agents at the controls: the official SDK's client against the real daemon over HTTP and
// over --mcp-stdio, the test playing the operator over the bridge.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { daemonPath, startDaemon } from '../daemon.mjs';
import { httpAgent, initializeBody, jsonHeaders, Operator, rawRequest, stdioAgent, text } from '../peers.mjs';

const TOOLS = [
  'list_devices',
  'boot_web',
  'navigate',
  'attach_android',
  'attach_ios',
  'detach',
  'tap',
  'type_text',
  'scroll',
  'screenshot',
  'get_ui_tree',
  'get_layout',
  'get_design_tokens',
  'compare',
  'wait_for',
];
const OBSERVING = new Set([
  'list_devices',
  'screenshot',
  'get_ui_tree',
  'get_layout',
  'get_design_tokens',
  'compare',
  'wait_for',
]);

// Every command offered as a tool is listed (the table may offer more than these), and the
// commands that are not tools are not.
function assertOffersTheTools(tools) {
  const names = tools.map((tool) => tool.name);
  for (const name of TOOLS) assert.ok(names.includes(name), `${name} is listed`);
  for (const name of ['fail', 'demo', 'help']) assert.ok(!names.includes(name), `${name} is not a tool`);
  assert.equal(new Set(names).size, names.length, 'each tool once');
}

// The agent's call and the operator's decision of its card; resolves with the card and the result.
async function cleared(operator, call, decide) {
  const pending = call();
  const card = await operator.card();
  decide(card);
  return { card, result: await pending };
}

// A daemon (and an operator linked to it) for the tests of the enclosing suite; with `key`, the
// daemon is handed an operator key as the cockpit hands it one, and the operator proves it.
function liveDaemon({ withOperator = false, key } = {}) {
  const live = {};
  before(async () => {
    live.daemon = await startDaemon({ key });
    if (withOperator) live.operator = await Operator.link(live.daemon);
  });
  after(async () => {
    live.operator?.close();
    assert.equal(await live.daemon.stop(), 0, live.daemon.stderr());
  });
  return live;
}

describe('tools and clearance over HTTP', () => {
  const live = liveDaemon({ withOperator: true });

  test('the tool list is the command table, with schemas that take nothing else and every hint stated', async () => {
    const { client } = await httpAgent(live.daemon, 'lister');
    const { tools } = await client.listTools();
    assertOffersTheTools(tools);
    for (const tool of tools) {
      assert.equal(tool.inputSchema.type, 'object', tool.name);
      assert.equal(tool.inputSchema.additionalProperties, false, tool.name);
      assert.ok(tool.description.length > 0, tool.name);
      // Every hint is stated: one left out reads as destructive and open world.
      for (const hint of ['readOnlyHint', 'destructiveHint', 'openWorldHint'])
        assert.equal(typeof tool.annotations[hint], 'boolean', `${tool.name}: ${hint}`);
      if (!TOOLS.includes(tool.name)) continue;
      assert.deepEqual(
        [tool.annotations.readOnlyHint, tool.annotations.destructiveHint, tool.annotations.openWorldHint],
        [OBSERVING.has(tool.name), tool.name === 'detach', tool.name === 'boot_web' || tool.name === 'navigate'],
        tool.name,
      );
    }
    const byName = Object.fromEntries(tools.map((tool) => [tool.name, tool]));
    assert.deepEqual(byName.boot_web.inputSchema.required, ['url']);
    assert.ok(!('outputSchema' in byName.screenshot), 'a screenshot carries no structuredContent');
    assert.ok('outputSchema' in byName.get_ui_tree);
    await client.close();
  });

  test('a mutating call waits for the operator, shows the agent and the exact call, and runs once approved', async () => {
    const { client } = await httpAgent(live.daemon, 'my-agent');
    const { card, result } = await cleared(
      live.operator,
      () => client.callTool({ name: 'attach_android', arguments: {} }),
      (card) => live.operator.decide(card.id, true),
    );
    assert.match(card.summary, /^my-agent · /);
    assert.equal(card.action.type, 'attachAndroid');
    assert.ok(!result.isError, text(result));
    assert.match(text(result), /android-\d+/);
    const logged = await live.operator.next(
      (message) => message.type === 'actionLogged' && message.entry.summary === card.summary,
    );
    assert.equal(logged.entry.gated, true);

    // The next call without `device` goes to the session this agent started.
    const shot = await client.callTool({ name: 'screenshot', arguments: {} });
    assert.ok(!shot.isError, text(shot));
    const image = shot.content.find((block) => block.type === 'image');
    assert.equal(image.mimeType, 'image/jpeg');
    assert.ok(
      Buffer.from(image.data, 'base64')
        .subarray(0, 2)
        .equals(Buffer.from([0xff, 0xd8])),
      'a JPEG',
    );
    assert.match(text(shot), new RegExp(card.action.device));
    await client.close();
  });

  test('a denied call does nothing and says so, with the reason', async () => {
    const { client } = await httpAgent(live.daemon, 'denied-agent');
    const before = (await client.callTool({ name: 'list_devices', arguments: {} })).structuredContent.devices.length;
    const { card, result } = await cleared(
      live.operator,
      () => client.callTool({ name: 'attach_ios', arguments: { flutter: true } }),
      (card) => live.operator.decide(card.id, false, 'not now'),
    );
    assert.equal(result.isError, true);
    assert.equal(text(result), `The operator denied ${card.summary}. Nothing was done. Reason: not now`);
    const after = (await client.callTool({ name: 'list_devices', arguments: {} })).structuredContent.devices.length;
    assert.equal(after, before);
    await client.close();
  });

  test('an observing call runs at once under co-pilot and waits for the operator under manual', async () => {
    const { client } = await httpAgent(live.daemon, 'observer');
    await cleared(
      live.operator,
      () => client.callTool({ name: 'attach_android', arguments: {} }),
      (card) => live.operator.decide(card.id, true),
    );
    const tree = await client.callTool({ name: 'get_ui_tree', arguments: {} });
    assert.ok(!tree.isError, text(tree));
    assert.equal(typeof tree.structuredContent.nodeCount, 'number');
    assert.deepEqual(JSON.parse(tree.content[0].text), tree.structuredContent);

    await live.operator.setMode('manual');
    try {
      const { card, result } = await cleared(
        live.operator,
        () => client.callTool({ name: 'get_layout', arguments: {} }),
        (card) => live.operator.decide(card.id, true),
      );
      assert.match(card.summary, /^observer · /);
      assert.ok(!result.isError, text(result));
      assert.equal(typeof result.structuredContent, 'object');
    } finally {
      await live.operator.setMode('co-pilot');
    }
    await client.close();
  });

  test('progress keeps a wait longer than the client timeout alive, and stops with the result', async () => {
    const { client } = await httpAgent(live.daemon, 'patient');
    const progress = [];
    const started = Date.now();
    const pending = client.callTool({ name: 'attach_ios', arguments: {} }, undefined, {
      timeout: 12500,
      resetTimeoutOnProgress: true,
      onprogress: (notification) => progress.push(notification),
    });
    const card = await live.operator.card();
    // Past the client's own timeout, kept alive by the notification at 10 s.
    await new Promise((resolve) => setTimeout(resolve, 15000));
    live.operator.decide(card.id, true);
    const result = await pending;
    assert.ok(Date.now() - started > 12500);
    assert.ok(!result.isError, text(result));
    assert.ok(progress.length >= 1);
    for (const [index, notification] of progress.entries()) {
      assert.equal(notification.message, "waiting for the operator's clearance");
      assert.equal(notification.total, undefined);
      if (index > 0) assert.ok(notification.progress > progress[index - 1].progress);
    }
    assert.ok(progress[0].progress >= 10);
    await client.close();
  });

  test('a waiting call keeps waiting while the page reconnects, and the next operator is shown it', async () => {
    const { client } = await httpAgent(live.daemon, 'steady');
    const pending = client.callTool({ name: 'attach_ios', arguments: {} });
    const card = await live.operator.card();
    live.operator.close();
    live.operator = await Operator.link(live.daemon);
    const shown = await live.operator.card();
    assert.equal(shown.id, card.id);
    live.operator.decide(shown.id, true);
    const result = await pending;
    assert.ok(!result.isError, text(result));
    await client.close();
  });

  test('a cancelled waiting call withdraws its card and is logged cancelled', async () => {
    const { client } = await httpAgent(live.daemon, 'quitter');
    const abort = new AbortController();
    const pending = client.callTool({ name: 'attach_android', arguments: {} }, undefined, { signal: abort.signal });
    const card = await live.operator.card();
    abort.abort();
    await assert.rejects(pending);
    await live.operator.next((message) => message.type === 'approvalResolved' && message.id === card.id);
    const logged = await live.operator.next(
      (message) => message.type === 'actionLogged' && message.entry.summary === card.summary,
    );
    assert.equal(logged.entry.result.error.code, 'cancelled');
    await client.close();
  });

  test("two agents' calls without a device each land on their own session", async () => {
    const first = await httpAgent(live.daemon, 'first');
    const second = await httpAgent(live.daemon, 'second');
    const a = await cleared(
      live.operator,
      () => first.client.callTool({ name: 'attach_android', arguments: {} }),
      (card) => live.operator.decide(card.id, true),
    );
    const b = await cleared(
      live.operator,
      () => second.client.callTool({ name: 'attach_ios', arguments: {} }),
      (card) => live.operator.decide(card.id, true),
    );
    const firstShot = await first.client.callTool({ name: 'screenshot', arguments: {} });
    const secondShot = await second.client.callTool({ name: 'screenshot', arguments: {} });
    assert.match(text(firstShot), new RegExp(`\\b${a.card.action.device}\\b`));
    assert.match(text(secondShot), new RegExp(`\\b${b.card.action.device}\\b`));
    assert.notEqual(a.card.action.device, b.card.action.device);
    await first.client.close();
    await second.client.close();
  });

  test('bad arguments and unknown tools are refused before anything waits', async () => {
    const { client } = await httpAgent(live.daemon, 'sloppy');
    const extra = await client.callTool({ name: 'tap', arguments: { target: 'Add item', force: true } });
    assert.equal(extra.isError, true);
    const missing = await client.callTool({ name: 'boot_web', arguments: {} });
    assert.equal(missing.isError, true);
    await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), /-32602/);
    assert.equal(await live.operator.receives((message) => message.type === 'approvalRequested', 300), false);
    await client.close();
  });
});

describe('without an operator', () => {
  const live = liveDaemon();

  test('a call that needs clearance fails at once, and an observing one still runs', async () => {
    const { client } = await httpAgent(live.daemon, 'alone');
    const started = Date.now();
    const result = await client.callTool({ name: 'attach_android', arguments: {} });
    assert.ok(Date.now() - started < 5000);
    assert.equal(result.isError, true);
    assert.match(text(result), /Nobody is at the cockpit to clear alone · .*Nothing was done\./);
    const listed = await client.callTool({ name: 'list_devices', arguments: {} });
    assert.deepEqual(listed.structuredContent, { devices: [] });
    await client.close();
  });
});

describe('with the operator key', () => {
  const live = liveDaemon({ withOperator: true, key: randomBytes(32) });

  test('a bridge client without the proof can neither decide nor change the mode', async () => {
    const stranger = await Operator.link(live.daemon, { prove: false });
    const { client } = await httpAgent(live.daemon, 'keyed-agent');
    const pending = client.callTool({ name: 'attach_android', arguments: {} });
    const card = await live.operator.card();
    assert.equal((await stranger.card()).id, card.id, 'an observer is shown the card too');
    stranger.decide(card.id, true);
    stranger.askMode('manual');
    await live.daemon.said(/client \d+ is not the operator: decide ignored/);
    await live.daemon.said(/client \d+ is not the operator: setMode ignored/);
    assert.equal(await live.operator.receives((message) => message.type === 'modeChanged', 500), false);
    assert.equal(await live.operator.receives((message) => message.type === 'approvalResolved', 0), false);
    live.operator.decide(card.id, false);
    const result = await pending;
    assert.equal(result.isError, true);
    assert.equal(text(result), `The operator denied ${card.summary}. Nothing was done.`);
    stranger.close();
    await client.close();
  });

  test("a waiting call outlives the operator's reconnection; meanwhile, with only an observer linked, a new one fails at once", async () => {
    const { client } = await httpAgent(live.daemon, 'steady-keyed');
    const pending = client.callTool({ name: 'attach_ios', arguments: {} });
    const card = await live.operator.card();
    const stranger = await Operator.link(live.daemon, { prove: false });
    await stranger.next((message) => message.type === 'approvalRequested' && message.approval.id === card.id);
    const gone = live.daemon.stderr().match(/client \d+ disconnected/g)?.length ?? 0;
    live.operator.close();
    await live.daemon.said(new RegExp(`(?:client \\d+ disconnected[\\s\\S]*?){${gone + 1}}`));

    // A bridge client is linked, but no proven one: nobody can clear, so nothing new waits.
    const other = await httpAgent(live.daemon, 'hasty');
    // At once: a call held for the observer would outlast the client's 5 s and be rejected.
    const refused = await other.client.callTool({ name: 'attach_android', arguments: {} }, undefined, {
      timeout: 5000,
    });
    assert.equal(refused.isError, true);
    assert.match(text(refused), /^Nobody is at the cockpit to clear hasty · /);
    assert.equal(await stranger.receives((message) => message.type === 'approvalRequested', 300), false);

    live.operator = await Operator.link(live.daemon);
    const shown = await live.operator.card();
    assert.equal(shown.id, card.id, 'the replay shows the waiting card again');
    live.operator.decide(shown.id, true);
    const result = await pending;
    assert.ok(!result.isError, text(result));
    stranger.close();
    await other.client.close();
    await client.close();
  });
});

describe('sessions and the transport rules', () => {
  const live = liveDaemon();

  test('ten clients that never end their sessions leave no more than eight', async () => {
    const agents = [];
    for (let i = 0; i < 10; i++) agents.push(await httpAgent(live.daemon, `forgetful-${i}`));
    await live.daemon.said(/ended: the least recently used, past the cap of 8 sessions \(7 open\)/);
    const counts = [...live.daemon.stderr().matchAll(/MCP session \d+ started for \S+ \([\d-]+, (\d+) open\)/g)].map(
      (match) => Number(match[1]),
    );
    assert.equal(Math.max(...counts), 8);
    // The oldest were evicted; the newest still answer.
    await assert.rejects(agents[0].client.ping());
    await agents[9].client.ping();
    for (const agent of agents) await agent.client.close();
  });

  test('a foreign Host or Origin gets 403, a missing session 400, an unknown one 404', async () => {
    const host = `127.0.0.1:${live.daemon.port}`;
    const cases = [
      { headers: { ...jsonHeaders, Host: 'evil.example:80' }, body: initializeBody, status: 403 },
      { headers: { ...jsonHeaders, Host: host, Origin: 'http://evil.example' }, body: initializeBody, status: 403 },
      { headers: { ...jsonHeaders, Host: host, Origin: 'cockpit://localhost' }, body: initializeBody, status: 403 },
      {
        headers: { ...jsonHeaders, Host: host, Origin: `http://localhost:${live.daemon.port}` },
        body: initializeBody,
        status: 200,
      },
      { headers: { ...jsonHeaders, Host: `localhost:${live.daemon.port}` }, body: initializeBody, status: 200 },
      {
        headers: { ...jsonHeaders, Host: host },
        body: JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/list' }),
        status: 400,
      },
      {
        headers: { ...jsonHeaders, Host: host, 'Mcp-Session-Id': '0123456789abcdef0123456789abcdef' },
        body: JSON.stringify({ jsonrpc: '2.0', id: 3, method: 'tools/list' }),
        status: 404,
      },
    ];
    for (const { headers, body, status } of cases) {
      const response = await rawRequest(live.daemon, { headers, body });
      assert.equal(response.status, status, JSON.stringify(headers));
      if (status === 400) assert.equal(JSON.parse(response.body).error.code, -32600);
    }
  });
});

describe('over --mcp-stdio', () => {
  const live = liveDaemon({ withOperator: true });

  test('the same tools, a call cleared through the relay, and the end of input withdraws what waits', async () => {
    const agent = await stdioAgent(live.daemon, 'stdio-agent');
    assertOffersTheTools((await agent.client.listTools()).tools);
    const { card, result } = await cleared(
      live.operator,
      () => agent.client.callTool({ name: 'attach_android', arguments: {} }),
      (card) => live.operator.decide(card.id, true),
    );
    assert.match(card.summary, /^stdio-agent · /);
    assert.ok(!result.isError, text(result));

    const waiting = agent.client.callTool({ name: 'attach_ios', arguments: {} }).catch(() => 'closed');
    const held = await live.operator.card();
    await agent.client.close();
    await live.operator.next((message) => message.type === 'approvalResolved' && message.id === held.id);
    assert.equal(await waiting, 'closed');
    await live.daemon.said(/MCP session \d+ of stdio-agent ended: the client ended it/);
  });
});

describe('over --mcp-stdio with no daemon', () => {
  let port;
  before(async () => {
    const daemon = await startDaemon();
    port = daemon.port;
    await daemon.stop();
  });

  test('initialize fails saying the cockpit is not running', async () => {
    await assert.rejects(stdioAgent({ port }, 'early'), /The Vellumcord cockpit is not running/);
  });

  test('its standard output holds protocol messages only, and a stateless probe gets -32601', async () => {
    const relay = spawn(daemonPath(), ['--mcp-stdio', '--bridge-port', String(port)], {
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let out = '';
    relay.stdout.setEncoding('utf8');
    relay.stdout.on('data', (chunk) => (out += chunk));
    const ended = new Promise((resolve) => relay.on('exit', resolve));
    relay.stdin.write(`${initializeBody}\n`);
    relay.stdin.end(`${JSON.stringify({ jsonrpc: '2.0', id: 'probe', method: 'server/discover' })}\n`);
    assert.equal(await ended, 0);
    const lines = out
      .trimEnd()
      .split('\n')
      .map((line) => JSON.parse(line));
    assert.equal(lines.length, 2, out);
    const byId = Object.fromEntries(lines.map((message) => [message.id, message]));
    assert.match(byId[1].error.message, /The Vellumcord cockpit is not running/);
    assert.equal(byId.probe.error.code, -32601);
  });
});
