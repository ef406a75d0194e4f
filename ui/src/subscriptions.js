// The subscriptions page's vocabularies and the figures it derives from the list.

import { priceText } from './format.js';

export const categoryOptions = ['流媒体', '云存储', 'AI工具', '音乐', '健身', '办公', '游戏', '其他'];

export const cycleOptions = [
  { value: 'monthly', label: '每月' },
  { value: 'yearly', label: '每年' },
  { value: 'weekly', label: '每周' },
];

export const statusOptions = [
  { value: 'active', label: '活跃', color: '#34c759' },
  { value: 'paused', label: '暂停', color: '#ff9500' },
  { value: 'cancelled', label: '已取消', color: '#8e8e93' },
];

// The currency signs offered, ¥ and $ first, each with its name.
export const currencyNames = new Map([
  ['¥', '人民币'],
  ['$', '美元'],
  ['€', '欧元'],
  ['£', '英镑'],
  ['₩', '韩元'],
  ['₹', '卢比'],
  ['₽', '卢布'],
  ['HK$', '港币'],
  ['NT$', '台币'],
  ['A$', '澳元'],
  ['C$', '加元'],
  ['CHF', '瑞郎'],
]);
export const currencyOptions = [...currencyNames.keys()];

export const cycleLabel = (cycle) => cycleOptions.find((c) => c.value === cycle)?.label ?? cycle;

// An unknown status is drawn as active (it still never counts as active).
export const statusRow = (status) => statusOptions.find((s) => s.value === status) ?? statusOptions[0];

export const filterList = (list, filter) => (filter === 'all' ? list : list.filter((s) => s.status === filter));

// The search looks in the name, category and notes, and in the price as the
// row shows it ("$15.99/每年": the sign, the price, the cycle's label), ignoring
// case. Each record's lowered text is made once, so a keystroke over ten
// thousand records is one substring test per record.
const searchTexts = new WeakMap();
function searchText(s) {
  let text = searchTexts.get(s);
  if (text === undefined) {
    const money = `${s.currency}${priceText(s.price)}/${cycleLabel(s.cycle)}`;
    text = `${s.name}\n${s.category}\n${s.notes}\n${money}`.toLowerCase();
    searchTexts.set(s, text);
  }
  return text;
}

export function searchList(list, query) {
  const q = query.trim().toLowerCase();
  if (!q) return list;
  const found = list.filter((s) => searchText(s).includes(q));
  // When everything matches, the list itself: the rows see nothing new to draw.
  return found.length === list.length ? list : found;
}

// The price order compares the monthly equivalent, with the dashboard's own
// conversions, whatever the currency sign.
export const monthlyCost = (s) => (s.cycle === 'yearly' ? s.price / 12 : s.cycle === 'weekly' ? s.price * 4.33 : s.price);

export const orderOptions = [
  { value: 'date', label: '续费日期' },
  { value: 'price', label: '价格' },
  { value: 'name', label: '名称' },
];

let collator;

// The stored order (by renewal date) as it is; the others sorted stably, so
// equal keys keep the stored order.
export function orderList(list, order) {
  if (order === 'price') return [...list].sort((a, b) => monthlyCost(b) - monthlyCost(a));
  if (order === 'name') {
    collator ??= new Intl.Collator('zh');
    return [...list].sort((a, b) => collator.compare(a.name, b.name));
  }
  return list;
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

// Whether the program can move the record's date on by its cycle: a record
// written by another program may have a cycle or a date it does not know.
export const canRenew = (s) => cycleOptions.some((c) => c.value === s.cycle) && isRealDate(s.next_billing_date);

// An active, renewable record whose date is before today.
export const isOverdue = (s, today) => s.status === 'active' && canRenew(s) && s.next_billing_date < today;

// What one record costs a year for the savings hint; an unknown cycle counts once.
export const yearlyCost = (s) => s.price * (s.cycle === 'monthly' ? 12 : s.cycle === 'weekly' ? 52 : 1);

// The hint's sum over the active records, or null when none is active.
export function yearlySavings(list) {
  let any = false;
  let sum = 0;
  for (const s of list) {
    if (s.status !== 'active') continue;
    any = true;
    sum += yearlyCost(s);
  }
  return any ? sum : null;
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
