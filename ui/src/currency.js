// Currency signs, their ISO 4217 codes, exchange rates and amounts as the
// pages show them. A record keeps its sign; the sign's code decides how its
// amounts are written and converted. Nothing here adds amounts of different
// codes together unless every one of them converts into the main currency.
import { wholeText } from './format.js';
import { currentLanguage, t } from './i18n.js';

// The signs every store knows, with their codes, in the order they are offered.
export const DEFAULT_CODES = new Map(
  '¥ CNY,$ USD,€ EUR,£ GBP,₩ KRW,₹ INR,₽ RUB,HK$ HKD,NT$ TWD,A$ AUD,C$ CAD,CHF CHF'.split(',').map((p) => p.split(' ')),
);

export const isCode = (code) => typeof code === 'string' && /^[A-Z]{3}$/.test(code);

// Digits only, grouped as the language in use groups them: the sign in front
// is the record's own, since Intl's symbols differ from one locale to another
// ("US$", "$", "USD").
const formats = new Map();
function formatOf(code) {
  const locale = currentLanguage();
  const key = `${locale} ${isCode(code) ? code : ''}`;
  let format = formats.get(key);
  if (!format) {
    let digits = 2;
    try {
      if (isCode(code)) digits = new Intl.NumberFormat(locale, { style: 'currency', currency: code }).resolvedOptions().maximumFractionDigits;
    } catch {
      // A code Intl does not take keeps two decimals.
    }
    format = new Intl.NumberFormat(locale, { minimumFractionDigits: digits, maximumFractionDigits: digits });
    formats.set(key, format);
  }
  return format;
}

// 1,234.56 for USD, 94,680 for KRW; two decimals when the code is unknown.
export const amountText = (x, code) => formatOf(code).format(Number(x));

// ¥1,234.56: the sign and the digits of its code.
export const moneyText = (sign, x, code = DEFAULT_CODES.get(sign)) => `${sign}${amountText(x, code)}`;

const list = (x) => (Array.isArray(x) ? x : []);
const positive = (x) => typeof x === 'number' && Number.isFinite(x) && x > 0;

// get_currencies' answer as the pages use it; what is missing or malformed
// reads as the default codes, no rates and EUR as the main currency.
export function readCurrencies(answer) {
  const a = answer && typeof answer === 'object' ? answer : {};
  const codes =
    a.codes && typeof a.codes === 'object'
      ? new Map(Object.entries(a.codes).map(([sign, code]) => [sign, isCode(code) ? code : null]))
      : new Map(DEFAULT_CODES);
  return {
    main: isCode(a.main) ? a.main : 'EUR',
    codes,
    // A rate that is no positive number converts nothing (codeFactor).
    rates: new Map(list(a.rates).filter((r) => isCode(r?.code)).map((r) => [r.code, r])),
    auto_update: a.auto_update === 'on' ? 'on' : 'off',
  };
}

// Units of `code` one euro buys: 1 for the euro, else its stored rate.
const perEur = (cur, code) => (code === 'EUR' ? 1 : cur.rates.get(code)?.per_eur);

// What one unit of the sign is worth in the main currency; null when the sign
// has no code or its code (or the main's) has no rate.
export function factorOf(cur, sign) {
  const code = cur.codes.get(sign);
  const to = perEur(cur, cur.main);
  const from = isCode(code) && perEur(cur, code);
  return positive(to) && positive(from) ? to / from : null;
}

// The main currency's sign for display: the default sign when it maps to the
// main code, else the first sign that does, else the code itself.
export function mainSign(cur, defaultSign) {
  if (cur.codes.get(defaultSign) === cur.main) return defaultSign;
  for (const [sign, code] of cur.codes) if (code === cur.main) return sign;
  return cur.main;
}

// The code a sign's amounts are written with: the store's, else the default.
export const codeOf = (cur, sign) => (cur ? cur.codes.get(sign) : DEFAULT_CODES.get(sign)) ?? null;

// An amount of one sign as a big figure, [digits, unit]: ["600", "元"] for
// the yuan in Chinese as the pages always wrote it, else the sign and its
// code's digits.
export function signFigure(cur, sign, x) {
  const code = codeOf(cur, sign);
  const yuan = sign === '¥' && (code === 'CNY' || code === null) && t.$yuanUnit;
  return yuan ? [wholeText(x), yuan] : [moneyText(sign, x, code), ''];
}

// Amounts by sign (a Map) as one figure: when every sign converts and one of
// them is not already the main currency, their sum in it ("≈ ¥1,234.56"),
// and also when they are all the main's and `inMain` asks for the main's
// form ("¥21.00", beside converted figures); else alone, the sign's own; else
// null (the signs must stay apart). As [digits, unit], like signFigure.
export function sumFigure(cur, bySign, defaultSign, inMain = false) {
  const signs = [...bySign.keys()];
  if (signs.length === 0) return null;
  if (cur && signs.every((s) => factorOf(cur, s) !== null)) {
    const exact = signs.every((s) => cur.codes.get(s) === cur.main);
    let sum = 0;
    for (const [sign, x] of bySign) sum += x * factorOf(cur, sign);
    if (!Number.isFinite(sum)) return ['—', ''];
    if (!exact || inMain) return [`${exact ? '' : '≈ '}${moneyText(mainSign(cur, defaultSign), sum, cur.main)}`, ''];
  }
  return signs.length === 1 ? signFigure(cur, signs[0], bySign.get(signs[0])) : null;
}

// Each sign's own amount, joined: "¥89.00 · $20.00".
export const perSignText = (cur, bySign) =>
  [...bySign].map(([sign, x]) => moneyText(sign, x, codeOf(cur, sign))).join(' · ');

// The rates' sources as the pages name them.
export const sourceName = (source) => (source === 'manual' ? t.$manualSource : source);
