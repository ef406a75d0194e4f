import { catalogues, currentLanguage } from './i18n.js';

// The core answers its failures in Chinese. Another language's catalogue
// translates them in its `failures`: by the whole text, or by a pattern in
// which {} stands for any text. A pattern that starts with fixed text is
// tried before one that starts with {}, so a text that wraps a reason is
// matched as a whole before the reason inside it.
const readers = new Map();
function readerOf(table) {
  if (!readers.has(table)) {
    const patterns = Object.keys(table)
      .filter((key) => key.includes('{}'))
      .sort((a, b) => a.startsWith('{}') - b.startsWith('{}'))
      .map((key) => [
        new RegExp(`^${key.split('{}').map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('([^]*?)')}$`),
        table[key],
      ]);
    readers.set(table, { whole: new Map(Object.entries(table)), patterns });
  }
  return readers.get(table);
}

// A failure text in the language in use: each part a pattern captured is
// itself translated ("加密错误: 解密失败: …" has two texts of the table); a
// text the table does not know is shown as it is. In a translation, {list}
// stands for a captured list the core joins by "、": each item is translated,
// and they are joined as the language joins names.
export function failureText(text) {
  text = String(text);
  const catalogue = catalogues[currentLanguage()];
  const table = catalogue.failures;
  if (!table) return text;
  const { whole, patterns } = readerOf(table);
  if (whole.has(text)) return whole.get(text);
  for (const [pattern, translated] of patterns) {
    const parts = pattern.exec(text);
    let i = 1;
    if (parts) {
      return translated.replace(/\{(list)?\}/g, (_, list) =>
        list ? parts[i++].split('、').map(failureText).join(catalogue.$namesJoin) : failureText(parts[i++]),
      );
    }
  }
  return text;
}
