import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { get_currencies, get_dashboard, get_history, get_overdue, get_spending, renew_subscription } from './api.js';
import { codeOf, mainSign, moneyText, perSignText, readCurrencies, signFigure, sourceName, sumFigure } from './currency.js';
import { daysBetween, priceText, todayLocal } from './format.js';
import { dateText, t, tr } from './i18n.js';
import { DEFAULT_SETTINGS, useSettings } from './settings.js';
import { PerSignLine, SpendingCharts } from './SpendingCharts.jsx';
import { report, ui } from './store.js';
import { categoryLabel } from './subscriptions.js';

// A figure of six characters or more stays on one line: where the card is too
// narrow for it at 24px, it is drawn smaller (a bold digit is about 0.7em, a
// Chinese character 1.05em).
function fitting(value) {
  const wide = [...value].filter((c) => c >= '\u2e80').length;
  const narrow = value.length - wide;
  if (narrow < 6) return undefined;
  const em = narrow * 0.7 + wide * 1.05;
  return { fontSize: `min(24px, ${(100 / em).toFixed(2)}cqi)` };
}

const list = (x) => (Array.isArray(x) ? x : []);
const isAmount = (x) => typeof x === 'number' && Number.isFinite(x);
// A rate lasts a week: older ones are said to be out of date.
const STALE_DAYS = 7;

// The line under the cards that says what the converted totals rest on: the
// rates' date and sources, their age when they are out of date, and the
// signs left out, with the way to the settings where they get a rate.
function RatesNote({ converted, cur, signs }) {
  const used = new Set([converted.currency]);
  const unconverted = list(converted.unconverted);
  for (const sign of signs) if (!unconverted.includes(sign)) used.add(cur.codes.get(sign));
  const sources = [...new Set([...used].map((code) => cur.rates.get(code)?.source).filter(Boolean))].map(sourceName);
  const age = daysBetween(converted.as_of, todayLocal());
  return (
    <div class="rates-note">
      <span class="rates-date">
        {tr(t.$ratesOf, { date: dateText(converted.as_of), sources: sources.length ? ` (${sources.join(', ')})` : '' })}
      </span>
      {age > STALE_DAYS && <span class="rates-stale">{tr(t.$ratesStale, { n: age })}</span>}
      {unconverted.length > 0 && (
        <span class="rates-missing">
          {unconverted.map((sign) => tr(t.$noRateFor, { sign })).join(t.$missingJoin)}
          <button type="button" class="link-btn" onClick={() => ui.askSettings('currencies')}>
            {t.$setRates}
          </button>
        </span>
      )}
    </div>
  );
}

// The lines of the dashboard's optional keys, each only when its answer has
// it: the records on trial with the earliest end, and the nearest date a
// contract must be cancelled by.
function termLines(stats) {
  const lines = [];
  const { trials, cancel_by: cancelBy } = stats;
  if (trials && typeof trials === 'object' && Number.isInteger(trials.count) && typeof trials.ends === 'string') {
    lines.push(['trials', tr(t.$dashTrials, { n: trials.count, date: dateText(trials.ends) })]);
  }
  if (cancelBy && typeof cancelBy === 'object' && typeof cancelBy.date === 'string' && typeof cancelBy.name === 'string') {
    lines.push(['cancel-by', tr(t.$dashCancelBy, { date: dateText(cancelBy.date), name: cancelBy.name })]);
  }
  return lines;
}

// The active records whose date passed unrenewed, each with its 续费 button.
function OverdueLines({ records, onRenew }) {
  return (
    <section class="overdue">
      {records.map((r) => (
        <div class="overdue-item" key={r.id}>
          <span class="overdue-text">{tr(t.$dashOverdue, { name: r.name, date: dateText(r.next_billing_date) })}</span>
          <button type="button" class="renew-btn" aria-label={tr(t.$renewOf, { name: r.name })} onClick={() => onRenew(r)}>
            {t.$rowRenew}
          </button>
        </div>
      ))}
    </section>
  );
}

// Asks once per visit, and again after a renewal; a failed answer leaves the
// page loading until it is left. The spend per sign, the currencies and the
// overdue records come with more calls; without their answers the page draws
// what the dashboard's figures alone give.
//
// The spend cards: with a conversion, the total in the main currency
// ("≈ ¥1,234.56/月"); else the one sign's total when the active records have
// one sign ("600元" for the yuan); else only each sign's own line.
export function DashboardPage() {
  const [stats, setStats] = useState(null);
  const [spending, setSpending] = useState(null);
  const [currencies, setCurrencies] = useState(null);
  const [overdue, setOverdue] = useState([]);
  // What was paid in the past twelve months, and since 1 January.
  const [past, setPast] = useState(null);
  const [year, setYear] = useState(null);
  // Ids sent for renewal and not yet read back.
  const renewing = useRef(new Set());
  const defaultSign = useSettings((s) => (s ?? DEFAULT_SETTINGS).default_currency);
  const load = () => {
    get_dashboard().then(setStats, () => {});
    get_spending().then((s) => setSpending(s && typeof s === 'object' ? s : null), () => {});
    const answer = (set) => (h) => set(h && typeof h === 'object' ? h : null);
    get_history().then(answer(setPast), () => {});
    get_history({ from: `${todayLocal().slice(0, 4)}-01-01` }).then(answer(setYear), () => {});
    // Overdue records are an addition: whatever goes wrong, the page shows none.
    return get_overdue().then((o) => setOverdue(list(o).filter((r) => r && typeof r.id === 'string')), () => setOverdue([]));
  };
  useLayoutEffect(() => {
    load();
    get_currencies().then((c) => setCurrencies(readCurrencies(c)), () => {});
  }, []);
  const renew = (r) => {
    if (renewing.current.has(r.id)) return;
    renewing.current.add(r.id);
    renew_subscription(r.id)
      .then(load, report)
      .finally(() => renewing.current.delete(r.id));
  };

  if (!stats) return <div class="loading">{t.$dashLoading}</div>;

  const rows = list(spending?.currencies);
  const signs = rows.map((c) => c.currency);
  // The signs that cost anything (a record on trial costs nothing yet): one
  // of them alone is shown as that sign's total.
  const paying = rows.filter((c) => c.monthly_total || c.yearly_total).map((c) => c.currency);
  const counted = paying.length > 0 ? paying : signs;
  const converted = spending?.converted;
  // Without get_currencies' answer, the default codes and the answer's main.
  const cur = currencies ?? readCurrencies({ main: converted?.currency });
  const money = (sign, x) => moneyText(sign, x, codeOf(cur, sign));
  // A lone sign already in the main currency needs no conversion.
  const converting = converted && !(counted.length === 1 && cur.codes.get(counted[0]) === converted.currency);
  const main = converted && mainSign({ ...cur, main: converted.currency }, defaultSign);
  const spend = (field, per) => {
    // A sum the core could not make (an absurd rate) is none, never 0.
    if (converting) return isAmount(converted[field]) ? [`≈ ${moneyText(main, converted[field], converted.currency)}`, per] : ['—', ''];
    if (counted.length > 1) return null;
    return counted.length === 1 ? signFigure(cur, counted[0], stats[field]) : signFigure(null, '¥', stats[field]);
  };

  // Paid this year: in the main currency when the signs convert, as the
  // spend cards are; else the one sign's sum; else each sign's own line.
  const yearRows = list(year?.currencies);
  const yearConverted = year?.converted;
  const yearConverting =
    yearConverted && !(yearRows.length === 1 && cur.codes.get(yearRows[0].currency) === yearConverted.currency);
  const paidFigure = () => {
    if (yearConverting) {
      const sign = mainSign({ ...cur, main: yearConverted.currency }, defaultSign);
      return isAmount(yearConverted.paid) ? [`≈ ${moneyText(sign, yearConverted.paid, yearConverted.currency)}`, ''] : ['—', ''];
    }
    if (yearRows.length > 1) return null;
    return yearRows.length === 1 ? signFigure(cur, yearRows[0].currency, yearRows[0].paid) : signFigure(cur, defaultSign, 0);
  };

  const cards = [
    [t.$cardTotal, [String(stats.total_subscriptions), '']],
    [t.$cardActive, [String(stats.active_count), '']],
    [t.$cardMonthly, spend('monthly_total', t.$slashMonth), ['monthly_total', t.$aMonth]],
    [t.$cardYearly, spend('yearly_total', t.$slashYear), ['yearly_total', t.$aYear]],
  ];
  // Only a store with payments has the card: one without draws the cards it
  // always drew.
  if (list(past?.currencies).length > 0 || yearRows.length > 0) cards.push([t.$cardPaidYear, paidFigure(), ['paid', '', { currencies: yearRows }]]);
  const increases = list(year?.increases).filter((i) => i && typeof i.name === 'string' && typeof i.effective_from === 'string');
  const renewals = stats.upcoming_renewals;
  const categories = stats.category_stats;
  const terms = termLines(stats);
  // A category's monthly spend by the rule of the cards; each sign's own
  // amount where its signs neither convert nor are one.
  const byCategory = new Map();
  for (const row of list(spending?.categories)) {
    const bySign = byCategory.get(row.category) ?? new Map();
    bySign.set(row.currency, (bySign.get(row.currency) ?? 0) + row.monthly_total);
    byCategory.set(row.category, bySign);
  }
  const categoryFigure = (c) => {
    const bySign = byCategory.get(c.category);
    const [value, unit] = bySign
      ? sumFigure(cur, bySign, defaultSign, converting) ?? [perSignText(cur, bySign), '']
      : signFigure(null, '¥', c.monthly_cost);
    return unit ? value + unit : ` ${value}`;
  };
  const series = converting && signs.length > 1 && {
    name: tr(t.$sumSeries, { code: converted.currency }),
    money: (_, x) => (isAmount(x) ? moneyText(main, x, converted.currency) : '—'),
    totals: new Map(list(converted.months).map((m) => [m.month, m.total])),
  };
  // The past months' sums in the main currency, this month's still due
  // beside them, when the signs paid are several and convert.
  const thisMonth = list(converted?.months)[0];
  const pastSeries = past?.converted && list(past.currencies).length > 1 && {
    name: tr(t.$sumSeries, { code: past.converted.currency }),
    money: (_, x) => (isAmount(x) ? moneyText(mainSign({ ...cur, main: past.converted.currency }, defaultSign), x, past.converted.currency) : '—'),
    totals: new Map(list(past.converted.months).map((m) => [m.month, m.paid])),
    due: new Map(thisMonth && converted.currency === past.converted.currency ? [[thisMonth.month, thisMonth.total]] : []),
  };

  return (
    <div class="page">
      <h2 class="page-title">{t.$dashTitle}</h2>
      <div class={cards.length > 4 ? 'stat-grid five' : 'stat-grid'}>
        {cards.map(([label, figure, perSign]) => (
          <div class="stat-card" key={label}>
            <div class="stat-label">{label}</div>
            {figure && (
              <div class="stat-value" style={fitting(figure.join(''))}>
                {figure[0]}
                {figure[1] === t.$yuanUnit ? figure[1] : figure[1] && <span class="stat-unit">{figure[1]}</span>}
              </div>
            )}
            {perSign && (
              <PerSignLine spending={perSign[2] ?? spending} field={perSign[0]} unit={perSign[1]} money={money} alone={!figure} />
            )}
          </div>
        ))}
      </div>
      {converting && <RatesNote converted={converted} cur={cur} signs={signs} />}
      {terms.length > 0 && (
        <section class="terms">
          {terms.map(([kind, line]) => (
            <div class={`term term-${kind}`} key={kind}>
              {line}
            </div>
          ))}
        </section>
      )}
      {overdue.length > 0 && <OverdueLines records={overdue} onRenew={renew} />}
      {renewals.length > 0 && (
        <section class="renewals">
          <h3 class="section-title">{t.$renewingSoon}</h3>
          {renewals.map((r) => (
            <div class="renewal" key={r.id}>
              <span>{r.name}</span>
              <span class="renewal-due">{`${r.currency}${priceText(r.price)} · ${dateText(r.next_billing_date)}`}</span>
            </div>
          ))}
        </section>
      )}
      {increases.length > 0 && (
        <section class="increases">
          <h3 class="section-title">{t.$yearIncreases}</h3>
          {increases.map((i) => (
            <div class="renewal increase" key={`${i.id} ${i.effective_from}`}>
              <span>{i.name}</span>
              <span class="increase-terms">
                {tr(t.$increaseLine, {
                  date: dateText(i.effective_from),
                  from: moneyText(i.currency, i.from_price, codeOf(cur, i.currency)),
                  to: moneyText(i.currency, i.to_price, codeOf(cur, i.currency)),
                })}
              </span>
            </div>
          ))}
        </section>
      )}
      {categories.length > 0 && (
        <section>
          <h3 class="section-title">{t.$categoryStats}</h3>
          <div class="category-grid">
            {categories.map((c) => (
              <div class="category-card" key={c.category}>
                <div class="category-name">{categoryLabel(c.category)}</div>
                <div class="category-line">{tr(t.$categoryLine, { n: c.count, amount: categoryFigure(c) })}</div>
              </div>
            ))}
          </div>
        </section>
      )}
      {spending && <SpendingCharts spending={spending} money={money} converted={series} history={past} pastConverted={pastSeries} />}
    </div>
  );
}
