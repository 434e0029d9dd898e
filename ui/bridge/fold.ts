// The fold of one received bridge message into the client's live deck state, as a pure function:
// given the state and a message, it answers the change — only the fields that get a new value, each
// a new list, map or record, never the old one edited — and the client assigns exactly those. A
// field the change does not name keeps its value, so a view that reads only it does not re-render.

import type {
  ApprovalRequest,
  ChatMessage,
  ControlMode,
  DeviceInfo,
  LogEntry,
  DeckMessage,
  RelayState,
} from './protocol';
import { countsAsAction } from './telemetry';
import type { ShownPicture } from './framePicture';

/** Most entries the action log keeps. */
export const LOG_LIMIT = 300;

/** A device's latest frame as the deck keeps it: its picture already behind an address. */
export interface LiveFrame {
  readonly device: string;
  readonly picture: ShownPicture;
}

/** A received message as the fold takes it: a frame comes with its picture already shown. */
export type FoldedMessage =
  Exclude<DeckMessage, { type: 'frame' }> | { readonly type: 'frame'; readonly frame: LiveFrame };

/** The deck state a received message can change. */
export interface DeckState {
  readonly devices: readonly DeviceInfo[];
  readonly frames: ReadonlyMap<string, LiveFrame>;
  /** When each device's latest frame arrived (milliseconds since the epoch, the page's clock). */
  readonly frameTimes: ReadonlyMap<string, number>;
  readonly pending: readonly ApprovalRequest[];
  readonly log: readonly LogEntry[];
  readonly mode: ControlMode;
  readonly sessionId: string;
  readonly flash: ReadonlyMap<string, number>;
  readonly actionCount: number;
  readonly chat: readonly ChatMessage[];
  readonly agentBusy: boolean;
  readonly relay: RelayState;
  /** The last non-empty session id a "hello" brought; `reconnect` empties `sessionId`, not this. */
  readonly lastSessionId: string;
}

/** The fields a message gives a new value. */
export type DeckChange = Partial<DeckState>;

/** The change `message` makes to `state`, received at `now` (milliseconds since the epoch). */
export function foldMessage(state: DeckState, message: FoldedMessage, now: number): DeckChange {
  switch (message.type) {
    case 'frame': {
      const device = message.frame.device;
      return {
        frames: new Map(state.frames).set(device, message.frame),
        frameTimes: new Map(state.frameTimes).set(device, now),
      };
    }
    case 'chatDelta': {
      const text = message.text;
      return chatChange(state.chat, message.id, (m) => ({ ...m, text: m.text + text }));
    }
    case 'actionLogged': {
      const entry = message.entry;
      // Views key the log by entry id, and a key seen twice breaks the list; a daemon restarted
      // behind an automatic reconnection may number its entries afresh. The newest entry with an
      // id therefore takes the place of any older one.
      const log: LogEntry[] = [entry];
      for (const older of state.log) {
        if (log.length === LOG_LIMIT) break;
        if (older.id !== entry.id) log.push(older);
      }
      if (!countsAsAction(entry)) return { log };
      return {
        log,
        actionCount: state.actionCount + 1,
        flash: new Map(state.flash).set(entry.action.device, now),
      };
    }
    case 'hello': {
      const change: { -readonly [K in keyof DeckState]?: DeckState[K] } = { sessionId: message.sessionId };
      if (message.mode !== undefined) change.mode = message.mode;
      // A new daemon cannot finish a turn of the old one, so a hello from another session ends
      // the busy state (otherwise the operator could never send again). The same daemon greets
      // every reconnection with the same session id and goes on streaming its turn.
      if (message.sessionId !== state.lastSessionId) change.agentBusy = false;
      if (message.sessionId !== '') change.lastSessionId = message.sessionId;
      return change;
    }
    case 'devices':
      return { devices: uniqueDevices(message.devices) };
    case 'modeChanged':
      return { mode: message.mode };
    case 'approvalRequested': {
      // A request the daemon announces again (after a reconnection, say) is the same request:
      // it keeps its place in the queue instead of showing twice.
      const approval = message.approval;
      const at = state.pending.findIndex((request) => request.id === approval.id);
      if (at === -1) return { pending: [...state.pending, approval] };
      const pending = state.pending.slice();
      pending[at] = approval;
      return { pending };
    }
    case 'approvalResolved': {
      const id = message.id;
      const remaining = state.pending.filter((request) => request.id !== id);
      return remaining.length === state.pending.length ? {} : { pending: remaining };
    }
    case 'chatStart': {
      // Views key the conversation by id: a repeated id is ignored, and the first message with
      // it keeps its place and text.
      const id = message.id;
      if (state.chat.some((m) => m.id === id)) return {};
      return { chat: [...state.chat, { id, role: 'assistant', text: '', tools: [] }], agentBusy: true };
    }
    case 'chatToolUse': {
      const tool = message.tool;
      return chatChange(state.chat, message.id, (m) => ({ ...m, tools: [...m.tools, tool] }));
    }
    case 'chatError': {
      const line = '\n⚠ ' + message.message;
      return { ...chatChange(state.chat, message.id, (m) => ({ ...m, text: m.text + line })), agentBusy: false };
    }
    case 'chatDone':
      return { agentBusy: false };
    case 'relayStatus':
      return {
        relay:
          message.error === undefined
            ? { connected: message.connected }
            : { connected: message.connected, error: message.error },
      };
  }
}

/** `chat` with message `id` changed; no change when no message has that id. */
function chatChange(
  chat: readonly ChatMessage[],
  id: string,
  change: (message: ChatMessage) => ChatMessage,
): DeckChange {
  // The message being streamed is nearly always the last one.
  for (let i = chat.length - 1; i >= 0; i--) {
    if (chat[i].id === id) {
      const next = chat.slice();
      next[i] = change(chat[i]);
      return { chat: next };
    }
  }
  return {};
}

/**
 * A device list with each id once, for views that key by id: an id listed twice keeps the place of
 * its first occurrence and the details of its last. The list is returned as it is when every id is
 * unique.
 */
function uniqueDevices(devices: readonly DeviceInfo[]): readonly DeviceInfo[] {
  const last = new Map<string, DeviceInfo>();
  for (const device of devices) last.set(device.id, device);
  if (last.size === devices.length) return devices;
  return [...last.keys()].map((id) => last.get(id)!);
}
