import { useLayoutEffect, useReducer, useRef } from 'preact/hooks';

// How long a message stays in the banner. Every message starts its own timer and
// no timer is ever cancelled: whichever fires first clears whatever shows by then.
export const ERROR_MS = 3000;

// A value that tells its listeners when it is replaced by another one.
export function createCell(initial) {
  let value = initial;
  const listeners = new Set();
  return {
    get: () => value,
    set(next) {
      if (next === value) return;
      value = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// The one UI store: which view and page show, the banner text, and what was
// asked of the page that opens next (of the subscriptions page, 'add' or
// 'search' from a key pressed on another page; of the settings, the section
// to show), taken when that page opens. Plain JavaScript, so it can be driven and read
// without drawing anything.
export function createUiStore() {
  const cell = createCell({ view: 'unlock', page: 'subscriptions', error: '', asked: null });
  const set = (key, value) => {
    if (cell.get()[key] !== value) cell.set({ ...cell.get(), [key]: value });
  };

  return {
    get: cell.get,
    subscribe: cell.subscribe,
    setView: (view) => set('view', view),
    setPage: (page) => set('page', page),
    // Opens the subscriptions page with `action` waiting for it.
    askSubscriptions(action) {
      set('asked', action);
      set('page', 'subscriptions');
    },
    // Opens the settings at `section`.
    askSettings(section) {
      set('asked', section);
      set('page', 'settings');
    },
    // What was asked, once.
    takeAsked() {
      const action = cell.get().asked;
      set('asked', null);
      return action;
    },
    setError(text) {
      set('error', text);
      if (text) setTimeout(() => set('error', ''), ERROR_MS);
    },
  };
}

export const ui = createUiStore();

// Shows a failed call's reason in the banner, as its text form.
export const report = (reason) => ui.setError(String(reason));

// Redraws the calling component when the selected part of a store changes.
export function useStore(store, select) {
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

export const useUi = (select) => useStore(ui, select);
