import { describe, expect, it } from 'vitest';
import { errorMessage } from './errors';

describe('errorMessage', () => {
  it.each([
    ['an error', new Error('the link is down'), 'the link is down'],
    ['an error without a message', new Error(''), 'Error'],
    ['a thrown object with a message', { message: 'refused by the shell' }, 'refused by the shell'],
    ['a thrown object with an empty message', { message: '' }, '[object Object]'],
    ['a thrown text', 'plain words', 'plain words'],
    ['nothing', undefined, 'undefined'],
  ])('%s', (_, thrown, text) => {
    expect(errorMessage(thrown)).toBe(text);
  });
});
