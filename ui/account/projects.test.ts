import { describe, expect, test } from 'vitest';
import { ProjectRegistry, STORAGE_KEY, isWebSocketAddress, type Project } from './projects.svelte';
import { MemoryStorage } from './testing';

function registryOver(stored?: unknown) {
  const storage = new MemoryStorage(
    stored === undefined ? {} : { [STORAGE_KEY]: typeof stored === 'string' ? stored : JSON.stringify(stored) },
  );
  const registry = new ProjectRegistry(() => storage);
  return { registry, storage, saved: () => storage.json(STORAGE_KEY) as { list: Project[]; activeId: string } };
}

const project = (over: Partial<Project> & Record<string, unknown> = {}) => ({
  id: 'web',
  name: 'Web',
  bridgeUrl: 'ws://127.0.0.1:9000',
  color: '#45c4f0',
  paths: [],
  ...over,
});

describe('ProjectRegistry: load', () => {
  test.each([
    ['no stored record', undefined],
    ['text that is not JSON', '{oops'],
    ['an empty list', { list: [], activeId: 'x' }],
    ['a list that is not an array', { list: { a: 1 }, activeId: 'x' }],
    ['JSON null', 'null'],
  ])('%s: the default project alone, active', (_, stored) => {
    const { registry } = registryOver(stored);
    expect(registry.list).toEqual([
      { id: 'local', name: 'Local', bridgeUrl: 'ws://127.0.0.1:7878', color: '#1fb97a', paths: [] },
    ]);
    expect(registry.active.id).toBe('local');
  });

  test.each([
    ['ws://127.0.0.1:7879', 'ws://127.0.0.1:7878'],
    ['ws://127.0.0.1:7879/a?p=127.0.0.1:7879', 'ws://127.0.0.1:7878/a?p=127.0.0.1:7879'],
    ['ws://localhost:7879', 'ws://localhost:7879'],
    [undefined, 'ws://127.0.0.1:7878'],
    ['  ', 'ws://127.0.0.1:7878'],
  ])('stored address %j is read and stored back as %j', (bridgeUrl, expected) => {
    const { registry, saved } = registryOver({ list: [project({ bridgeUrl })], activeId: 'web' });
    expect(registry.active.bridgeUrl).toBe(expected);
    expect(saved().list[0].bridgeUrl).toBe(expected);
  });

  test('unknown members, a missing colour and missing paths are carried along', () => {
    const stored = { id: 'web', name: 'Web', bridgeUrl: 'ws://h:1', pinned: true, extra: { a: [1] } };
    const { registry, saved } = registryOver({ list: [stored], activeId: 'web' });
    registry.addPath('web', '/src');
    expect(registry.active.color).toBeUndefined();
    expect(saved().list[0]).toEqual({ ...stored, paths: ['/src'] });
  });

  test('a record in the stored format loads and is written back to the same text', () => {
    const text =
      '{"list":[{"id":"local","name":"Local","bridgeUrl":"ws://127.0.0.1:7878","color":"#1fb97a","paths":["/a"]},' +
      '{"id":"web-1","name":"Web","bridgeUrl":"ws://127.0.0.1:9000","paths":[],"pinned":true}],"activeId":"web-1"}';
    const { registry, storage } = registryOver(text);
    expect(registry.active).toEqual({
      id: 'web-1',
      name: 'Web',
      bridgeUrl: 'ws://127.0.0.1:9000',
      paths: [],
      pinned: true,
    });
    expect(storage.writes).toBe(1);
    expect(storage.getItem(STORAGE_KEY)).toBe(text);
  });

  test('a storage that refuses to be read: the default project, nothing thrown', () => {
    const refusing = {
      getItem: (): string | null => {
        throw new DOMException('The operation is insecure.', 'SecurityError');
      },
      setItem: () => {},
    };
    const registry = new ProjectRegistry(() => refusing);
    expect(registry.list.map((p) => p.id)).toEqual(['local']);
  });

  test('a stored active id that names no project: the first is active, the correction waits for a change', () => {
    const { registry, saved } = registryOver({ list: [project(), project({ id: 'b' })], activeId: 'gone' });
    expect(registry.active.id).toBe('web');
    expect(saved().activeId).toBe('gone');
    registry.addPath('b', '/x');
    expect(saved().activeId).toBe('web');
  });
});

describe('ProjectRegistry: changes', () => {
  test.each([
    ['My App', 1, 'my-app-1', '#45c4f0'],
    ['Shop API v2', 3, 'shop-api-v2-3', '#a78bfa'],
    ['Café', 2, 'caf--2', '#e6ad34'],
    ['  Seventh  ', 6, 'seventh-6', '#1fb97a'],
  ])('adding %j to a list of %i gives id %j and colour %j', (name, before, id, color) => {
    const { registry, saved } = registryOver();
    for (let i = 1; i < before; i++) registry.add(`p${i}`, '');
    const added = registry.add(name, '');
    expect(added).toMatchObject({ id, color, name: name.trim(), bridgeUrl: 'ws://127.0.0.1:7878', paths: [] });
    expect(registry.activeId).toBe(id);
    expect(saved()).toEqual({ list: registry.list, activeId: id });
  });

  test('an id taken after a removal is not handed out twice', () => {
    const { registry } = registryOver();
    registry.add('A', 'ws://h:1'); // a-1
    registry.add('B', 'ws://h:2'); // b-2
    registry.add('A', 'ws://h:3'); // a-3
    registry.remove('b-2');
    const again = registry.add('A', ' ws://h:4 ');
    expect(again.id).toBe('a-4');
    expect(again.bridgeUrl).toBe('ws://h:4');
    expect(new Set(registry.list.map((p) => p.id)).size).toBe(registry.list.length);
  });

  test('select: a known id becomes active and is stored; an unknown id changes nothing', () => {
    const { registry, saved, storage } = registryOver();
    registry.add('Other', '');
    registry.select('local');
    expect(saved().activeId).toBe('local');
    const writes = storage.writes;
    registry.select('nope');
    expect(registry.activeId).toBe('local');
    expect(storage.writes).toBe(writes);
  });

  test('paths: trimmed, blank ignored, no duplicates, in link order; unlink removes the equal one', () => {
    const { registry, saved } = registryOver();
    for (const path of ['  /src/app  ', '/src/app', '   ', '/docs', '/src/app/']) registry.addPath('local', path);
    expect(registry.active.paths).toEqual(['/src/app', '/docs', '/src/app/']);
    registry.removePath('local', '/src/app');
    expect(saved().list[0].paths).toEqual(['/docs', '/src/app/']);
  });

  test('remove: never the only project; removing the active one activates the first remaining', () => {
    const { registry } = registryOver();
    registry.remove('local');
    expect(registry.list.map((p) => p.id)).toEqual(['local']);
    registry.add('Two', '');
    registry.remove('two-1');
    expect(registry.activeId).toBe('local');
    registry.add('Three', '');
    registry.remove('local');
    expect(registry.list.map((p) => p.id)).toEqual(['three-1']);
    expect(registry.active.id).toBe('three-1');
  });

  test('every change replaces the list instead of editing it', () => {
    const { registry } = registryOver();
    const before = registry.list;
    registry.addPath('local', '/a');
    expect(registry.list).not.toBe(before);
    expect(before[0].paths).toEqual([]);
  });

  test('a storage that refuses writes or is missing leaves the in-memory state in charge', () => {
    const { registry, storage } = registryOver();
    storage.refuseWrites = true;
    expect(() => registry.add('Kept', 'ws://h:1')).not.toThrow();
    expect(registry.active.name).toBe('Kept');
    const bare = new ProjectRegistry(() => null);
    bare.add('Also', '');
    expect(bare.active.id).toBe('also-1');
  });
});

test.each([
  ['ws://127.0.0.1:7878', true],
  ['wss://relay.example/relay', true],
  ['127.0.0.1:7878', false],
  ['http://127.0.0.1:7878', false],
  ['', false],
])('isWebSocketAddress(%j) is %s', (text, expected) => {
  expect(isWebSocketAddress(text)).toBe(expected);
});
