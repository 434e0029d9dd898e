import { cleanup, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import Announcer from './Announcer.svelte';
import { FakeAuth, FakeUpdates } from '../account/fakes.svelte';
import { inDeck } from './testStores';
import { makeTestClient } from '../bridge/testing';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function setUp() {
  const t = makeTestClient();
  const auth = new FakeAuth();
  const updates = new FakeUpdates();
  const { container } = render(Announcer, inDeck({ client: t.client, auth, updates }));
  const region = (name: string) => container.querySelector(`[data-announce="${name}"]`)!;
  const texts = () =>
    Object.fromEntries(['clearance', 'link', 'update', 'sign-in'].map((name) => [name, region(name).textContent]));
  const request = (id: string, summary: string) =>
    t
      .latest()
      .receive({ type: 'approvalRequested', approval: { id, action: { type: 'tap', device: 'ios-1' }, summary } });
  return { ...t, auth, updates, region, texts, request };
}

test('the four regions are live and empty from the start', () => {
  const { region, texts } = setUp();
  expect(texts()).toEqual({ clearance: '', link: '', update: '', 'sign-in': '' });
  expect(['clearance', 'link', 'update', 'sign-in'].map((name) => region(name).getAttribute('aria-live'))).toEqual([
    'assertive',
    'polite',
    'polite',
    'assertive',
  ]);
});

test('each new request is announced, a repeat of the same text too; a decision says nothing', async () => {
  const { client, latest, region, request } = setUp();
  client.connect('ws://127.0.0.1:7878');
  latest().open();
  request('r1', 'tap "Continue"');
  flushSync();
  expect(region('clearance').textContent).toBe('tap "Continue" — ios-1');
  client.decideOldest(true);
  flushSync();
  expect(region('clearance').textContent).toBe('tap "Continue" — ios-1');
  // The same words again: emptied, then written anew, so a screen reader reads them once more.
  request('r2', 'tap "Continue"');
  flushSync();
  expect(region('clearance').textContent).toBe('');
  await vi.advanceTimersByTimeAsync(100);
  expect(region('clearance').textContent).toBe('tap "Continue" — ios-1');
});

test('the link is announced when lost and when back, never for the first link or at sign-out', async () => {
  const { client, latest, region, auth } = setUp();
  client.connect('ws://127.0.0.1:7878');
  latest().open();
  flushSync();
  expect(region('link').textContent).toBe('');
  latest().serverClose();
  flushSync();
  expect(region('link').textContent).toBe('Daemon link lost — retrying');
  await vi.advanceTimersByTimeAsync(1500);
  latest().open();
  flushSync();
  expect(region('link').textContent).toBe('Daemon link back');
  auth.logout();
  client.dispose();
  flushSync();
  expect(region('link').textContent).toBe('Daemon link back');
});

test('an offered update and a failed sign-in are announced once each', () => {
  const { updates, auth, texts } = setUp();
  updates.version = '0.2.0';
  updates.status = 'available';
  auth.status = 'signedout';
  auth.error = 'Account service is down';
  flushSync();
  expect(texts()).toMatchObject({
    update: 'Update available — v0.2.0',
    'sign-in': 'Sign-in failed: Account service is down',
  });
});
