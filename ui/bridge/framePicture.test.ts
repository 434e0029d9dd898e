import { afterEach, expect, test, vi } from 'vitest';

// The engines the page runs in decode Base64 into a buffer the page owns (`setFromBase64`); the
// test DOM has no such method, so it is given one that behaves like theirs: it writes what fits and
// stops at the end of the buffer, without an error.
function installSetFromBase64() {
  const proto = Uint8Array.prototype as unknown as { setFromBase64?: unknown };
  proto.setFromBase64 = function (this: Uint8Array, text: string) {
    if (!/^[A-Za-z0-9+/\s]*={0,2}\s*$/.test(text)) throw new SyntaxError('not Base64');
    const bytes = Buffer.from(text, 'base64');
    const written = Math.min(bytes.length, this.length);
    this.set(bytes.subarray(0, written));
    return { read: text.length, written };
  };
  return () => void delete proto.setFromBase64;
}

let uninstall = () => {};
afterEach(() => {
  uninstall();
  vi.resetModules();
  vi.restoreAllMocks();
});

test('pictures decoded one after another into the shared buffer each keep exactly their own bytes', async () => {
  uninstall = installSetFromBase64();
  const { showPicture } = await import('./framePicture');
  const blobs: Blob[] = [];
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => `blob:test/${blobs.push(blob as Blob)}`);
  // Short, long (the buffer grows), shorter again, and lengths that leave one or two bytes over,
  // padded and not (a daemon may leave the padding out).
  const texts = ['hello', 'a much longer picture than the first one', 'hi', 'four', 'fives', 'seven!!', 'eight!!!'];
  texts.forEach((text, i) => {
    const base64 = i % 2 === 0 ? btoa(text) : btoa(text).replace(/=+$/, '');
    showPicture({ format: 'jpeg', base64 });
  });
  const shown = await Promise.all(blobs.map(async (b) => new TextDecoder().decode(await b.arrayBuffer())));
  expect(shown).toEqual(texts);
});

test('a picture whose text is not Base64 keeps its data address', async () => {
  uninstall = installSetFromBase64();
  const { showPicture } = await import('./framePicture');
  const create = vi.spyOn(URL, 'createObjectURL');
  expect(showPicture({ format: 'png', base64: '%%%' }).address).toBe('data:image/png;base64,%%%');
  expect(create).not.toHaveBeenCalled();
});
