// The interface's English texts, by key: the same keys and {placeholders} as
// the Chinese catalogue. A text that depends on a count is { one, other }.
export const en = {
  // — common —
  $cancel: 'Cancel',
  $save: 'Save',
  $delete: 'Delete',
  $close: 'Close',

  // — the lock screen, the sidebar and the shell —

  // — settings, data and the master password —

  // — the dashboard and its charts —

  // — currencies and rates —

  // — the subscriptions list —

  // — the editor —

  // — end —

  // The failure texts the core answers (always in Chinese), in English: by
  // the whole text, or by a pattern whose {} stands for any text, which is
  // itself translated when it is a text of this table.
  failures: {
  },
};
