// The page's link and relay rules against a client on fake sockets and a stand-in sign-in state.
import { flushSync } from 'svelte';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { ProjectRegistry } from '../account/projects.svelte';
import { makeTestClient } from '../bridge/testing';
import { applyLinkRules } from './linkRules.svelte';

const RELAY = 'wss://127.0.0.1:47804/relay';

class FakeAuth {
  status = $state('loading');
  token = $state('');
}

let stop: () => void = () => {};

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  stop();
  vi.useRealTimers();
});

function page() {
  const auth = new FakeAuth();
  const test = makeTestClient();
  const projects = new ProjectRegistry(() => null);
  stop = $effect.root(() => applyLinkRules({ auth, client: test.client, projects }, { relayUrl: RELAY }));
  flushSync();
  const set = (status: string, token = auth.token) => {
    auth.status = status;
    auth.token = token;
    flushSync();
  };
  const relayRequests = (i: number) => {
    const socket = test.sockets()[i];
    return socket.sentMessages().filter((m) => m.type === 'enableRelay');
  };
  return { ...test, auth, projects, set, relayRequests };
}

test('connects once per signed-in period, to the project active when the period starts', () => {
  const { sockets, set, projects, client } = page();
  set('authorizing');
  set('loading');
  expect(sockets()).toHaveLength(0);
  set('signedin', 't1');
  expect(sockets().map((s) => s.url)).toEqual(['ws://127.0.0.1:7878']);
  // Switching projects while signed in is not this rule's business.
  const other = projects.add('Other', 'ws://127.0.0.1:9001');
  set('signedin', 't2');
  expect(sockets()).toHaveLength(1);
  set('signedout', '');
  expect(client.connected).toBe(false);
  set('signedin', 't3');
  expect(sockets().map((s) => s.url)).toEqual(['ws://127.0.0.1:7878', other.bridgeUrl]);
});

test('leaving "signedin" withdraws the relay before the bridge is let go, and nothing reconnects', () => {
  const { latest, sockets, set, client } = page();
  set('signedin', 'tok');
  latest().open();
  flushSync();
  set('loading');
  expect(latest().sentTypes().slice(-1)).toEqual(['disableRelay']);
  expect(latest().closeCalls).toBe(1);
  latest().serverClose();
  vi.advanceTimersByTime(10_000);
  expect(sockets()).toHaveLength(1);
  expect(client.relay).toEqual({ connected: false });
});

test('the relay is asked for when signed in, linked and holding a token: again after a new link and a new token', () => {
  const { latest, set, relayRequests } = page();
  set('signedin', '');
  latest().open();
  flushSync();
  expect(relayRequests(0)).toEqual([]);
  set('signedin', 'tok-1');
  expect(relayRequests(0)).toEqual([{ type: 'enableRelay', token: 'tok-1', relayUrl: RELAY }]);
  set('signedin', 'tok-2');
  expect(relayRequests(0).at(-1)).toEqual({ type: 'enableRelay', token: 'tok-2', relayUrl: RELAY });

  latest().serverClose();
  flushSync();
  vi.advanceTimersByTime(1500);
  latest().open();
  flushSync();
  expect(relayRequests(1).map((m) => m.token)).toContain('tok-2');
  expect(latest().sentTypes()[0]).toBe('requestDevices');
});

test('a refused project address leaves the page running and the client unlinked', () => {
  const { set, sockets, projects } = page();
  const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  projects.add('Broken', 'not an address');
  set('signedin', 'tok');
  expect(sockets()).toHaveLength(0);
  expect(errors).toHaveBeenCalledOnce();
  errors.mockRestore();
});
