import { afterEach, describe, expect, test } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import BrandMark from './BrandMark.svelte';

describe('BrandMark', () => {
  afterEach(cleanup);

  test('two copies in one document each fill from a gradient of their own', () => {
    const first = render(BrandMark, { size: 28 });
    const second = render(BrandMark, { size: 38 });
    const ids = [first, second].map(({ container }) => {
      const gradient = container.querySelector('linearGradient');
      const spark = container.querySelector('path');
      expect(gradient).not.toBeNull();
      expect(spark?.getAttribute('fill')).toBe(`url(#${gradient!.id})`);
      return gradient!.id;
    });
    expect(ids[0]).not.toBe(ids[1]);
    expect(document.querySelectorAll(`[id="${ids[0]}"]`)).toHaveLength(1);
  });

  test.each([28, 38])('draws at %i px on the 120-unit grid', (size) => {
    const { container } = render(BrandMark, { size });
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('width')).toBe(String(size));
    expect(svg.getAttribute('viewBox')).toBe('0 0 120 120');
  });
});
