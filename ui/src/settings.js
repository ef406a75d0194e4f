import { useLayoutEffect } from 'preact/hooks';
import { get_settings, save_settings } from './api.js';
import { createCell, useStore } from './store.js';

// What the pages show and a new record starts from until the core has answered.
export const DEFAULT_SETTINGS = { auto_lock_minutes: 5, default_currency: '¥', remind_days: 3 };

// The settings as the core last gave or took them; null until it has answered.
// They are read when the first component that uses them appears and dropped
// when the last one goes: the main view uses them from unlock to lock, so an
// unlock reads them once and every page shares that copy. A read that failed
// is tried again by the next component to appear.
export function createSettingsStore() {
  const cell = createCell(null);
  let users = 0;
  let reading = false;
  // Counts the drops, so an answer to a read or save made before one is not kept.
  let generation = 0;
  // The last save asked for, settled or not.
  let queue = Promise.resolve();

  const read = () => {
    if (reading) return;
    reading = true;
    const asked = generation;
    get_settings()
      .then(
        (stored) => asked === generation && cell.set(stored),
        () => {},
      )
      .finally(() => asked === generation && (reading = false));
  };

  return {
    get: cell.get,
    subscribe: cell.subscribe,
    // Keeps the settings read until the returned function is called.
    use() {
      users++;
      if (cell.get() === null) read();
      return () => {
        if (--users > 0) return;
        generation++;
        reading = false;
        cell.set(null);
      };
    },
    // Saves the fields in `change` over the held settings; the record is held
    // once the core has taken it. Saves go out one at a time, in the order
    // asked, each over what the one before left held: a quick run of edits
    // (each keystroke of a number) can neither arrive out of order nor put back
    // a field an earlier save in flight had changed.
    save(change) {
      const asked = generation;
      const run = () => {
        const next = { ...(cell.get() ?? DEFAULT_SETTINGS), ...change };
        return save_settings(next).then(() => asked === generation && cell.set(next));
      };
      const done = queue.then(run, run);
      queue = done.catch(() => {});
      return done;
    },
  };
}

export const settings = createSettingsStore();

// The held settings, or the defaults before the core has answered.
export const settingsNow = () => settings.get() ?? DEFAULT_SETTINGS;

// Keeps the settings read while the calling component is shown, and redraws it
// when what `select` picks from them (null until read) changes.
export function useSettings(select) {
  useLayoutEffect(() => settings.use(), []);
  return useStore(settings, select);
}
