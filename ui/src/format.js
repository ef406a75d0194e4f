// Numbers and dates as the pages show and send them.
import { parseTypedNumber } from './numbers.js';

// Nearest whole number, halves away from zero.
export const roundHalfAway = (x) => Math.sign(x) * Math.round(Math.abs(x));

// A rounded figure with no decimals and no grouping, never in exponent form.
export function wholeText(x) {
  const n = roundHalfAway(x);
  return Number.isFinite(n) ? BigInt(n).toString() : String(n);
}

// Prices are the shortest decimal text of the number: 15, 9.9.
export const priceText = (price) => String(price);

// The current time as ISO 8601 UTC with milliseconds, and today's UTC date.
export const nowIso = () => new Date().toISOString();
export const todayUtc = () => nowIso().slice(0, 10);

// Today's date in the local time zone, the day renewals fall due by.
export function todayLocal(d = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// A date YYYY-MM-DD as a time (midnight UTC), for counting days.
function utcDay(text) {
  const [y, m, d] = text.split('-').map(Number);
  const t = new Date(0);
  t.setUTCFullYear(y, m - 1, d);
  return t;
}

// A date YYYY-MM-DD moved by whole days; '' when it leaves the years 0001–9999.
export function addDays(date, days) {
  const t = utcDay(date);
  t.setUTCDate(t.getUTCDate() + days);
  const year = t.getUTCFullYear();
  if (!(year >= 1 && year <= 9999)) return '';
  const pad = (n) => String(n).padStart(2, '0');
  return `${String(year).padStart(4, '0')}-${pad(t.getUTCMonth() + 1)}-${pad(t.getUTCDate())}`;
}

// Whole days from one date YYYY-MM-DD to another (negative when it is before).
export const daysBetween = (from, to) => Math.round((utcDay(to) - utcDay(from)) / 86400000);

export function newId() {
  if (crypto.randomUUID) return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// Field texts to numbers.

// The editor's price: a number as typed (parseTypedNumber); blank gives 0,
// text that is no number NaN.
export function readPrice(text) {
  const n = parseTypedNumber(text);
  return n === null ? 0 : n;
}

// The editor's counts of days and of a cycle's steps: a whole number as typed
// (a fraction cut off); blank gives null, text that is no number NaN.
export function readCount(text) {
  const n = parseTypedNumber(text);
  return n === null ? null : Math.trunc(n);
}

// A whole number (fraction cut off), 0 kept; a text that reads as no number
// gives the fallback.
export function readWhole(text, fallback) {
  const n = Math.trunc(parseFloat(text));
  return Number.isFinite(n) ? n : fallback;
}

// The settings' numbers: a whole number; no number and 0 both give the fallback.
export function readSetting(text, fallback) {
  const n = readWhole(text, 0);
  return n === 0 ? fallback : n;
}
