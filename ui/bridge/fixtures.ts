// Small builders shared by the views' tests.
import { flushSync } from 'svelte';
import { vi } from 'vitest';
import type { ApprovalRequest, DeviceInfo, LogEntry } from './protocol';
import { makeTestClient } from './testing';

export function device(id: string, overrides: Partial<DeviceInfo> = {}): DeviceInfo {
  return {
    id,
    name: `Device ${id}`,
    platform: 'web',
    flutter: false,
    viewport: { width: 1280, height: 800 },
    devicePixelRatio: 1,
    ...overrides,
  };
}

/** A logged entry that counts as a driven action on `deviceId`, so it sets the device's flash. */
export function countedEntry(id: string, deviceId: string): LogEntry {
  return {
    id,
    action: { type: 'tap', device: deviceId },
    gated: true,
    summary: 'tap',
    result: { ok: true, kind: 'ack' },
  };
}

/** A logged, ungated tap on d1 that succeeded; `over` replaces any member. */
export function logged(id: string, over: Partial<LogEntry> = {}): LogEntry {
  return {
    id,
    at: 1,
    action: { type: 'tap', device: 'd1' },
    gated: false,
    summary: `entry ${id}`,
    durationMs: 3,
    result: { ok: true, kind: 'ack' },
    ...over,
  };
}

export function approval(id: string): ApprovalRequest {
  return { id, action: { type: 'tap', device: 'd1' }, summary: `request ${id}` };
}

/** A connected test client plus short-hands that feed it bridge messages and flush the views. */
export function connectedClient(url = 'ws://127.0.0.1:7878') {
  const test = makeTestClient();
  test.client.connect(url);
  test.latest().open();
  let logged = 0;
  const feed = (message: object) => {
    test.latest().receive(message);
    flushSync();
  };
  return {
    ...test,
    feed,
    devices: (...list: DeviceInfo[]) => feed({ type: 'devices', devices: list }),
    frame: (deviceId: string, base64 = 'AAAA', format = 'jpeg') =>
      feed({ type: 'frame', frame: { device: deviceId, image: { format, base64 } } }),
    hit: (deviceId: string) => feed({ type: 'actionLogged', entry: countedEntry(`e${++logged}`, deviceId) }),
  };
}

/**
 * Records the object addresses made and given back while a test runs, with each one's blob, so a
 * test can read what an address shows and which addresses are still live. Undone by
 * `vi.restoreAllMocks()`.
 */
export function watchAddresses() {
  const blobs = new Map<string, Blob>();
  const live = new Set<string>();
  let next = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
    const address = `blob:cockpit://localhost/${++next}`;
    blobs.set(address, blob as Blob);
    live.add(address);
    return address;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((address) => void live.delete(address));
  const read = async (address: string | null | undefined) => {
    const blob = blobs.get(address ?? '');
    if (!blob) return null;
    return { type: blob.type, text: new TextDecoder().decode(await blob.arrayBuffer()) };
  };
  return {
    live: () => [...live],
    /** The type and text of the blob behind `address`, or null for an address not made here. */
    read,
    shown: (img: Element) => read(img.getAttribute('src')),
  };
}
