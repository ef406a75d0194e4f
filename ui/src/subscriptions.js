// The subscriptions page's vocabularies and the figures it derives from the list.
import { addDays, daysBetween, priceText, todayLocal } from './format.js';
import { currentLanguage, t, tr } from './i18n.js';

// A list of choices: stored values, each with the text drawn for it in the
// language in use; made once for each language, since rows and search texts
// ask for a record's category and status labels one record at a time.
function choices(values, labels) {
  let made = null;
  let language;
  return () => {
    if (language !== currentLanguage()) {
      language = currentLanguage();
      const texts = labels();
      made = values.map((value, i) => ({ value, label: texts[i] }));
    }
    return made;
  };
}

// The preset categories are stored as these names whatever the language; a
// category the user typed is drawn as it is.
export const categoryOptions = ['流媒体', '云存储', 'AI工具', '音乐', '健身', '办公', '游戏', '其他'];
export const categoryChoices = choices(categoryOptions, () => [
  t.$catStreaming,
  t.$catCloud,
  t.$catAi,
  t.$catMusic,
  t.$catFitness,
  t.$catOffice,
  t.$catGames,
  t.$catOther,
]);
export const categoryLabel = (category) => categoryChoices().find((c) => c.value === category)?.label ?? category;

// The cycles the editor offers by name; any other every-n cycle is written
// with the editor's own fields (自定义).
export const cycleValues = ['weekly', 'monthly', 'P3M', 'P6M', 'yearly', 'once'];
export const cycleOptions = choices(cycleValues, () => [
  t.$cycleWeekly,
  t.$cycleMonthly,
  t.$cycleQuarterly,
  t.$cycleHalfYearly,
  t.$cycleYearly,
  t.$cycleOnce,
]);

// The units of an every-n cycle (P<n>D, P<n>W, P<n>M, P<n>Y), named for n of them.
const UNITS = ['D', 'W', 'M', 'Y'];
export const cycleUnits = (n) =>
  [t.$unitDays, t.$unitWeeks, t.$unitMonths, t.$unitYears].map((unit, i) => ({
    value: UNITS[i],
    label: tr(unit, { n }),
  }));
const EVERY = /^P([1-9]\d{0,2})([DWMY])$/;
const NAMED = new Map([
  ['weekly', 'W'],
  ['monthly', 'M'],
  ['yearly', 'Y'],
]);

// A repeating cycle as { n, unit }; null for "once" and for what the program
// does not know.
export function readCycle(cycle) {
  if (NAMED.has(cycle)) return { n: 1, unit: NAMED.get(cycle) };
  const m = EVERY.exec(cycle);
  return m ? { n: Number(m[1]), unit: m[2] } : null;
}

// One week, month or year keeps its name; the rest are P<n><unit>.
export function writeCycle(n, unit) {
  const named = [...NAMED].find(([, u]) => u === unit);
  return n === 1 && named ? named[0] : `P${n}${unit}`;
}

export const statusOptions = choices(['active', 'paused', 'cancelled'], () => [
  t.$statusActive,
  t.$statusPaused,
  t.$statusCancelled,
]);

// The currency signs offered, ¥ and $ first, and their names in the language
// in use, asked as of a Map (currencyNames.get('¥') is 人民币 or Yuan).
export const currencyOptions = ['¥', '$', '€', '£', '₩', '₹', '₽', 'HK$', 'NT$', 'A$', 'C$', 'CHF'];
export const currencyNames = {
  has: (sign) => currencyOptions.includes(sign),
  get: (sign) =>
    [
      t.$curCny,
      t.$curUsd,
      t.$curEur,
      t.$curGbp,
      t.$curKrw,
      t.$curInr,
      t.$curRub,
      t.$curHkd,
      t.$curTwd,
      t.$curAud,
      t.$curCad,
      t.$curChf,
    ][currencyOptions.indexOf(sign)],
};

// 每月, 每 3 个月, 每 28 天, 一次性 (month, 3 months, 28 days, One-time in
// English); a cycle the program does not know as it is.
export function cycleLabel(cycle) {
  if (cycle === 'once') return t.$cycleOnce;
  const c = readCycle(cycle);
  if (!c) return cycle;
  const unit = UNITS.indexOf(c.unit);
  return c.n === 1
    ? [t.$cyclePerDay, t.$cyclePerWeek, t.$cyclePerMonth, t.$cyclePerYear][unit]
    : tr(t.$cycleEveryN, { n: c.n, unit: cycleUnits(c.n)[unit].label });
}

// An unknown status is drawn as active (it still never counts as active).
export const statusRow = (status) => statusOptions().find((s) => s.value === status) ?? statusOptions()[0];

export const filterList = (list, filter) => (filter === 'all' ? list : list.filter((s) => s.status === filter));

// The search looks in the name, category and notes, and in the price as the
// row shows it ("$15.99/每年": the sign, the price, the cycle's label), ignoring
// case; in another language than Chinese (where the search finds what it
// always found) also in the category and the status as the row draws them
// ("Streaming", "Paused"). Each record's lowered text is made once for the
// language, so a keystroke over ten thousand records is one substring test
// per record.
let searchTexts = new WeakMap();
let searchLanguage;
function searchText(s) {
  let text = searchTexts.get(s);
  if (text === undefined) {
    const money = `${s.currency}${priceText(s.price)}/${cycleLabel(s.cycle)}`;
    const drawn = searchLanguage === 'zh-CN' ? '' : `\n${categoryLabel(s.category)}\n${statusRow(s.status).label}`;
    text = `${s.name}\n${s.category}\n${s.notes}\n${money}${drawn}`.toLowerCase();
    searchTexts.set(s, text);
  }
  return text;
}

export function searchList(list, query) {
  if (searchLanguage !== currentLanguage()) {
    searchLanguage = currentLanguage();
    searchTexts = new WeakMap();
  }
  const q = query.trim().toLowerCase();
  if (!q) return list;
  const found = list.filter((s) => searchText(s).includes(q));
  // When everything matches, the list itself: the rows see nothing new to draw.
  return found.length === list.length ? list : found;
}

// A free trial runs to its last day inclusive, by the local date.
const onTrial = (s, today) => isRealDate(s.trial_ends ?? '') && today <= s.trial_ends;

// The price order compares the monthly equivalent, with the dashboard's own
// conversions (4.33 weeks a month), whatever the currency sign. A purchase
// made once and a record on trial cost nothing a month; a cycle the program
// does not know counts as monthly.
export function monthlyCost(s, today = todayLocal()) {
  if (s.cycle === 'once' || onTrial(s, today)) return 0;
  const c = readCycle(s.cycle);
  if (!c) return s.price;
  if (c.unit === 'M') return s.price / c.n;
  if (c.unit === 'Y') return s.price / (12 * c.n);
  if (c.unit === 'W') return (s.price * 4.33) / c.n;
  return (s.price * 4.33 * 7) / c.n;
}

export const orderOptions = choices(['date', 'price', 'name'], () => [t.$orderDate, t.$subsPrice, t.$orderName]);

let collator;

// The stored order (by renewal date) as it is; the others sorted stably, so
// equal keys keep the stored order. The price order puts the dearest first,
// comparing each record's monthly cost times its sign's factor (a Map sign →
// factor into the main currency, null for a sign without a rate) when one is
// given, else the bare prices; the records whose sign has no factor come
// after the others, by their own figure. `reversed` turns each order round,
// the records without a factor staying last.
export function orderList(list, order, today = todayLocal(), factors = null, reversed = false) {
  const way = reversed ? -1 : 1;
  if (order === 'price') {
    const key = new Map(
      list.map((s) => {
        const factor = factors ? factors.get(s.currency) ?? null : 1;
        return [s, factor === null ? [1, monthlyCost(s, today)] : [0, monthlyCost(s, today) * factor]];
      }),
    );
    return [...list].sort((a, b) => {
      const [groupA, costA] = key.get(a);
      const [groupB, costB] = key.get(b);
      return groupA - groupB || way * (costB - costA);
    });
  }
  if (order === 'name') {
    collator ??= new Intl.Collator('zh');
    return [...list].sort((a, b) => way * collator.compare(a.name, b.name));
  }
  return reversed ? [...list].reverse() : list;
}

// A real calendar date written YYYY-MM-DD (years 0001 to 9999): 2026-02-30
// and 1.3.2026 are not.
const DATE = /^(\d{4})-(\d\d)-(\d\d)$/;
const MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
export function isRealDate(text) {
  const m = DATE.exec(text);
  if (!m) return false;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const leap = year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);
  return day <= (month === 2 && leap ? 29 : MONTH_DAYS[month - 1]);
}

// How many billing dates a record had from `from` up to its next one (not
// included), stepping back by its cycle, on its day of the month (the last
// day of a shorter month); at most `cap`. None for a cycle or a date the
// program does not know, or a purchase made once.
export function billsSince(s, from, cap = 1000) {
  const c = readCycle(s.cycle);
  if (!c || !isRealDate(s.next_billing_date) || !isRealDate(from ?? '') || from >= s.next_billing_date) return 0;
  if (c.unit === 'D' || c.unit === 'W') {
    return Math.min(cap, Math.floor(daysBetween(from, s.next_billing_date) / (c.n * (c.unit === 'W' ? 7 : 1))));
  }
  const months = c.n * (c.unit === 'Y' ? 12 : 1);
  const [y, m, d] = s.next_billing_date.split('-').map(Number);
  const day = Number.isInteger(s.billing_day) ? s.billing_day : d;
  const pad = (n, w = 2) => String(n).padStart(w, '0');
  let count = 0;
  for (let k = 1; count < cap; k++) {
    const at = y * 12 + m - 1 - k * months;
    const [year, month] = [Math.floor(at / 12), (at % 12) + 1];
    if (year < 1) break;
    const leap = year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);
    const last = month === 2 && leap ? 29 : MONTH_DAYS[month - 1];
    if (`${pad(year, 4)}-${pad(month)}-${pad(Math.min(day, last))}` < from) break;
    count++;
  }
  return count;
}

// Whether the program can move the record's date on by its cycle: a record
// written by another program may have a cycle or a date it does not know.
// A purchase made once is never renewed.
export const canRenew = (s) => readCycle(s.cycle) !== null && isRealDate(s.next_billing_date);

// An active, renewable record whose date is before today.
export const isOverdue = (s, today) => s.status === 'active' && canRenew(s) && s.next_billing_date < today;

// What one record costs a year for the savings hint: nothing for a purchase
// made once or a record on trial; an unknown cycle counts once.
export function yearlyCost(s, today = todayLocal()) {
  if (s.cycle === 'once' || onTrial(s, today)) return 0;
  const c = readCycle(s.cycle);
  if (!c) return s.price;
  return (s.price * { D: 365, W: 52, M: 12, Y: 1 }[c.unit]) / c.n;
}

// The hint's sums over the active records, a Map by sign in the order the
// signs first come; null when none is active.
export function yearlySavings(list, today = todayLocal()) {
  const bySign = new Map();
  for (const s of list) {
    if (s.status !== 'active') continue;
    bySign.set(s.currency, (bySign.get(s.currency) ?? 0) + yearlyCost(s, today));
  }
  return bySign.size > 0 ? bySign : null;
}

// A record's reminder leads: remind_days first, then the others, each once.
export function reminderLeads(s) {
  return [...new Set([s.remind_days, ...(Array.isArray(s.extra_reminders) ? s.extra_reminders : [])])];
}

// The days left of an active record's trial, today counted: 1 on its last day;
// null when it is not on trial.
export function trialDaysLeft(s, today) {
  return s.status === 'active' && onTrial(s, today) ? daysBetween(today, s.trial_ends) + 1 : null;
}

// The date an active record with a notice period must be cancelled by, while
// that date is today or ahead and within its largest reminder lead; else null.
export function cancelByDue(s, today) {
  const notice = s.notice_days;
  if (s.status !== 'active' || !Number.isInteger(notice) || notice < 1 || !isRealDate(s.next_billing_date)) return null;
  const by = addDays(s.next_billing_date, -notice);
  if (!by || by < today) return null;
  const lead = Math.max(...reminderLeads(s).filter(Number.isFinite));
  return daysBetween(today, by) <= lead ? by : null;
}

// A new record: dated `today`, in the default currency with the default reminder days.
export function emptySubscription(today, { default_currency, remind_days }) {
  return {
    id: '',
    name: '',
    category: '其他',
    price: 0,
    cycle: 'monthly',
    currency: default_currency,
    next_billing_date: today,
    remind_days,
    status: 'active',
    notes: '',
    created_at: '',
    updated_at: '',
  };
}
