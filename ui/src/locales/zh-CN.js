// The interface's Chinese texts, by key. Every key here is in every other
// catalogue, with the same {placeholders}; see i18n.js for how they are used.
export const zh = {
  // — common —
  $cancel: '取消',
  $save: '保存',
  $delete: '删除',
  $close: '关闭',

  // — the lock screen, the sidebar and the shell —

  // — settings, data and the master password —

  // — the dashboard and its charts —

  // — currencies and rates —

  // — the subscriptions list —

  // — the editor —

  // — end —
};
