// Views re-render through Svelte's signals: a field read in an effect re-runs it exactly when the
// client replaces that field.
import { flushSync } from 'svelte';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { makeTestClient } from './testing';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

test('an effect reading a field re-runs when that field is replaced, and only then', () => {
  const { client, latest } = makeTestClient();
  client.connect();
  latest().open();
  const seen = { pending: 0, frames: 0, connected: 0 };
  const stop = $effect.root(() => {
    $effect(() => {
      void client.pending;
      seen.pending++;
    });
    $effect(() => {
      void client.frames;
      seen.frames++;
    });
    $effect(() => {
      void client.connected;
      seen.connected++;
    });
  });
  flushSync();
  expect(seen).toEqual({ pending: 1, frames: 1, connected: 1 });

  latest().receive({
    type: 'approvalRequested',
    approval: { id: 'a1', action: { type: 'tap', device: 'd' }, summary: 's' },
  });
  flushSync();
  expect(seen).toEqual({ pending: 2, frames: 1, connected: 1 });

  latest().receive({ type: 'approvalResolved', id: 'not-pending' });
  latest().receive({ type: 'frame', frame: { device: 'd', image: { format: 'png', base64: '' } } });
  flushSync();
  expect(seen).toEqual({ pending: 2, frames: 2, connected: 1 });

  latest().serverClose();
  flushSync();
  expect(seen).toEqual({ pending: 2, frames: 2, connected: 2 });
  stop();
  client.dispose();
});
