// The page's link and relay rules against a client on fake sockets and a stand-in sign-in state.
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ProjectRegistry } from '../account/projects.svelte';
import { makeTestClient } from '../bridge/testing';
import { applyLinkRules } from './linkRules.svelte';
import { RemoteControlChoice } from '../account/remoteControl.svelte';
import { toggleRemoteControl } from '../account/settings';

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
  const remote = new RemoteControlChoice(null);
  stop = $effect.root(() => applyLinkRules({ auth, client: test.client, projects, remote }, { relayUrl: RELAY }));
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
  return { ...test, auth, projects, remote, set, relayRequests };
}

test('connects once per signed-in period, to the project active when the period starts', () => {
  const { sockets, set, projects, client } = page();
  set('authorizing');
  set('loading');
  expect(sockets()).toHaveLength(0);
  set('signedin', 't1');
  expect(sockets().map((s) => s.url)).toEqual(['ws://127.0.0.1:7878']);
  set('signedin', 't2');
  expect(sockets()).toHaveLength(1);
  set('signedout', '');
  expect(client.connected).toBe(false);
  // A project created while signed out moves nothing; the next period links to it.
  const other = projects.add('Other', 'ws://127.0.0.1:9001');
  expect(sockets()).toHaveLength(1);
  set('signedin', 't3');
  expect(sockets().map((s) => s.url)).toEqual(['ws://127.0.0.1:7878', other.bridgeUrl]);
});

describe('a project picked or created while linked', () => {
  // Signed in on "Local" with a token, its link up; "Other" exists from before the sign-in.
  function linked(off = false) {
    const t = page();
    t.projects.add('Other', 'ws://127.0.0.1:9001');
    t.projects.select('local');
    if (off) t.remote.switchOff();
    t.set('signedin', 'tok');
    t.latest().open();
    flushSync();
    return t;
  }

  test.each([
    ['picking another project', (p: ProjectRegistry) => p.select('other-1'), 'ws://127.0.0.1:9001'],
    ['picking the active project again', (p: ProjectRegistry) => p.select('local'), 'ws://127.0.0.1:7878'],
    ['creating a project', (p: ProjectRegistry) => void p.add('New', 'ws://127.0.0.1:9002'), 'ws://127.0.0.1:9002'],
  ])('%s: one reconnection, whose link carries one "enableRelay"', (_, act, address) => {
    const { sockets, latest, projects, relayRequests } = linked();
    expect(sockets()[0].sentTypes()).toEqual(['requestDevices', 'enableRelay']);
    act(projects);
    flushSync();
    expect(sockets().map((s) => s.url)).toEqual(['ws://127.0.0.1:7878', address]);
    expect(sockets()[0].closeCalls).toBe(1);
    latest().open();
    flushSync();
    expect(latest().sentTypes()).toEqual(['requestDevices', 'enableRelay']);
    expect(relayRequests(1)).toEqual([{ type: 'enableRelay', token: 'tok', relayUrl: RELAY }]);
    expect(relayRequests(0)).toHaveLength(1);
  });

  test('with remote control off, the new link is told "disableRelay" once and given no token', () => {
    const { latest, projects } = linked(true);
    projects.select('local');
    flushSync();
    latest().open();
    flushSync();
    expect(latest().sentTypes()).toEqual(['requestDevices', 'disableRelay']);
  });

  test('a stored address the socket layer refuses leaves the client unlinked until another project is picked', () => {
    const { client, sockets, latest, projects } = linked();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    projects.add('Broken', 'not an address');
    flushSync();
    expect([sockets().length, client.connected, errors.mock.calls.length]).toEqual([1, false, 1]);
    projects.select('local');
    flushSync();
    latest().open();
    flushSync();
    expect([sockets().length, client.connected]).toEqual([2, true]);
    errors.mockRestore();
  });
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

test('"enableRelay" leaves once per link and once per token change while linked, never twice', () => {
  const { latest, set, relayRequests } = page();
  set('signedin', '');
  latest().open();
  flushSync();
  expect(relayRequests(0)).toEqual([]);
  set('signedin', 'tok-1');
  expect(relayRequests(0)).toEqual([{ type: 'enableRelay', token: 'tok-1', relayUrl: RELAY }]);
  set('signedin', 'tok-2');
  expect(relayRequests(0).map((m) => m.token)).toEqual(['tok-1', 'tok-2']);

  latest().serverClose();
  flushSync();
  vi.advanceTimersByTime(1500);
  latest().open();
  flushSync();
  expect(relayRequests(1)).toEqual([{ type: 'enableRelay', token: 'tok-2', relayUrl: RELAY }]);
  expect(latest().sentTypes()).toEqual(['requestDevices', 'enableRelay']);

  // A token change while the link is down is sent once, by the next link.
  latest().serverClose();
  flushSync();
  set('signedin', 'tok-3');
  vi.advanceTimersByTime(1500);
  latest().open();
  flushSync();
  expect(relayRequests(2).map((m) => m.token)).toEqual(['tok-3']);
});

test('a sign-in holding a token: the first link carries exactly one "enableRelay"', () => {
  const { latest, set } = page();
  set('signedin', 'tok-1');
  latest().open();
  flushSync();
  expect(latest().sentTypes()).toEqual(['requestDevices', 'enableRelay']);
});

test.each([
  ['switched off before sign-in', true],
  ['switched off while linked', false],
])('%s: every later link is told "disableRelay" and given no token', (_, offFirst) => {
  const { client, latest, set, remote, sockets } = page();
  if (offFirst) remote.switchOff();
  set('signedin', 'tok-1');
  latest().open();
  flushSync();
  if (!offFirst) {
    latest().receive({ type: 'relayStatus', connected: true });
    toggleRemoteControl(client, 'tok-1', RELAY, remote);
    flushSync();
  }
  for (let link = 0; link < 2; link++) {
    latest().serverClose();
    flushSync();
    vi.advanceTimersByTime(1500);
    latest().open();
    flushSync();
  }
  set('signedin', 'tok-2');
  const relayTypes = (i: number) => {
    const socket = sockets()[i];
    return socket.sentTypes().filter((t) => t.endsWith('Relay'));
  };
  expect(relayTypes(0)).toEqual(offFirst ? ['disableRelay'] : ['enableRelay', 'disableRelay']);
  expect(relayTypes(1)).toEqual(['disableRelay']);
  expect(relayTypes(2)).toEqual(['disableRelay']);
});

test('remote control switched off stays off across a link drop, a new token and a new sign-in, until switched on', () => {
  const { client, latest, set, relayRequests, remote, sockets } = page();
  set('signedin', 'tok-1');
  latest().open();
  latest().receive({ type: 'relayStatus', connected: true });
  flushSync();
  toggleRemoteControl(client, 'tok-1', RELAY, remote);
  expect(latest().sentTypes().at(-1)).toBe('disableRelay');
  const requestsBefore = relayRequests(0).length;

  latest().serverClose();
  vi.advanceTimersByTime(1500);
  latest().open();
  flushSync();
  set('signedin', 'tok-2');
  set('signedout', '');
  set('signedin', 'tok-3');
  latest().open();
  flushSync();
  expect(relayRequests(0)).toHaveLength(requestsBefore);
  expect(
    sockets()
      .slice(1)
      .flatMap((_, i) => relayRequests(i + 1)),
  ).toEqual([]);

  toggleRemoteControl(client, 'tok-3', RELAY, remote);
  expect(relayRequests(sockets().length - 1)).toEqual([{ type: 'enableRelay', token: 'tok-3', relayUrl: RELAY }]);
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
