import type { EncodedImage } from './protocol';

// A live picture as an object address of its bytes. The engine fetches and decodes a blob's
// picture away from the page's thread; a data address of the same picture (several hundred KB of
// text per frame) is parsed on it, which the operator feels as jank in the keys and the composer.

type SetFromBase64 = (this: Uint8Array, text: string) => { read: number; written: number };
const setFromBase64 = (Uint8Array.prototype as unknown as { setFromBase64?: SetFromBase64 }).setFromBase64;

// One buffer the pictures are decoded into, grown to the largest seen: a Blob copies its bytes, so a
// new buffer per frame would only be more memory outside the script heap for the collector to chase.
let scratch = new Uint8Array(0);

/**
 * The bytes of a Base64 text; throws on text that is not Base64. The bytes may live in a buffer the
 * next call reuses: copy them (a Blob does) before calling again.
 */
export function base64Bytes(text: string): Uint8Array<ArrayBuffer> {
  if (setFromBase64) {
    const most = Math.ceil(text.length / 4) * 3;
    if (scratch.length < most) scratch = new Uint8Array(most);
    const { written } = setFromBase64.call(scratch, text);
    return scratch.subarray(0, written);
  }
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export interface ShownPicture {
  address: string;
  /** Gives the address back; the picture's bytes are then free once no element shows them. */
  release(): void;
}

/**
 * The address to show a frame's picture under. A picture whose text is not Base64 keeps its data
 * address, which shows as a broken image exactly as before.
 */
export function showPicture(image: EncodedImage): ShownPicture {
  let bytes: Uint8Array<ArrayBuffer>;
  try {
    bytes = base64Bytes(image.base64);
  } catch {
    return { address: `data:image/${image.format};base64,${image.base64}`, release() {} };
  }
  const address = URL.createObjectURL(new Blob([bytes], { type: `image/${image.format}` }));
  return { address, release: () => URL.revokeObjectURL(address) };
}
