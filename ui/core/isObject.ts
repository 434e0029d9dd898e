// The one check that a received or stored value is a plain object (not null, not an array).

/** Whether `value` is an object whose members can be read by name: not null and not an array. */
export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
