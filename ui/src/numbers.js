// A number as people type it: with a decimal point or a decimal comma, and
// maybe grouped by thousands the other way ("1.234,5", "1,234.5").
//
// null for empty text; NaN for text that reads as no number.
export function parseTypedNumber(text) {
  const typed = String(text ?? '').trim().replace(/[\s\u00a0\u202f]/g, '');
  if (typed === '') return null;
  const m = /^([+-]?)([\d.,]*)$/.exec(typed);
  if (!m) return NaN;
  const [, sign, body] = m;
  // The last mark is the decimal one when it appears once ("1,5", "1.234,5");
  // a mark that appears more often groups thousands ("1.234.567").
  const last = Math.max(body.lastIndexOf('.'), body.lastIndexOf(','));
  const decimal = last >= 0 && body.indexOf(body[last]) === last;
  let whole = decimal ? body.slice(0, last) : body;
  const fraction = decimal ? body.slice(last + 1) : '';
  const group = whole.match(/[.,]/)?.[0];
  if (group) {
    if (!isGrouped(whole, group)) return NaN;
    whole = whole.split(group).join('');
  }
  if (!/^\d*$/.test(fraction) || (whole === '' && fraction === '')) return NaN;
  return Number(`${sign}${whole || '0'}.${fraction || '0'}`);
}

// "1,234,567": one to three digits, then groups of three, all by the one mark.
function isGrouped(text, mark) {
  const [first, ...groups] = text.split(mark);
  return /^\d{1,3}$/.test(first) && groups.every((g) => /^\d{3}$/.test(g));
}
