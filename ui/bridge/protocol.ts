// The bridge's messages as they travel between the page and the daemon: one JSON object per
// WebSocket text message, named by its `type`.
//
// Reading: `readMessage` is the one place where a received text becomes a record. It checks the
// members this interface reads and nothing more, so that a frame costs one JSON.parse plus a few
// typeof checks (the Base64 text is never walked). Members we do not read are left as they came.
//
// Writing: each sent message is written with `type` first and its members in a fixed order; a
// member without a value is left out rather than written as null.

import { isObject } from '../core/isObject';

export type ControlMode = 'manual' | 'co-pilot' | 'auto-pilot';

export const CONTROL_MODES: readonly ControlMode[] = ['manual', 'co-pilot', 'auto-pilot'];

// Of a device only its id is required: a member that is missing or of the wrong type is absent
// here, and the deck shows an absent text or number as empty text.
export interface Viewport {
  width?: number;
  height?: number;
}

export interface DeviceInfo {
  id: string;
  name?: string;
  platform?: string;
  flutter?: boolean;
  viewport?: Viewport;
  devicePixelRatio?: number;
}

export interface EncodedImage {
  format: string;
  base64: string;
  /** Screenshot results only: true when the capture carries no new picture. */
  unchanged?: boolean;
}

export interface DeviceFrame {
  device: string;
  image: EncodedImage;
}

export interface DeviceAction {
  type: string;
  device: string;
}

export interface ApprovalRequest {
  id: string;
  action: DeviceAction;
  summary: string;
}

export interface ApprovalDecision {
  id: string;
  approve: boolean;
  /** Present only on a denial. */
  reason?: string;
}

// The detail records of a result are shown as received; any member inside them may be missing,
// and the views show a missing value as empty text.
export interface TreeDetail {
  mode?: string;
  nodeCount?: number;
  text?: string;
}

export interface LayoutDetail {
  summary?: string;
  [member: string]: unknown;
}

export interface TokensDetail {
  tokens?: unknown;
  [member: string]: unknown;
}

export interface ActionError {
  code?: string;
  message?: string;
  reason?: string;
}

export interface ActionResult {
  ok: boolean;
  /** Always a text when `ok` is true; may be absent on a failure. */
  kind?: string;
  image?: EncodedImage;
  tree?: TreeDetail;
  layout?: LayoutDetail;
  tokens?: TokensDetail;
  comparison?: unknown;
  /** Kind "console" and "network": a web page's journal (bridge/journal.ts reads it). */
  console?: unknown;
  network?: unknown;
  /** Kind "evaluation": the `value` (and `type`) of an expression run in a page. */
  evaluation?: { type?: unknown; value?: unknown };
  error?: ActionError;
}

export interface LogEntry {
  id: string;
  /** Milliseconds since 1970-01-01 UTC, or an ISO 8601 date-time text; may be missing. */
  at?: number | string;
  action: DeviceAction;
  gated: boolean;
  summary: string;
  /** May be missing; the row then shows an empty duration. */
  durationMs?: number;
  result: ActionResult;
}

export interface RelayState {
  connected: boolean;
  error?: string;
}

export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant';
  text: string;
  tools: readonly string[];
}

// Messages the page receives.
export interface HelloMessage {
  type: 'hello';
  sessionId: string;
  /** Absent when the daemon named a mode this page does not know: the mode in force stays. */
  mode?: ControlMode;
  /** Messages beyond the base protocol the daemon reads ("projectScope"); absent when none. */
  accepts?: readonly string[];
  /**
   * Sent by a daemon that reserves clearance for the operator: the page answers it with the proof
   * the shell makes ("operatorProof") before it may decide, change the mode, chat or hold the relay.
   */
  operatorChallenge?: string;
}
/** The daemon accepted this connection's proof: it speaks for the operator from here on. */
export interface OperatorAcceptedMessage {
  type: 'operatorAccepted';
}
export interface DevicesMessage {
  type: 'devices';
  devices: readonly DeviceInfo[];
}
export interface FrameMessage {
  type: 'frame';
  frame: DeviceFrame;
}
export interface ModeChangedMessage {
  type: 'modeChanged';
  mode: ControlMode;
}
export interface ApprovalRequestedMessage {
  type: 'approvalRequested';
  approval: ApprovalRequest;
}
export interface ApprovalResolvedMessage {
  type: 'approvalResolved';
  id: string;
}
export interface ActionLoggedMessage {
  type: 'actionLogged';
  entry: LogEntry;
}
export interface ChatStartMessage {
  type: 'chatStart';
  id: string;
}
export interface ChatDeltaMessage {
  type: 'chatDelta';
  id: string;
  text: string;
}
export interface ChatToolUseMessage {
  type: 'chatToolUse';
  id: string;
  tool: string;
}
export interface ChatErrorMessage {
  type: 'chatError';
  id: string;
  message: string;
}
export interface ChatDoneMessage {
  type: 'chatDone';
}
export interface RelayStatusMessage {
  type: 'relayStatus';
  connected: boolean;
  error?: string;
}

export type ReceivedMessage =
  | HelloMessage
  | DevicesMessage
  | FrameMessage
  | ModeChangedMessage
  | ApprovalRequestedMessage
  | ApprovalResolvedMessage
  | ActionLoggedMessage
  | ChatStartMessage
  | ChatDeltaMessage
  | ChatToolUseMessage
  | ChatErrorMessage
  | ChatDoneMessage
  | RelayStatusMessage
  | OperatorAcceptedMessage;

/** What the deck state folds: everything received but the answer to the operator's proof. */
export type DeckMessage = Exclude<ReceivedMessage, OperatorAcceptedMessage>;

// Messages the page sends.
export interface RequestDevicesMessage {
  type: 'requestDevices';
}
export interface EnableRelayMessage {
  type: 'enableRelay';
  token: string;
  relayUrl: string;
}
export interface DisableRelayMessage {
  type: 'disableRelay';
}
export interface ChatMessageOut {
  type: 'chat';
  text: string;
  paths: readonly string[];
}
export interface DecideMessage {
  type: 'decide';
  decision: ApprovalDecision;
}
export interface SetModeMessage {
  type: 'setMode';
  mode: ControlMode;
}
export interface CaptureFrameMessage {
  type: 'captureFrame';
  device: string;
}
export interface OperatorProofMessage {
  type: 'operatorProof';
  /** Lowercase hex of the HMAC the shell made for this connection's session id and challenge. */
  proof: string;
}
/** The active project's linked files and folders: the only files an agent may upload. */
export interface ProjectScopeMessage {
  type: 'projectScope';
  paths: readonly string[];
}

export type SentMessage =
  | RequestDevicesMessage
  | EnableRelayMessage
  | DisableRelayMessage
  | ChatMessageOut
  | DecideMessage
  | SetModeMessage
  | CaptureFrameMessage
  | OperatorProofMessage
  | ProjectScopeMessage;

/** The messages a daemon that reserves clearance takes only from the connection that proved it is the operator. */
export const OPERATOR_MESSAGES: ReadonlySet<SentMessage['type']> = new Set([
  'decide',
  'setMode',
  'enableRelay',
  'disableRelay',
  'chat',
  'projectScope',
]);

/** Any message on the bridge, in either direction. */
export type BridgeMessage = ReceivedMessage | SentMessage;

// ---------------------------------------------------------------------------------------------
// Reading

function isControlMode(value: unknown): value is ControlMode {
  return value === 'manual' || value === 'co-pilot' || value === 'auto-pilot';
}

function isDeviceAction(value: unknown): value is DeviceAction {
  return isObject(value) && typeof value.type === 'string' && typeof value.device === 'string';
}

const DEVICE_MEMBER_TYPES = [
  ['name', 'string'],
  ['platform', 'string'],
  ['flutter', 'boolean'],
  ['devicePixelRatio', 'number'],
] as const;

/** A device as read: null without a text id; members of the wrong type are dropped, not the device. */
function readDevice(value: unknown): DeviceInfo | null {
  if (!isObject(value) || typeof value.id !== 'string') return null;
  let device: Record<string, unknown> = value;
  const drop = (member: string) => {
    if (device === value) device = { ...value };
    delete device[member];
  };
  for (const [member, kind] of DEVICE_MEMBER_TYPES) {
    if (member in value && typeof value[member] !== kind) drop(member);
  }
  const viewport = value.viewport;
  if ('viewport' in value) {
    if (!isObject(viewport)) {
      drop('viewport');
    } else if (
      (viewport.width !== undefined && typeof viewport.width !== 'number') ||
      (viewport.height !== undefined && typeof viewport.height !== 'number')
    ) {
      if (device === value) device = { ...value };
      const kept: Record<string, unknown> = { ...viewport };
      if (typeof kept.width !== 'number') delete kept.width;
      if (typeof kept.height !== 'number') delete kept.height;
      device.viewport = kept;
    }
  }
  return device as unknown as DeviceInfo;
}

/** A picture that is shown: format and Base64 text are texts (the Base64 is not looked into). */
function isPicture(value: unknown): value is EncodedImage {
  return isObject(value) && typeof value.format === 'string' && typeof value.base64 === 'string';
}

/** A screenshot result: either marked unchanged, or a picture. */
function isResultImage(value: unknown): value is EncodedImage {
  if (!isObject(value)) return false;
  if (value.unchanged === true) return true;
  if (value.unchanged !== undefined && typeof value.unchanged !== 'boolean') return false;
  return typeof value.format === 'string' && typeof value.base64 === 'string';
}

function isDeviceFrame(value: unknown): value is DeviceFrame {
  return isObject(value) && typeof value.device === 'string' && isPicture(value.image);
}

function isApprovalRequest(value: unknown): value is ApprovalRequest {
  return (
    isObject(value) && typeof value.id === 'string' && isDeviceAction(value.action) && typeof value.summary === 'string'
  );
}

function isOptionalRecord(value: unknown): boolean {
  return value === undefined || isObject(value);
}

function isActionResult(value: unknown): value is ActionResult {
  if (!isObject(value) || typeof value.ok !== 'boolean') return false;
  if (value.ok) {
    if (typeof value.kind !== 'string') return false;
  } else if (value.kind !== undefined && typeof value.kind !== 'string') {
    return false;
  }
  return (
    (value.image === undefined || isResultImage(value.image)) &&
    isOptionalRecord(value.tree) &&
    isOptionalRecord(value.layout) &&
    isOptionalRecord(value.tokens) &&
    isOptionalRecord(value.error)
  );
}

function isLogEntry(value: unknown): value is LogEntry {
  if (!isObject(value)) return false;
  const at = value.at;
  const durationMs = value.durationMs;
  return (
    typeof value.id === 'string' &&
    (at === undefined || typeof at === 'number' || typeof at === 'string') &&
    isDeviceAction(value.action) &&
    typeof value.gated === 'boolean' &&
    typeof value.summary === 'string' &&
    (durationMs === undefined || typeof durationMs === 'number') &&
    isActionResult(value.result)
  );
}

/** The device list, or null when it is malformed as a whole: not a list, or an element without an id. */
function readDeviceList(value: unknown): DeviceInfo[] | null {
  if (!Array.isArray(value)) return null;
  const devices: DeviceInfo[] = [];
  for (const element of value) {
    const device = readDevice(element);
    if (device === null) return null;
    devices.push(device);
  }
  return devices;
}

/**
 * Reads one received text. Returns null for a text that is not JSON, is not an object, names a
 * type this page does not receive (types compare with their exact letter case), or lacks a member
 * its type is read for or carries one of the wrong type. The `error` of "relayStatus" is optional;
 * a null there counts as absent.
 */
export function readMessage(text: string): ReceivedMessage | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  return readParsed(value);
}

/** The same checks as `readMessage`, for a value already parsed from JSON. */
export function readParsed(value: unknown): ReceivedMessage | null {
  if (!isObject(value)) return null;
  const m = value;
  switch (m.type) {
    case 'frame':
      return isDeviceFrame(m.frame) ? { type: 'frame', frame: m.frame } : null;
    case 'chatDelta':
      return typeof m.id === 'string' && typeof m.text === 'string'
        ? { type: 'chatDelta', id: m.id, text: m.text }
        : null;
    case 'actionLogged':
      return isLogEntry(m.entry) ? { type: 'actionLogged', entry: m.entry } : null;
    case 'hello': {
      if (typeof m.sessionId !== 'string') return null;
      const hello: HelloMessage = isControlMode(m.mode)
        ? { type: 'hello', sessionId: m.sessionId, mode: m.mode }
        : { type: 'hello', sessionId: m.sessionId };
      // A challenge that is not a text is no challenge: the page then proves nothing.
      if (typeof m.operatorChallenge === 'string') hello.operatorChallenge = m.operatorChallenge;
      // A list that is not all texts names nothing the page can rely on.
      const accepts = m.accepts;
      if (Array.isArray(accepts) && accepts.every((name) => typeof name === 'string')) {
        hello.accepts = accepts as string[];
      }
      return hello;
    }
    case 'operatorAccepted':
      return { type: 'operatorAccepted' };
    case 'devices': {
      const devices = readDeviceList(m.devices);
      return devices === null ? null : { type: 'devices', devices };
    }
    case 'modeChanged':
      return isControlMode(m.mode) ? { type: 'modeChanged', mode: m.mode } : null;
    case 'approvalRequested':
      return isApprovalRequest(m.approval) ? { type: 'approvalRequested', approval: m.approval } : null;
    case 'approvalResolved':
      return typeof m.id === 'string' ? { type: 'approvalResolved', id: m.id } : null;
    case 'chatStart':
      return typeof m.id === 'string' ? { type: 'chatStart', id: m.id } : null;
    case 'chatToolUse':
      return typeof m.id === 'string' && typeof m.tool === 'string'
        ? { type: 'chatToolUse', id: m.id, tool: m.tool }
        : null;
    case 'chatError':
      return typeof m.id === 'string' && typeof m.message === 'string'
        ? { type: 'chatError', id: m.id, message: m.message }
        : null;
    case 'chatDone':
      return { type: 'chatDone' };
    case 'relayStatus': {
      if (typeof m.connected !== 'boolean') return null;
      const error = m.error;
      if (error === undefined || error === null) return { type: 'relayStatus', connected: m.connected };
      if (typeof error !== 'string') return null;
      return { type: 'relayStatus', connected: m.connected, error };
    }
    default:
      return null;
  }
}

// ---------------------------------------------------------------------------------------------
// Writing: `type` first, then the members in their fixed order.

export function writeRequestDevices(): string {
  return JSON.stringify({ type: 'requestDevices' });
}

export function writeEnableRelay(token: string, relayUrl: string): string {
  return JSON.stringify({ type: 'enableRelay', token, relayUrl });
}

export function writeDisableRelay(): string {
  return JSON.stringify({ type: 'disableRelay' });
}

export function writeChat(text: string, paths: readonly string[]): string {
  return JSON.stringify({ type: 'chat', text, paths: [...paths] });
}

export function writeDecide(decision: ApprovalDecision): string {
  const written: ApprovalDecision = { id: decision.id, approve: decision.approve };
  if (decision.reason !== undefined) written.reason = decision.reason;
  return JSON.stringify({ type: 'decide', decision: written });
}

export function writeSetMode(mode: ControlMode): string {
  return JSON.stringify({ type: 'setMode', mode });
}

export function writeCaptureFrame(device: string): string {
  return JSON.stringify({ type: 'captureFrame', device });
}

export function writeOperatorProof(proof: string): string {
  return JSON.stringify({ type: 'operatorProof', proof });
}

export function writeProjectScope(paths: readonly string[]): string {
  return JSON.stringify({ type: 'projectScope', paths: [...paths] });
}

/** Writes any sent message through its own writer, so the member order never depends on the caller. */
export function writeMessage(message: SentMessage): string {
  switch (message.type) {
    case 'requestDevices':
      return writeRequestDevices();
    case 'enableRelay':
      return writeEnableRelay(message.token, message.relayUrl);
    case 'disableRelay':
      return writeDisableRelay();
    case 'chat':
      return writeChat(message.text, message.paths);
    case 'decide':
      return writeDecide(message.decision);
    case 'setMode':
      return writeSetMode(message.mode);
    case 'captureFrame':
      return writeCaptureFrame(message.device);
    case 'operatorProof':
      return writeOperatorProof(message.proof);
    case 'projectScope':
      return writeProjectScope(message.paths);
  }
}
