// The project scope the client tells the daemon: on every link whose "hello" says the daemon reads
// it, and again on each change while such a link is up.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { makeTestClient } from './testing';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const ACCEPTING = { type: 'hello', sessionId: 's1', mode: 'co-pilot', accepts: ['projectScope'] };

function scopesSent(socket: { sentMessages(): Record<string, unknown>[] }) {
  return socket.sentMessages().filter((m) => m.type === 'projectScope');
}

describe('projectScope', () => {
  test('goes after the hello of a daemon that reads it, and on every later link', () => {
    const { client, latest } = makeTestClient();
    client.setProjectScope(['/srv/app', '/srv/terms.pdf']);
    client.connect('ws://127.0.0.1:7878');
    latest().open();
    expect(scopesSent(latest())).toEqual([]);
    latest().receive(ACCEPTING);
    expect(scopesSent(latest())).toEqual([{ type: 'projectScope', paths: ['/srv/app', '/srv/terms.pdf'] }]);

    latest().serverClose();
    vi.advanceTimersByTime(1500);
    latest().open();
    latest().receive(ACCEPTING);
    expect(scopesSent(latest())).toEqual([{ type: 'projectScope', paths: ['/srv/app', '/srv/terms.pdf'] }]);
  });

  test('goes again when the scope changes while linked, and not when it stays the same', () => {
    const { client, latest } = makeTestClient();
    client.connect('ws://127.0.0.1:7878');
    latest().open();
    latest().receive(ACCEPTING);
    expect(scopesSent(latest())).toEqual([]);
    client.setProjectScope([]);
    client.setProjectScope(['/srv/app']);
    client.setProjectScope(['/srv/app']);
    expect(scopesSent(latest())).toEqual([
      { type: 'projectScope', paths: [] },
      { type: 'projectScope', paths: ['/srv/app'] },
    ]);
  });

  test.each([
    ['names nothing', { type: 'hello', sessionId: 's1', mode: 'co-pilot' }],
    ['names other messages', { type: 'hello', sessionId: 's1', mode: 'co-pilot', accepts: ['somethingElse'] }],
  ])('is never sent to a daemon whose hello %s', (_case, hello) => {
    const { client, latest } = makeTestClient();
    client.setProjectScope(['/srv/app']);
    client.connect('ws://127.0.0.1:7878');
    latest().open();
    latest().receive(hello);
    client.setProjectScope(['/srv/other']);
    expect(scopesSent(latest())).toEqual([]);
  });

  test('a new link waits for its own hello: the old daemon’s word does not carry over', () => {
    const { client, latest } = makeTestClient();
    client.connect('ws://127.0.0.1:7878');
    latest().open();
    latest().receive(ACCEPTING);
    client.reconnect('ws://127.0.0.1:9001');
    latest().open();
    client.setProjectScope(['/srv/app']);
    expect(scopesSent(latest())).toEqual([]);
    latest().receive({ type: 'hello', sessionId: 's2', mode: 'co-pilot' });
    expect(scopesSent(latest())).toEqual([]);
  });
});

describe('projectScope to a daemon that asks for the operator’s proof', () => {
  test('waits for the proof to be accepted, then goes, once, with the scope then in force', async () => {
    const { client, latest } = makeTestClient({ prove: vi.fn(() => Promise.resolve('p1')) });
    client.setProjectScope(['/srv/app']);
    client.connect('ws://127.0.0.1:7878');
    latest().open();
    latest().receive({ ...ACCEPTING, operatorChallenge: 'c1' });
    await vi.advanceTimersByTimeAsync(0);
    expect(latest().sentTypes()).toContain('operatorProof');
    expect(scopesSent(latest())).toEqual([]);
    latest().receive({ type: 'operatorAccepted' });
    expect(scopesSent(latest())).toEqual([{ type: 'projectScope', paths: ['/srv/app'] }]);
    // The proof is in: a change goes at once.
    client.setProjectScope(['/srv/app', '/srv/b.csv']);
    expect(scopesSent(latest())).toEqual([
      { type: 'projectScope', paths: ['/srv/app'] },
      { type: 'projectScope', paths: ['/srv/app', '/srv/b.csv'] },
    ]);
  });
});
