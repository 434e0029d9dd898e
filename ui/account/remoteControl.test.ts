import { expect, test } from 'vitest';
import { MemoryStorage } from './testing';
import { REMOTE_OFF_KEY, RemoteControlChoice } from './remoteControl.svelte';

test('the off switch outlives a restart until switched on again; an unreadable record counts as on', () => {
  const storage = new MemoryStorage();
  expect(new RemoteControlChoice(storage).off).toBe(false);
  new RemoteControlChoice(storage).switchOff();
  const restarted = new RemoteControlChoice(storage);
  expect(restarted.off).toBe(true);
  restarted.switchOn();
  expect(new RemoteControlChoice(storage).off).toBe(false);
  expect(new RemoteControlChoice(new MemoryStorage({ [REMOTE_OFF_KEY]: '"yes"' })).off).toBe(false);
});
