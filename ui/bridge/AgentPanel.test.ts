import { cleanup, fireEvent, render } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import AgentPanel from './AgentPanel.svelte';
import { FakeScope } from './fakes.svelte';
import { inBridge, makeTestClient } from './testing';

const INTRO = 'Tell the agent what to do — it drives the devices and asks before mutating actions.';
const EXAMPLE = 'e.g. "open the login screen on web and check the button overflows at 2× text scale"';

function setup({ connected = true, paths = [] as string[] } = {}) {
  const t = makeTestClient();
  t.client.connect();
  const socket = t.latest();
  if (connected) socket.open();
  const scope = new FakeScope();
  scope.paths = paths;
  const view = render(AgentPanel, inBridge({ client: t.client, scope }));
  const el = view.container;
  const field = el.querySelector('textarea')!;
  const send = el.querySelector<HTMLButtonElement>('button.send')!;
  const chats = () => socket.sentMessages().filter((m) => m.type === 'chat');
  const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
  /** What the conversation shows: one [who, text, chips] per message. */
  const shown = () =>
    [...el.querySelectorAll('.messages .msg')].map((m) => [
      m.className.split(/\s+/).filter((c) => c === 'user' || c === 'assistant')[0],
      m.querySelector('.who')?.textContent,
      m.querySelector('.text')?.textContent ?? null,
      [...m.querySelectorAll('.tools .toolchip')].map((c) => c.textContent),
    ]);
  const receive = (message: object) => {
    socket.receive(message);
    flushSync();
  };
  return { client: t.client, socket, scope, el, field, send, chats, user, shown, receive };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('scope line', () => {
  test.each([
    [[], 'Claude Code · no scope linked'],
    [['/work/web'], 'Claude Code · 1 folder in scope'],
    [['/work/web/src/login.tsx'], 'Claude Code · 1 folder in scope'],
    [['/work/web', '/work/api/openapi.yaml'], 'Claude Code · 2 folders in scope'],
  ])('%j → %s', (paths, expected) => {
    const { el } = setup({ paths });
    expect(el.querySelector('.sec-head .label')?.textContent).toBe('Agent');
    expect(el.querySelector('.sec-head .sub')?.textContent).toBe(expected);
  });

  test("follows the scope it is given (the active project's)", () => {
    const { el, scope } = setup();
    scope.paths = ['/work/web'];
    flushSync();
    expect(el.querySelector('.sub')?.textContent).toBe('Claude Code · 1 folder in scope');
  });
});

describe('conversation', () => {
  test('the introduction shows only until the first message is listed', async () => {
    const { el, field, user } = setup();
    const intro = el.querySelector('.messages .intro');
    expect(intro?.querySelector('p:not(.eg)')?.textContent).toBe(INTRO);
    expect(intro?.querySelector('.eg')?.textContent).toBe(EXAMPLE);
    await user.type(field, 'hi{Enter}');
    expect(el.querySelector('.intro')).toBeNull();
  });

  test('messages show their speaker, text and tools', async () => {
    const { field, user, shown, receive } = setup();
    await user.type(field, 'check the button{Enter}');
    receive({ type: 'chatStart', id: 'a1' });
    expect(shown()).toEqual([
      ['user', 'You', 'check the button', []],
      ['assistant', 'Agent', null, []],
    ]);
    receive({ type: 'chatToolUse', id: 'a1', tool: 'screenshot' });
    receive({ type: 'chatToolUse', id: 'a1', tool: 'screenshot' });
    receive({ type: 'chatToolUse', id: 'a1', tool: 'getLayout' });
    expect(shown()[1]).toEqual(['assistant', 'Agent', null, ['screenshot', 'screenshot', 'getLayout']]);
    receive({ type: 'chatDelta', id: 'a1', text: 'Line one\n  indented' });
    expect(shown()[1]).toEqual([
      'assistant',
      'Agent',
      'Line one\n  indented',
      ['screenshot', 'screenshot', 'getLayout'],
    ]);
  });

  test.each([
    ['after text', ['Looking'], 'Looking\n⚠ model unavailable'],
    ['on an empty message', [], '\n⚠ model unavailable'],
  ])('an agent failure %s shows after a line break', (_name, deltas, expected) => {
    const { el, receive } = setup();
    receive({ type: 'chatStart', id: 'a1' });
    for (const text of deltas) receive({ type: 'chatDelta', id: 'a1', text });
    receive({ type: 'chatError', id: 'a1', message: 'model unavailable' });
    expect(el.querySelector('.msg.assistant .text')?.textContent).toBe(expected);
    expect(el.querySelector('.thinking')).toBeNull();
  });

  test('received text is shown as text, never as markup', () => {
    const { el, receive } = setup();
    receive({ type: 'chatStart', id: 'a1' });
    receive({ type: 'chatDelta', id: 'a1', text: '<img src=x onerror=alert(1)>' });
    expect(el.querySelector('.msg .text')?.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(el.querySelector('.msg img')).toBeNull();
  });

  test('the working line and the busy button last from chatStart to chatDone', () => {
    const { el, send, receive } = setup();
    expect(el.querySelector('.thinking')).toBeNull();
    expect(send.textContent?.trim()).toBe('Send');
    receive({ type: 'chatStart', id: 'a1' });
    const thinking = el.querySelector('.thinking');
    expect(thinking?.querySelectorAll('.pip')).toHaveLength(3);
    expect(thinking?.textContent).toBe(' working…');
    expect(send.textContent?.trim()).toBe('…');
    receive({ type: 'chatDone' });
    expect(el.querySelector('.thinking')).toBeNull();
    expect(send.textContent?.trim()).toBe('Send');
  });

  test('every change of the conversation scrolls to the bottom', () => {
    const { el, receive } = setup();
    const area = el.querySelector<HTMLElement>('.messages')!;
    let height = 400;
    Object.defineProperty(area, 'scrollHeight', { configurable: true, get: () => height });
    for (const [message, h] of [
      [{ type: 'chatStart', id: 'a1' }, 480],
      [{ type: 'chatDelta', id: 'a1', text: 'more' }, 560],
      [{ type: 'chatToolUse', id: 'a1', tool: 'tap' }, 640],
    ] as const) {
      height = h;
      area.scrollTop = 0;
      receive(message);
      expect(area.scrollTop).toBe(h);
    }
  });
});

describe('composer', () => {
  test('Enter sends the trimmed text with the active paths and empties the field', async () => {
    const { field, chats, shown, user } = setup({ paths: ['/work/web', '/work/api'] });
    await user.type(field, '  open the login screen  {Enter}');
    expect(chats()).toEqual([{ type: 'chat', text: 'open the login screen', paths: ['/work/web', '/work/api'] }]);
    expect(field.value).toBe('');
    expect(shown()).toEqual([['user', 'You', 'open the login screen', []]]);
  });

  test('the button sends too; its tooltip names the key', async () => {
    const { field, send, chats, user } = setup();
    expect(send.getAttribute('title')).toBe('Send (Enter)');
    await user.type(field, 'tap login');
    await user.click(send);
    expect(chats()).toEqual([{ type: 'chat', text: 'tap login', paths: [] }]);
    expect(field.value).toBe('');
  });

  test('Shift+Enter inserts a line break and sends nothing', async () => {
    const { field, chats, user } = setup();
    await user.type(field, 'one{Shift>}{Enter}{/Shift}two');
    expect(field.value).toBe('one\ntwo');
    expect(chats()).toEqual([]);
    await user.keyboard('{Enter}');
    expect(chats()).toEqual([{ type: 'chat', text: 'one\ntwo', paths: [] }]);
  });

  test('a blank field sends nothing, keeps its text and takes no line break from Enter', async () => {
    const { field, send, chats, user } = setup();
    await user.type(field, '   ');
    expect(send.disabled).toBe(true);
    await user.keyboard('{Enter}');
    expect(field.value).toBe('   ');
    expect(chats()).toEqual([]);
    await expect(fireEvent.keyDown(field, { key: 'Enter' })).resolves.toBe(false);
  });

  test('while the agent is busy nothing is sent and the field keeps its text', async () => {
    const { field, send, chats, user, receive } = setup();
    receive({ type: 'chatStart', id: 'a1' });
    await user.type(field, 'next step{Enter}');
    expect(field.value).toBe('next step');
    expect(send.disabled).toBe(true);
    expect(chats()).toEqual([]);
    receive({ type: 'chatDone' });
    expect(send.disabled).toBe(false);
    await user.keyboard('{Enter}');
    expect(chats()).toEqual([{ type: 'chat', text: 'next step', paths: [] }]);
  });

  test('between sending and the reply starting, another message can be sent', async () => {
    const { field, chats, user } = setup();
    await user.type(field, 'first{Enter}');
    await user.type(field, 'second{Enter}');
    expect(chats().map((m) => m.text)).toEqual(['first', 'second']);
  });

  test('the next message carries the paths in scope at that moment', async () => {
    const { field, chats, user, scope } = setup();
    await user.type(field, 'first{Enter}');
    scope.paths = ['/work/web'];
    flushSync();
    await user.type(field, 'second{Enter}');
    expect(chats().map((m) => m.paths)).toEqual([[], ['/work/web']]);
  });

  test.each([
    [true, 'Message the agent…', false],
    [false, 'Connect a daemon first…', true],
  ])('connected %s: placeholder %j, field disabled %s', (connected, placeholder, disabled) => {
    const { field } = setup({ connected });
    expect(field.getAttribute('placeholder')).toBe(placeholder);
    expect(field.disabled).toBe(disabled);
    expect(field.getAttribute('rows')).toBe('2');
  });

  test('losing the link keeps the draft, disables the field and sends nothing', async () => {
    const { field, send, socket, chats, user } = setup();
    await user.type(field, 'half a thought');
    socket.serverClose();
    flushSync();
    expect(field.disabled).toBe(true);
    expect(field.value).toBe('half a thought');
    expect(field.getAttribute('placeholder')).toBe('Connect a daemon first…');
    expect(send.disabled).toBe(true);
    await fireEvent.click(send);
    expect(chats()).toEqual([]);
  });
});
