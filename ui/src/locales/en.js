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
  $subsTitle: 'Subscriptions',
  $subsAdd: 'Add subscription',
  $subsEdit: 'Edit subscription',
  $filterAll: 'All',
  $statusActive: 'Active',
  $statusPaused: 'Paused',
  $statusCancelled: 'Cancelled',
  $subsSearch: 'Search subscriptions',
  $orderLabel: 'Sort',
  $orderDate: 'Renewal date',
  $subsPrice: 'Price',
  $orderName: 'Name',
  $overdueCount: '{n} overdue',
  $renewAll: 'Renew all',
  $unrenewedCount: "{n} couldn't be renewed",
  $unrenewedLine: '{name}: {reason}',
  $noMatches: 'No matching subscriptions',
  $noSubs: 'No subscriptions',
  $savingsHint: '💡 Cancel all active subscriptions to save {sum} a year',
  $toastDeleted: 'Deleted “{name}”',
  $toastRenewed: 'Renewed “{name}”',
  $toastRenewedTo: 'Renewed “{name}”, next on {date}',
  $toastAdvanced: { one: 'Renewed {n} subscription: {names}', other: 'Renewed {n} subscriptions: {names}' },
  $namesJoin: ', ',
  $undo: 'Undo',
  $discardChanges: 'Discard unsaved changes?',
  $rowOverdue: 'Overdue',
  $rowRenew: 'Renew',
  $rowEdit: 'Edit',
  $rowRenews: '{money}/{cycle} · Renews {date}',
  $rowOnce: '{money} · {cycle} · Paid {date}',
  $rowTrial: { one: 'Trial · {n} day left', other: 'Trial · {n} days left' },
  $rowCancelBy: 'Cancel by {date}',
  $cycleOnce: 'One-time',
  $cyclePerDay: 'day',
  $cyclePerWeek: 'week',
  $cyclePerMonth: 'month',
  $cyclePerYear: 'year',
  $cycleEveryN: '{n} {unit}',
  $unitDays: { one: 'day', other: 'days' },
  $unitWeeks: { one: 'week', other: 'weeks' },
  $unitMonths: { one: 'month', other: 'months' },
  $unitYears: { one: 'year', other: 'years' },
  $catStreaming: 'Streaming',
  $catCloud: 'Cloud storage',
  $catAi: 'AI tools',
  $catMusic: 'Music',
  $catFitness: 'Fitness',
  $catOffice: 'Productivity',
  $catGames: 'Games',
  $catOther: 'Other',

  // — the editor —
  $editorName: 'Name',
  $editorCategory: 'Category',
  $editorCycle: 'Billing cycle',
  $cycleWeekly: 'Weekly',
  $cycleMonthly: 'Monthly',
  $cycleQuarterly: 'Quarterly',
  $cycleHalfYearly: 'Every 6 months',
  $cycleYearly: 'Yearly',
  $cycleCustom: 'Custom',
  $editorEvery: 'Every',
  $editorEveryCount: 'Cycle length',
  $editorEveryUnit: 'Cycle unit',
  $editorCurrency: 'Currency',
  $editorPaidOn: 'Payment date',
  $editorNextDate: 'Next renewal',
  $editorNotice: 'Notice (days)',
  $editorNoNotice: 'None',
  $editorTrial: 'Free trial',
  $editorTrialEnd: 'Last day of trial',
  $editorReminders: 'Reminders',
  $leadFirst: { one: '{n} day before', other: '{n} days before' },
  $leadMore: { one: '{n} day', other: '{n} days' },
  $leadSameDay: 'On the day',
  $reminderRemove: 'Remove reminder {lead}',
  $reminderDays: 'Days',
  $reminderNew: 'New reminder days',
  $reminderAdd: 'Add reminder',
  $editorStatus: 'Status',
  $editorNotes: 'Notes',
  $needDate: 'Choose the next renewal date',
  $needPaidDate: 'Choose the payment date',
  $needTrialEnd: "Choose the trial's last day",
  $everyRange: 'Enter a whole number from 1 to 999',
  $daysRange: 'Enter {low} to {high} days',

  // — end —

  // The failure texts the core answers (always in Chinese), in English: by
  // the whole text, or by a pattern whose {} stands for any text, which is
  // itself translated when it is a text of this table.
  failures: {
  },
};
