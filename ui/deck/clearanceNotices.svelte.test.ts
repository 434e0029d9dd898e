// The clearance notices against a stand-in notification module, a pending list and a window whose
// focus the test moves.
import { flushSync } from 'svelte';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { ApprovalRequest } from '../bridge/protocol';
import { CLEARANCE_TITLE, watchClearanceNotices, type FocusSource } from './clearanceNotices.svelte';

const shell = vi.hoisted(() => ({ available: true, calls: [] as string[] }));
vi.mock('../shell/notify', () => ({
  notificationsAvailable: () => shell.available,
  notify: async (id: string, title: string, body: string) => {
    shell.calls.push(`notify ${id} ${title} | ${body}`);
  },
  withdraw: async (id: string) => {
    shell.calls.push(`withdraw ${id}`);
  },
}));

class Pending {
  pending: readonly ApprovalRequest[] = $state.raw([]);
}

class FakeWindow extends EventTarget implements FocusSource {
  focused = false;
  readonly document = { hasFocus: () => this.focused };
  setFocus(focused: boolean): void {
    this.focused = focused;
    this.dispatchEvent(new Event(focused ? 'focus' : 'blur'));
  }
}

const request = (id: string, summary = `tap ${id}`, device = 'pixel-7'): ApprovalRequest => ({
  id,
  summary,
  action: { type: 'tap', device },
});

let stop = () => {};
beforeEach(() => {
  shell.available = true;
  shell.calls = [];
});
afterEach(() => stop());

type Step = { focus?: boolean; pending?: string[] };

test.each<{ name: string; inShell?: boolean; focused: boolean; steps: Step[]; calls: string[] }>([
  {
    name: 'each request arriving in the background is notified once',
    focused: false,
    steps: [{ pending: ['a'] }, { pending: ['a', 'b'] }, { pending: ['a', 'b'] }],
    calls: [
      `notify clearance:a ${CLEARANCE_TITLE} | tap a\npixel-7`,
      `notify clearance:b ${CLEARANCE_TITLE} | tap b\npixel-7`,
    ],
  },
  {
    name: 'nothing while the window has the focus, not even after it loses it',
    focused: true,
    steps: [{ pending: ['a'] }, { focus: false }, { pending: ['a'] }, { pending: [] }],
    calls: [],
  },
  {
    name: 'a settled request is withdrawn, the others stay',
    focused: false,
    steps: [{ pending: ['a', 'b'] }, { pending: ['b'] }, { pending: [] }],
    calls: [
      `notify clearance:a ${CLEARANCE_TITLE} | tap a\npixel-7`,
      `notify clearance:b ${CLEARANCE_TITLE} | tap b\npixel-7`,
      'withdraw clearance:a',
      'withdraw clearance:b',
    ],
  },
  {
    name: 'focus follows the window: blurred notifies, focused again does not',
    focused: true,
    steps: [{ focus: false }, { pending: ['a'] }, { focus: true }, { pending: ['a', 'b'] }],
    calls: [`notify clearance:a ${CLEARANCE_TITLE} | tap a\npixel-7`],
  },
  {
    name: 'regaining the focus does not withdraw or repeat a notice',
    focused: false,
    steps: [{ pending: ['a'] }, { focus: true }, { focus: false }, { pending: ['a'] }],
    calls: [`notify clearance:a ${CLEARANCE_TITLE} | tap a\npixel-7`],
  },
  {
    name: 'an id that comes back after being settled is a new request',
    focused: false,
    steps: [{ pending: ['a'] }, { pending: [] }, { pending: ['a'] }],
    calls: [
      `notify clearance:a ${CLEARANCE_TITLE} | tap a\npixel-7`,
      'withdraw clearance:a',
      `notify clearance:a ${CLEARANCE_TITLE} | tap a\npixel-7`,
    ],
  },
  {
    name: 'nothing outside the shell',
    inShell: false,
    focused: false,
    steps: [{ pending: ['a'] }, { pending: [] }],
    calls: [],
  },
])('$name', ({ inShell = true, focused, steps, calls }) => {
  shell.available = inShell;
  const win = new FakeWindow();
  win.focused = focused;
  const client = new Pending();
  stop = watchClearanceNotices(client, win);
  flushSync();
  for (const step of steps) {
    if (step.focus !== undefined) win.setFocus(step.focus);
    if (step.pending) client.pending = step.pending.map((id) => request(id));
    flushSync();
  }
  expect(shell.calls).toEqual(calls);
});

test('the body carries the summary and the device as given, and nothing follows a stop', () => {
  const win = new FakeWindow();
  const client = new Pending();
  stop = watchClearanceNotices(client, win);
  client.pending = [request('x', 'type <b>"pw"</b> & go', 'emu:5554')];
  flushSync();
  stop();
  client.pending = [];
  flushSync();
  expect(shell.calls).toEqual([`notify clearance:x ${CLEARANCE_TITLE} | type <b>"pw"</b> & go\nemu:5554`]);
});
