// The scope rule against a client on fake sockets and a real project registry.
import { flushSync } from 'svelte';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { ProjectRegistry } from '../account/projects.svelte';
import { makeTestClient } from '../bridge/testing';
import { applyScopeRule } from './scopeRule.svelte';

let stop: () => void = () => {};

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  stop();
  vi.useRealTimers();
});

test('the daemon hears the active project’s paths on linking and on every change of project or path', () => {
  const test = makeTestClient();
  const projects = new ProjectRegistry(() => null);
  projects.addPath('local', '/srv/app');
  stop = $effect.root(() => applyScopeRule({ client: test.client, projects }));
  flushSync();
  test.client.connect('ws://127.0.0.1:7878');
  const socket = test.latest();
  socket.open();
  socket.receive({ type: 'hello', sessionId: 's1', mode: 'co-pilot', accepts: ['projectScope'] });

  projects.addPath('local', '/srv/terms.pdf');
  flushSync();
  const other = projects.add('Other', 'ws://127.0.0.1:7878');
  flushSync();
  projects.addPath(other.id, '/home/ops/site');
  flushSync();
  projects.removePath(other.id, '/home/ops/site');
  flushSync();

  expect(socket.sentMessages().filter((m) => m.type === 'projectScope')).toEqual([
    { type: 'projectScope', paths: ['/srv/app'] },
    { type: 'projectScope', paths: ['/srv/app', '/srv/terms.pdf'] },
    { type: 'projectScope', paths: [] },
    { type: 'projectScope', paths: ['/home/ops/site'] },
    { type: 'projectScope', paths: [] },
  ]);
});
