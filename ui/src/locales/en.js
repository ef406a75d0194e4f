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
  $dashTitle: 'Dashboard',
  $dashLoading: 'Loading…',
  $cardTotal: 'Subscriptions',
  $cardActive: 'Active',
  $cardMonthly: 'Monthly spend',
  $cardYearly: 'Yearly spend',
  $slashMonth: '/mo',
  $slashYear: '/yr',
  $aMonth: 'a month',
  $aYear: 'a year',
  $ratesOf: 'At rates of {date}{sources}',
  $ratesStale: 'Rates are {n} days old',
  $noRateFor: 'No rate for {sign}',
  $missingJoin: ', ',
  $setRates: 'Set rates',
  $dashTrials: { one: 'On trial: {n}, ends {date}', other: 'On trial: {n}, first ends {date}' },
  $dashCancelBy: 'Cancel by {date}: {name}',
  $renewingSoon: 'Renewing within 7 days',
  $categoryStats: 'Categories',
  // {amount} comes with a space in front.
  $categoryLine: { one: '{n} subscription ·{amount} a month', other: '{n} subscriptions ·{amount} a month' },
  $sumSeries: 'Total ({code})',
  $spendShare: 'Spending by category',
  $nextMonths: 'Next 12 months',
  $noSpending: 'No active subscriptions. Spending charts will show here.',
  $barsLabel: '{sign} monthly spending by category: {list}',
  $chartJoin: ', ',
  $barsCaption: '{sign} · {amount} a month',
  $barTitle: { one: '{category}: {amount} a month, {n} subscription', other: '{category}: {amount} a month, {n} subscriptions' },
  $monthsLabel: '{name} charges over the next 12 months: {list}',
  $monthsCaption: '{name} · {amount} over 12 months',
  $monthsTop: 'Max {amount}',
  $monthTitle: '{month}: {amount}',

  // — currencies and rates —
  $yuanUnit: '',
  $manualSource: 'Manual',
  $currenciesTitle: 'Currencies and rates',
  $mainCurrency: 'Main currency',
  $signCodes: 'Codes of the currency signs',
  $codeOfSign: 'Currency code of {sign}',
  $noCode: 'None',
  $ratesTitle: 'Rates',
  $rateCurrency: 'Currency',
  $perEuro: 'Per euro',
  $rateDate: 'Date',
  $rateSource: 'Source',
  $rateOf: '{code} rate',
  $noRate: 'No rate',
  $rateNotPositive: 'A rate must be a number above 0: {text}',
  $importRates: 'Import rates from file',
  $ratesUpdating: 'Updating…',
  $ratesUpdateNow: 'Update now',
  $ratesImported: { one: 'Imported {n} rate of {date}', other: 'Imported {n} rates of {date}' },
  $ratesUpdated: { one: 'Updated {n} rate of {date}', other: 'Updated {n} rates of {date}' },
  $autoUpdate: 'Update rates every day',
  $ratesHint: 'Rates per euro, from the European Central Bank. Only “Update now” and the daily update go online.',

  // — the subscriptions list —

  // — the editor —

  // — end —

  // The failure texts the core answers (always in Chinese), in English: by
  // the whole text, or by a pattern whose {} stands for any text, which is
  // itself translated when it is a text of this table.
  failures: {
  },
};
