import { useEffect } from 'preact/hooks';
import { lock } from './api.js';
import { ui } from './store.js';

// Locking from the page: the core is told without waiting for its answer, and
// the unlock screen replaces the main view at once (its pages' data goes with it).
export function lockNow() {
  lock().catch(() => {});
  ui.setView('unlock');
}

// The window tells the page when the program locked itself (session lock, sleep).
export function watchAppLocked(target = window, store = ui) {
  const onLocked = () => {
    if (store.get().view === 'main') store.setView('unlock');
  };
  target.addEventListener('app-locked', onLocked);
  return () => target.removeEventListener('app-locked', onLocked);
}

export const ACTIVITY_EVENTS = ['pointerdown', 'pointermove', 'keydown', 'wheel', 'touchstart'];
const LISTEN = { capture: true, passive: true };
const MAX_DELAY = 2 ** 31 - 1; // larger timer delays fire at once

// Calls onIdle once after `minutes` minutes without activity on target. Below
// one minute (or no number at all) nothing is watched. Activity only records its
// time; the one pending timer re-arms itself for whatever is left when it fires.
export function watchIdle(target, minutes, onIdle) {
  if (!(minutes >= 1)) return () => {};
  const idleMs = minutes * 60_000;
  let last = Date.now();
  let timer;
  const mark = () => {
    last = Date.now();
  };
  const stop = () => {
    clearTimeout(timer);
    for (const type of ACTIVITY_EVENTS) target.removeEventListener(type, mark, LISTEN);
  };
  const check = () => {
    const left = last + idleMs - Date.now();
    if (left > 0) {
      timer = setTimeout(check, Math.min(left, MAX_DELAY));
    } else {
      stop();
      onIdle();
    }
  };
  for (const type of ACTIVITY_EVENTS) target.addEventListener(type, mark, LISTEN);
  timer = setTimeout(check, Math.min(idleMs, MAX_DELAY));
  return stop;
}

export function useIdleLock(minutes) {
  useEffect(() => watchIdle(window, minutes, lockNow), [minutes]);
}
