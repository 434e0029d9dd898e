import { describe, expect, test } from 'vitest';
import { askedFrameRate, paceAnimations } from './animationPace';

const style = (rate: string) => ({ getPropertyValue: (name: string) => (name === '--frame-rate' ? rate : '') });

describe('askedFrameRate', () => {
  test.each([
    ['20', 20],
    [' 30 ', 30],
    ['12.5', 12.5],
    ['', null],
    ['fast', null],
    ['0', null],
    ['-5', null],
    ['Infinity', null],
  ])('%j asks for %j', (text, rate) => {
    expect(askedFrameRate(style(text))).toBe(rate);
  });
});

/** A document whose CSS animations and computed styles the test lays out. */
function deck() {
  const dot = document.createElement('span');
  const other = document.createElement('span');
  document.body.append(dot, other);
  const animation = (animationName: string, target: Element, pseudoElement: string | null = null) => ({
    animationName,
    effect: { target, pseudoElement },
    frameRate: 'auto' as unknown,
  });
  const animations = {
    dot: animation('pulse', dot),
    ring: animation('pulse-ring', dot, '::after'),
    otherDot: animation('pulse', other),
  };
  const rates = new Map<string, string>([
    ['dot', '20'],
    ['dot::after', '20'],
    ['other', ''],
  ]);
  const doc = {
    addEventListener: document.addEventListener.bind(document),
    removeEventListener: document.removeEventListener.bind(document),
    getAnimations: () => Object.values(animations),
    defaultView: {
      getComputedStyle: (element: Element, pseudo?: string | null) =>
        style(rates.get(`${element === dot ? 'dot' : 'other'}${pseudo ?? ''}`) ?? '') as unknown as CSSStyleDeclaration,
    },
  };
  const start = (target: Element, animationName: string, pseudoElement = '') => {
    const event = Object.assign(new Event('animationstart', { bubbles: true }), { animationName, pseudoElement });
    target.dispatchEvent(event);
  };
  return { dot, other, animations, rates, doc, start };
}

describe('paceAnimations', () => {
  test('a starting animation gets its element’s rate, and only that animation', () => {
    const { dot, animations, doc, start } = deck();
    const stop = paceAnimations(doc, true);
    start(dot, 'pulse');
    expect([animations.dot.frameRate, animations.ring.frameRate, animations.otherDot.frameRate]).toEqual([
      20,
      'auto',
      'auto',
    ]);
    start(dot, 'pulse-ring', '::after');
    expect(animations.ring.frameRate).toBe(20);
    stop();
  });

  test('an element that asks for no rate keeps the display’s, and nothing is paced once stopped', () => {
    const { dot, other, animations, rates, doc, start } = deck();
    const stop = paceAnimations(doc, true);
    start(other, 'pulse');
    expect(animations.otherDot.frameRate).toBe('auto');
    stop();
    rates.set('other', '20');
    start(dot, 'pulse');
    start(other, 'pulse');
    expect([animations.dot.frameRate, animations.otherDot.frameRate]).toEqual(['auto', 'auto']);
  });

  test('an engine without frame rates is left alone', () => {
    const { dot, animations, doc, start } = deck();
    const stop = paceAnimations(doc, false);
    start(dot, 'pulse');
    expect(animations.dot.frameRate).toBe('auto');
    stop();
  });
});
