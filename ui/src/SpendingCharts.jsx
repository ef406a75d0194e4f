import { DEFAULT_CODES } from './currency.js';
import { currentLanguage, t, tr } from './i18n.js';
import { categoryLabel } from './subscriptions.js';

// The dashboard's spend per currency sign: the per-sign lines of the figure
// cards and two small SVG charts, all drawn from one get_spending answer.
// Amounts of different signs are never drawn on one scale: every sign has a
// group (or series) of its own, in the answer's order (the largest yearly
// spend first), and keeps its colour in both charts. Only the converted
// series, a sum in the main currency, adds them up.
// `money(sign, x)` writes an amount of a sign: "¥1,068.00".

const list = (x) => (Array.isArray(x) ? x : []);

// The answer's signs, in its order; a sign seen only in categories or months
// (which a consistent answer never has) goes last.
function signsOf(spending) {
  const signs = list(spending.currencies).map((c) => c.currency);
  for (const row of [...list(spending.categories), ...list(spending.months)]) {
    if (!signs.includes(row.currency)) signs.push(row.currency);
  }
  return signs;
}

// "¥89.00 · $20.00 每月" (null when the active records use one sign or none),
// breaking only between the signs' amounts.
export function PerSignLine({ spending, field, unit, money, alone }) {
  const rows = list(spending?.currencies);
  if (rows.length < 2) return null;
  return (
    <div class={alone ? 'stat-signs alone' : 'stat-signs'}>
      {rows.map((c, i) => (
        <Fragment key={c.currency}>
          {i > 0 && ' · '}
          <span class="nowrap">{money(c.currency, c[field]) + (i === rows.length - 1 && unit ? ` ${unit}` : '')}</span>
        </Fragment>
      ))}
    </div>
  );
}

const share = (x, max) => (max > 0 && x > 0 ? (100 * x) / max : 0);
const pct = (x) => `${x.toFixed(3)}%`;

// Horizontal bars: category and amount above each bar, the largest first.
const BAR_ROW = 34;

function CategoryBars({ sign, tone, rows, money }) {
  const sorted = [...rows].sort((a, b) => b.monthly_total - a.monthly_total);
  const max = Math.max(0, ...sorted.map((r) => r.monthly_total));
  const total = sorted.reduce((sum, r) => sum + r.monthly_total, 0);
  const items = sorted.map((r) => `${categoryLabel(r.category)} ${money(sign, r.monthly_total)}`).join(t.$chartJoin);
  const label = tr(t.$barsLabel, { sign, list: items });
  return (
    <figure class="chart-group">
      <figcaption class="chart-caption">
        <span class={`chart-key ${tone}`} />
        {tr(t.$barsCaption, { sign, amount: money(sign, total) })}
      </figcaption>
      <svg class="chart" width="100%" height={sorted.length * BAR_ROW} role="img" aria-label={label}>
        {sorted.map((r, i) => {
          const y = i * BAR_ROW;
          return (
            <g key={r.category}>
              <title>{tr(t.$barTitle, { category: categoryLabel(r.category), amount: money(sign, r.monthly_total), n: r.count })}</title>
              <text x="0" y={y + 13} class="chart-label">{categoryLabel(r.category)}</text>
              <text x="100%" y={y + 13} text-anchor="end" class="chart-value">
                {money(sign, r.monthly_total)}
              </text>
              <rect x="0" y={y + 19} width="100%" height="8" rx="4" class="chart-track" />
              <rect x="0" y={y + 19} width={pct(share(r.monthly_total, max))} height="8" rx="4" class={tone} />
            </g>
          );
        })}
      </svg>
    </figure>
  );
}

// A month as the language writes it: "12月" and "2026年12月" in Chinese,
// "Dec" and "December 2026" in English.
const monthFormats = new Map();
function monthText({ year, month }, options) {
  const key = currentLanguage() + JSON.stringify(options);
  if (!monthFormats.has(key)) monthFormats.set(key, new Intl.DateTimeFormat(currentLanguage(), { ...options, timeZone: 'UTC' }));
  return monthFormats.get(key).format(Date.UTC(year, month - 1, 1));
}

// The twelve months from the first month of the answer (the current one).
function twelveMonths(months) {
  const first = months.map((m) => m.month).sort()[0];
  const now = new Date();
  let [y, m] = /^\d{4}-\d{2}$/.test(first ?? '')
    ? first.split('-').map(Number)
    : [now.getFullYear(), now.getMonth() + 1];
  const out = [];
  for (let i = 0; i < 12; i++) {
    out.push({ key: `${y}-${String(m).padStart(2, '0')}`, year: y, month: m });
    if (++m > 12) [y, m] = [y + 1, 1];
  }
  return out;
}

// Columns: one per month, on the sign's own scale; the top line is its largest month.
const COL_TOP = 16;
const COL_HEIGHT = 96;
const COL_WIDTH = 100 / 12;

// A month the core could not convert (its total null) has no column, and the
// series no sum: `money` writes them as "—". `due`, when given, holds what is
// still to pay in a month (this one, in the past chart): its column stacks
// that, lighter, on what was paid, and the sum counts only what was paid.
function MonthColumns({ sign, name = sign, tone, months, totals, due = new Map(), money, past = false }) {
  const values = months.map((m) => (totals.has(m.key) ? totals.get(m.key) : 0));
  const dues = months.map((m) => (due.has(m.key) && Number.isFinite(due.get(m.key)) ? due.get(m.key) : 0));
  const known = values.filter(Number.isFinite);
  const max = Math.max(0, ...values.map((x, i) => (Number.isFinite(x) ? x : 0) + dues[i]));
  const sum = known.length === values.length ? known.reduce((a, b) => a + b, 0) : null;
  const named = (m) => monthText(m, { year: 'numeric', month: 'long' });
  const said = (m, i) =>
    dues[i] > 0
      ? tr(t.$monthSplitTitle, { month: named(m), paid: money(sign, values[i]), due: money(sign, dues[i]) })
      : tr(t.$monthTitle, { month: named(m), amount: money(sign, values[i]) });
  const items = months.map((m, i) => `${named(m)} ${money(sign, values[i])}`).join(t.$chartJoin);
  const label = tr(past ? t.$pastLabel : t.$monthsLabel, { name, list: items });
  const base = COL_TOP + COL_HEIGHT;
  return (
    <figure class="chart-group">
      <figcaption class="chart-caption">
        <span class={`chart-key ${tone}`} />
        {tr(past ? t.$pastCaption : t.$monthsCaption, { name, amount: money(sign, sum) })}
      </figcaption>
      <svg class="chart" width="100%" height={base + 32} role="img" aria-label={label}>
        <text x="0" y={COL_TOP - 4} class="chart-tick">{tr(t.$monthsTop, { amount: money(sign, max) })}</text>
        <line x1="0" x2="100%" y1={COL_TOP} y2={COL_TOP} class="chart-grid" />
        <line x1="0" x2="100%" y1={base} y2={base} class="chart-axis" />
        {months.map((m, i) => {
          const height = (share(values[i], max) * COL_HEIGHT) / 100;
          const dueHeight = (share(dues[i], max) * COL_HEIGHT) / 100;
          const middle = pct((i + 0.5) * COL_WIDTH);
          return (
            <g key={m.key}>
              <title>{said(m, i)}</title>
              <rect x={pct(i * COL_WIDTH)} y="0" width={pct(COL_WIDTH)} height={base + 32} class="chart-hit" />
              <rect x={pct((i + 0.2) * COL_WIDTH)} y={base - height} width={pct(0.6 * COL_WIDTH)} height={height} rx="2" class={tone} />
              {dueHeight > 0 && (
                <rect
                  x={pct((i + 0.2) * COL_WIDTH)}
                  y={base - height - dueHeight}
                  width={pct(0.6 * COL_WIDTH)}
                  height={dueHeight}
                  rx="2"
                  class={`${tone} chart-due`}
                />
              )}
              <text x={middle} y={base + 14} text-anchor="middle" class="chart-tick">{monthText(m, { month: 'short' })}</text>
              {(i === 0 || m.month === 1) && (
                <text x={middle} y={base + 28} text-anchor="middle" class="chart-tick">{m.year}</text>
              )}
            </g>
          );
        })}
      </svg>
    </figure>
  );
}

// A colour per sign: each of the twelve signs every store knows has its own;
// any other sign takes the one of its place in the answer.
const KNOWN = [...DEFAULT_CODES.keys()];
const toneOf = (sign, i) => `chart-bar s${KNOWN.includes(sign) ? KNOWN.indexOf(sign) : i % KNOWN.length}`;

// The months of a get_history answer, oldest first.
function monthsOfHistory(history) {
  return list(history.months)
    .map((m) => m?.month)
    .filter((key) => typeof key === 'string' && /^\d{4}-\d{2}$/.test(key))
    .map((key) => ({ key, year: Number(key.slice(0, 4)), month: Number(key.slice(5, 7)) }));
}

// What was paid in each of the months of `history` (get_history's answer,
// with at least one payment),
// one series per sign as the future chart has them, this month's column
// topped with what is still due in it (the first month of `spending`).
// `converted`, when given: { name, money, totals, due } for the sums in the
// main currency, drawn first.
function PastMonths({ history, spending, signs, money, converted }) {
  const span = monthsOfHistory(history);
  const thisMonth = list(spending?.months)[0]?.month;
  const paidSigns = list(history.currencies).map((c) => c.currency);
  const dueBySign = new Map();
  for (const m of list(spending?.months)) {
    if (m.month === thisMonth && m.total > 0) dueBySign.set(m.currency, (dueBySign.get(m.currency) ?? 0) + m.total);
  }
  const shown = [...paidSigns, ...[...dueBySign.keys()].filter((s) => !paidSigns.includes(s))];
  const toneIndex = (sign) => (signs.includes(sign) ? signs.indexOf(sign) : signs.length + shown.indexOf(sign));
  return (
    <section class="chart-section past-months">
      {/* The key sits beside the title, so the series line up with the next
          months' drawn beside them. */}
      <div class="section-head">
        <h3 class="section-title">{t.$pastMonths}</h3>
        <div class="chart-legend">
          <span class="chart-legend-item"><span class="chart-key chart-bar s-paid" />{t.$pastPaid}</span>
          <span class="chart-legend-item"><span class="chart-key chart-bar s-paid chart-due" />{t.$pastDue}</span>
        </div>
      </div>
      {converted && (
        <MonthColumns
          key="converted"
          sign=""
          name={converted.name}
          tone="chart-bar sum"
          months={span}
          totals={converted.totals}
          due={converted.due}
          money={converted.money}
          past
        />
      )}
      {shown.map((sign) => {
        const totals = new Map();
        for (const m of list(history.months)) {
          for (const row of list(m?.totals)) {
            if (row.currency === sign) totals.set(m.month, (totals.get(m.month) ?? 0) + row.paid);
          }
        }
        const due = new Map(dueBySign.has(sign) ? [[thisMonth, dueBySign.get(sign)]] : []);
        return (
          <MonthColumns key={sign} sign={sign} tone={toneOf(sign, toneIndex(sign))} months={span} totals={totals} due={due} money={money} past />
        );
      })}
    </section>
  );
}

// `converted`, when given: { name, money, totals } for a series of the sums
// converted into the main currency, drawn first. `history`, when given (the
// answer of get_history for the past twelve months), draws the past months
// beside the next ones, with `pastConverted` as `converted` is for them.
export function SpendingCharts({ spending, money, converted, history, pastConverted }) {
  const signs = signsOf(spending);
  // A store without payments draws the dashboard it always drew.
  const past = list(history?.currencies).length > 0 && <PastMonths history={history} spending={spending} signs={signs} money={money} converted={pastConverted} />;
  if (list(spending.currencies).length === 0) {
    return (
      <>
        <p class="chart-empty">{t.$noSpending}</p>
        {past}
      </>
    );
  }
  const categories = list(spending.categories);
  const months = list(spending.months);
  const span = twelveMonths(months);
  const future = (
    <section class="chart-section">
      <h3 class="section-title">{t.$nextMonths}</h3>
      {converted && (
        <MonthColumns
          key="converted"
          sign=""
          name={converted.name}
          tone="chart-bar sum"
          months={span}
          totals={converted.totals}
          money={converted.money}
        />
      )}
      {signs.map((sign, i) => {
        const totals = new Map();
        for (const m of months) {
          if (m.currency === sign) totals.set(m.month, (totals.get(m.month) ?? 0) + m.total);
        }
        return <MonthColumns key={sign} sign={sign} tone={toneOf(sign, i)} months={span} totals={totals} money={money} />;
      })}
    </section>
  );
  return (
    <>
      <section class="chart-section">
        <h3 class="section-title">{t.$spendShare}</h3>
        {signs.map((sign, i) => {
          const rows = categories.filter((c) => c.currency === sign);
          return rows.length > 0 && <CategoryBars key={sign} sign={sign} tone={toneOf(sign, i)} rows={rows} money={money} />;
        })}
      </section>
      {past ? (
        <div class="months-pair">
          {past}
          {future}
        </div>
      ) : (
        future
      )}
    </>
  );
}
