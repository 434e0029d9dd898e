// Small builders shared by the views' tests.
import { flushSync } from 'svelte';
import type { DeviceInfo, LogEntry } from './protocol';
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
