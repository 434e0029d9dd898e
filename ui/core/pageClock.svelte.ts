// One clock for the views that show how long ago something happened. It ticks every 200 ms only
// while some view reads it inside an effect (a rendered template), and stops when none does.
import { createSubscriber } from 'svelte/reactivity';

const TICK_MS = 200;

const subscribe = createSubscriber((update) => {
  const timer = setInterval(update, TICK_MS);
  return () => clearInterval(timer);
});

/** The current time (milliseconds since the epoch); a view reading it re-renders every tick. */
export function pageNow(): number {
  subscribe();
  return Date.now();
}
