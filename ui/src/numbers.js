// Numbers as people type them into a field, whichever way their part of the
// world writes them: a decimal point or a decimal comma ("15.99", "15,99"),
// thousands grouped by the other mark, a space or an apostrophe ("1,234.5",
// "1.234,5", "1 234,5"), and full-width digits and marks from a Chinese input
// method ("１５。９９").

// A typed text as a number: null for an empty text, NaN for one that reads as
// no number. Where both marks come, the later one is the decimal mark; a mark
// that comes alone and once is one too (as the CSV import reads "12,5"); the
// thousands must come in groups of three, all split by the same mark.
export function parseTypedNumber(text) {
  const typed = String(text ?? '')
    .normalize('NFKC')
    .replace(/\u3002/g, '.')
    .trim();
  if (typed === '') return null;
  const m = typed.match(/^([+-]?)([\d.,\s']+)$/);
  if (!m || !/\d/.test(m[2])) return NaN;
  const [, sign, body] = m;

  const dots = body.split('.').length - 1;
  const commas = body.split(',').length - 1;
  let mark = '';
  if (dots && commas) mark = body.lastIndexOf('.') > body.lastIndexOf(',') ? '.' : ',';
  else if (dots === 1) mark = '.';
  else if (commas === 1) mark = ',';
  const at = mark ? body.lastIndexOf(mark) : body.length;
  const whole = body.slice(0, at);
  const fraction = body.slice(at + 1);
  if (!/^\d*$/.test(fraction)) return NaN;
  if (/\D/.test(whole) && !/^\d{1,3}([.,\s'])\d{3}(\1\d{3})*$/.test(whole)) return NaN;

  const n = Number(`${sign}${whole.replace(/\D/g, '') || '0'}.${fraction || '0'}`);
  return Number.isFinite(n) ? n : NaN;
}
