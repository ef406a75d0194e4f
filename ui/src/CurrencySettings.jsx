import { useLayoutEffect, useReducer, useRef, useState } from 'preact/hooks';
import { get_currencies, get_spending, import_rates, save_currencies, save_rate, update_rates } from './api.js';
import { isCode, readCurrencies, sourceName } from './currency.js';
import { failureText } from './failures.js';
import { dateText, t, tr } from './i18n.js';
import { Icon } from './icons.jsx';
import { readText } from './ImportData.jsx';
import { parseTypedNumber } from './numbers.js';
import { report, ui } from './store.js';

// The codes the main currency can be: those the signs map to, the euro, and
// every code with a rate.
function mainChoices(cur) {
  const codes = [...cur.codes.values()].filter(isCode);
  return [...new Set([...codes, 'EUR', cur.main, ...[...cur.rates.keys()].sort()])];
}

// The signs that map to a code: "¥" or "$, C$".
const signsOf = (cur, code) => [...cur.codes].filter(([, c]) => c === code).map(([s]) => s).join(', ');

// Currencies and rates: the main currency, each sign's code, the rates (each
// can be typed by hand), and the rates taken from a reference-rate file or
// downloaded.
// What a rate field asks, "1 {from} = x {to}": each code in the main currency
// when the main has a rate (the euro always has), the main's own rate as
// what one euro buys of it; else every rate per euro, as they are stored.
// `shown` is the stored rate as that figure, `stored` the figure typed as a
// rate per euro.
export function rateQuestion(cur, code) {
  const perEur = (c) => (c === 'EUR' ? 1 : cur.rates.get(c)?.per_eur);
  const main = perEur(cur.main);
  const own = perEur(code);
  if (code === cur.main || !(main > 0)) {
    return { from: 'EUR', to: code, shown: own, stored: (x) => x };
  }
  return {
    from: code,
    to: cur.main,
    shown: own > 0 ? Number((main / own).toPrecision(6)) : undefined,
    stored: (x) => main / x,
  };
}

// Every change is saved at once and the section is read again after it; a
// refused change puts back what is stored and shows the reason. Saves go out
// one at a time, each over what the one before stored, so quick changes in a
// row never put back one another's field.
export function CurrencySettings() {
  const [cur, setCur] = useState(null);
  const [, redraw] = useReducer((n) => n + 1, 0);
  // The last import's or update's outcome: { ok, text }.
  const [outcome, setOutcome] = useState(null);
  const [updating, setUpdating] = useState(false);
  // A rate typed that reads as no positive number: its code and the text,
  // kept in its field, which is marked.
  const [wrongRate, setWrongRate] = useState(null);
  // The signs the active records use, whose codes are listed with or without a rate.
  const [used, setUsed] = useState([]);
  const fileInput = useRef(null);
  const section = useRef(null);
  const reveal = useRef(false);
  // What save_currencies last stored (or the first read gave), the save in
  // flight, and the number of the latest read (an older answer is dropped).
  const held = useRef(null);
  const queue = useRef(Promise.resolve());
  const reads = useRef(0);

  const load = () => {
    const asked = ++reads.current;
    return get_currencies().then((answer) => {
      if (asked !== reads.current) return;
      const read = readCurrencies(answer);
      held.current ??= { main: read.main, codes: Object.fromEntries(read.codes), auto_update: read.auto_update };
      setCur(read);
    }, report);
  };
  useLayoutEffect(() => {
    reveal.current = ui.takeAsked() === 'currencies';
    load();
    get_spending().then((s) => setUsed((s?.currencies ?? []).map((c) => c.currency)), () => {});
  }, []);
  // Opened from the dashboard's link: the section is brought into view once drawn.
  useLayoutEffect(() => {
    if (cur && reveal.current) {
      reveal.current = false;
      section.current?.scrollIntoView?.({ block: 'start' });
    }
  }, [cur]);

  const failed = (reason) => {
    redraw();
    report(reason);
  };
  // `change(held)` gives the fields to change.
  const saveCurrencies = (change) => {
    const run = () => {
      const next = { ...held.current, ...change(held.current) };
      return save_currencies(next.main, next.codes, next.auto_update).then(() => (held.current = next));
    };
    const done = queue.current.then(run, run);
    queue.current = done.catch(() => {});
    done.then(load, failed);
  };
  const changeCode = (sign, text) => {
    const code = text.trim().toUpperCase();
    saveCurrencies((h) => ({ codes: { ...h.codes, [sign]: code || null } }));
  };
  // A rate is typed with a decimal point or comma; cleared, the stored one shows again.
  const changeRate = (code, field) => {
    const text = field.value;
    const x = parseTypedNumber(text);
    if (x === null) {
      setWrongRate(null);
      return redraw();
    }
    // The core takes 0.0001 to 10,000,000 per euro: past that, totals would
    // overflow or vanish.
    const perEur = x > 0 ? rateQuestion(cur, code).stored(x) : NaN;
    if (!(x > 0) || !(perEur >= 1e-4 && perEur <= 1e7)) {
      setWrongRate({ code, text });
      field.focus();
      return report(tr(x > 0 ? t.$rateOutOfRange : t.$rateNotPositive, { text }));
    }
    setWrongRate(null);
    save_rate(code, perEur).then(load, failed);
  };

  // The outcome is told once the section shows the rates taken.
  const imported = (what) => ({ as_of: asOf, count }) =>
    load().then(() => setOutcome({ ok: true, text: tr(what, { n: count, date: dateText(asOf) }) }));
  const importFile = async (e) => {
    const file = e.currentTarget.files?.[0];
    e.currentTarget.value = '';
    if (!file) return;
    setOutcome(null);
    try {
      await imported(t.$ratesImported)(await import_rates(await readText(file)));
    } catch (reason) {
      setOutcome({ ok: false, text: failureText(reason) });
    }
  };
  const updateNow = () => {
    if (updating) return;
    setUpdating(true);
    setOutcome(null);
    update_rates()
      .then(imported(t.$ratesUpdated), (reason) => setOutcome({ ok: false, text: failureText(reason) }))
      .finally(() => setUpdating(false));
  };

  if (!cur) return null;

  // The main's rate and those of the codes the signs map to: the codes of the
  // signs in use also when they have none yet, so one can be typed in.
  const mapped = new Set(cur.codes.values());
  const listed = [...cur.rates.keys()].filter((c) => mapped.has(c));
  const inUse = new Set([...listed, ...used.map((s) => cur.codes.get(s)), cur.main].filter((c) => isCode(c) && c !== 'EUR'));
  const perEuro = cur.main !== 'EUR' && !(cur.rates.get(cur.main)?.per_eur > 0);
  const rateRow = (code) => {
    const rate = cur.rates.get(code);
    const { from, to, shown } = rateQuestion(cur, code);
    const wrong = wrongRate?.code === code;
    return (
      <tr key={code}>
        <th class="rate-code">
          {code}
          <span>{signsOf(cur, code)}</span>
        </th>
        <td class="rate-cell">
          {`1 ${from} = `}
          <input
            type="text"
            inputMode="decimal"
            class="setting-input rate-input"
            aria-label={tr(t.$rateAsked, { code, from, to })}
            aria-invalid={wrong ? 'true' : undefined}
            placeholder={t.$noRate}
            value={wrong ? wrongRate.text : shown === undefined ? '' : String(shown)}
            onChange={(e) => changeRate(code, e.currentTarget)}
          />
          {` ${to}`}
        </td>
        <td>{rate ? dateText(rate.as_of) : '—'}</td>
        <td>{rate ? sourceName(rate.source) : ''}</td>
      </tr>
    );
  };

  return (
    <section class="card" id="currencies" ref={section}>
      <h3 class="card-title">{t.$currenciesTitle}</h3>
      <div class="input-row">
        <span class="input-after">{t.$mainCurrency}</span>
        <select
          class="setting-select"
          aria-label={t.$mainCurrency}
          value={cur.main}
          onChange={(e) => {
            const main = e.currentTarget.value;
            saveCurrencies(() => ({ main }));
          }}
        >
          {mainChoices(cur).map((code) => (
            <option key={code} value={code}>
              {`${code} ${signsOf(cur, code)}`.trim()}
            </option>
          ))}
        </select>
      </div>

      <h4 class="card-subtitle">{t.$signCodes}</h4>
      <div class="sign-codes">
        {[...cur.codes].map(([sign, code]) => (
          <label key={sign}>
            <span class="sign-code-sign">{sign}</span>
            <input
              type="text"
              class="setting-input code-input"
              aria-label={tr(t.$codeOfSign, { sign })}
              maxLength={3}
              placeholder={t.$noCode}
              value={code ?? ''}
              onChange={(e) => changeCode(sign, e.currentTarget.value)}
            />
          </label>
        ))}
      </div>

      <h4 class="card-subtitle">{t.$ratesTitle}</h4>
      <table class="rates-table">
        <thead>
          <tr>
            <th>{t.$rateCurrency}</th>
            <th>{perEuro ? t.$perEuro : tr(t.$rateInMain, { main: cur.main })}</th>
            <th>{t.$rateDate}</th>
            <th>{t.$rateSource}</th>
          </tr>
        </thead>
        <tbody>{[...inUse].sort().map(rateRow)}</tbody>
      </table>
      {perEuro && <p class="import-hint rates-per-euro">{tr(t.$ratesPerEuro, { main: cur.main })}</p>}

      <div class="data-buttons rates-buttons">
        <button type="button" class="export-btn" onClick={() => fileInput.current.click()}>
          <Icon name="upload" size={16} />
          {` ${t.$importRates}`}
        </button>
        <input ref={fileInput} type="file" accept=".xml,text/xml,application/xml" hidden onChange={importFile} />
        <button type="button" class="export-btn" onClick={updateNow} disabled={updating}>
          <Icon name="download" size={16} />
          {` ${updating ? t.$ratesUpdating : t.$ratesUpdateNow}`}
        </button>
      </div>
      {outcome && (
        <p class={outcome.ok ? 'note-ok' : 'note-bad'} role={outcome.ok ? 'status' : 'alert'}>
          {outcome.text}
        </p>
      )}
      <label class="switch-row rates-switch">
        <input
          type="checkbox"
          role="switch"
          class="switch"
          checked={cur.auto_update === 'on'}
          onChange={(e) => {
            const value = e.currentTarget.checked ? 'on' : 'off';
            saveCurrencies(() => ({ auto_update: value }));
          }}
        />
        {t.$autoUpdate}
      </label>
      <p class="import-hint">{t.$ratesHint}</p>
    </section>
  );
}
