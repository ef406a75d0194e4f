// The interface's Chinese texts, by key. Every key here is in every other
// catalogue, with the same {placeholders}; see i18n.js for how they are used.
export const zh = {
  // — common —
  $cancel: '取消',
  $save: '保存',
  $delete: '删除',
  $close: '关闭',

  // — the lock screen, the sidebar and the shell —
  $navDashboard: '仪表盘',
  $navSubscriptions: '订阅',
  $navSettings: '设置',
  $lockNow: '锁定',
  $authSetupLine: '设置主密码以保护数据',
  $authUnlockLine: '输入主密码解锁',
  $authPlaceholder: '输入主密码',
  $masterPassword: '主密码',
  $authSetup: '设置密码',
  $authUnlock: '解锁',

  // — settings, data and the master password —
  $autoLock: '自动锁定',
  $autoLockMinutes: '自动锁定分钟数',
  $autoLockAfter: '分钟无操作后自动锁定',
  $defaultCurrency: '默认货币',
  $defaultRemindDays: '默认提前提醒天数',
  $remindDaysUnit: '天',
  $renewalReminders: '续费提醒',
  $desktopNotices: '到期前发送桌面通知',
  $languageAuto: '自动',
  $exportBackup: '导出数据备份',
  $exportCsv: '导出 CSV',
  $exportCalendar: '导出日历',
  $wipeAll: '清除所有数据',
  $wipeWarning: '此操作将删除所有订阅记录和设置，不可恢复。',
  $wipeQuestion: '确定清除所有数据？此操作不可逆！',
  $importData: '导入数据',
  $importUnreadable: '无法读取文件「{name}」',
  $importReplaceQuestion: '确定替换全部订阅？现有的所有订阅记录将被删除，此操作不可逆！',
  $importDone: '已导入 {n} 条（新增 {added}，更新 {updated}）',
  $importUncounted: '文件「{name}」，无法读出记录数。',
  $importCount: '文件「{name}」包含 {n} 条记录。',
  $importMergeHint: '合并：id 相同的记录由文件中的替换，其余新增。',
  $importReplaceHint: '替换全部：先删除现有的所有订阅记录，不可恢复。',
  $importFailed: '导入失败，没有导入任何记录：',
  $importMerge: '合并',
  $importReplace: '替换全部',
  $pwCurrent: '当前密码',
  $pwNew: '新密码',
  $pwAgain: '确认新密码',
  $pwWrongCurrent: '当前密码错误',
  $pwEnterCurrent: '请输入当前密码',
  $pwEnterNew: '请输入新密码',
  $pwMismatch: '两次输入的新密码不一致',
  $pwChanged: '主密码已修改',
  $pwChange: '修改密码',

  // — the dashboard and its charts —

  // — currencies and rates —

  // — the subscriptions list —

  // — the editor —

  // — end —
};
