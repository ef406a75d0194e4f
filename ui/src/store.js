import { useLayoutEffect, useReducer, useRef } from 'preact/hooks';

// How long a message stays in the banner. Every message starts its own timer and
// no timer is ever cancelled: whichever fires first clears whatever shows by then.
export const ERROR_MS = 3000;

// The one UI store: which view and page show, and the banner text. Plain
// JavaScript, so it can be driven and read without drawing anything.
export function createUiStore() {
  let state = { view: 'unlock', page: 'subscriptions', error: '' };
  const listeners = new Set();

  function set(key, value) {
    if (state[key] === value) return;
    state = { ...state, [key]: value };
    for (const listener of [...listeners]) listener();
  }

  return {
    get: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setView: (view) => set('view', view),
    setPage: (page) => set('page', page),
    setError(text) {
      set('error', text);
      if (text) setTimeout(() => set('error', ''), ERROR_MS);
    },
  };
}

export const ui = createUiStore();

// Shows a failed call's reason in the banner, as its text form.
export const report = (reason) => ui.setError(String(reason));

// Redraws the calling component when the selected part of the store changes.
export function useUi(select, store = ui) {
  const [, redraw] = useReducer((n) => n + 1, 0);
  const selected = select(store.get());
  const last = useRef(selected);
  last.current = selected;
  useLayoutEffect(() => {
    const check = () => {
      if (select(store.get()) !== last.current) redraw();
    };
    check();
    return store.subscribe(check);
  }, [store]);
  return selected;
}
