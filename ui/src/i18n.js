// The interface's language: the catalogues, the choice between them, and
// texts, dates and numbers written for the language in use.
//
// Every text a page shows is read from `t` (t.$monthly), whose members are
// replaced when the language changes; a text with placeholders goes through
// `tr` (tr(t.$inDays, { n: 3 })). Catalogue keys start with `$`, which lets
// the build shorten them (vite.config.js), so a key is only ever written out
// as a member, never built from parts or looked up by a string.
import { en } from './locales/en.js';
import { zh } from './locales/zh-CN.js';
import { createCell, useStore } from './store.js';

export const catalogues = { 'zh-CN': zh, en };
export const LANGUAGES = Object.keys(catalogues);

// The texts of the language in use.
export const t = { ...zh };

const language = createCell('zh-CN');
export const currentLanguage = language.get;

// The stored choice as the page last read or saved it, and the language the
// program's window last said it speaks (null in a browser).
let chosen = 'auto';
let windowLanguage = null;

// The language a stored choice stands for: "zh-CN" or "en" as it is; "auto"
// (or anything unknown) the window's, else the first of the browser's
// languages the interface has, else Chinese. In the program's window the
// browser's languages are the desktop's as the window resolved them when the
// page was loaded.
export function resolveLanguage(choice, preferred = navigator.languages ?? [navigator.language]) {
  if (catalogues[choice]) return choice;
  if (windowLanguage) return windowLanguage;
  for (const tag of preferred ?? []) {
    const base = String(tag).toLowerCase().split('-')[0];
    if (base === 'zh') return 'zh-CN';
    if (catalogues[base]) return base;
  }
  return 'zh-CN';
}

// Makes `code` the language in use: the texts, <html lang>, and a redraw of
// whatever reads the language (useLanguage).
export function applyLanguage(code) {
  const next = catalogues[code] ? code : 'zh-CN';
  Object.assign(t, catalogues[next]);
  document.documentElement.lang = next;
  language.set(next);
}

export const useLanguage = () => useStore(language, (code) => code);

// Makes a stored choice the page's: its language is the one in use.
export function chooseLanguage(choice) {
  chosen = choice;
  applyLanguage(resolveLanguage(choice));
}

// The program's window says which language it speaks whenever that changes
// (the "app-language" event): after a choice of "auto", the desktop's, which
// the page cannot learn otherwise (navigator.languages keeps what it was).
export function watchAppLanguage(target = window) {
  const onLanguage = (e) => {
    if (!catalogues[e.detail]) return;
    windowLanguage = e.detail;
    if (!catalogues[chosen]) applyLanguage(windowLanguage);
  };
  target.addEventListener('app-language', onLanguage);
  return () => target.removeEventListener('app-language', onLanguage);
}

const plurals = new Map();
const pluralOf = (code) => {
  if (!plurals.has(code)) plurals.set(code, new Intl.PluralRules(code));
  return plurals.get(code);
};

// A catalogue text with its {placeholders} filled. A text that depends on a
// count is an object of plural forms ({ one, other }), picked by `params.n`.
export function tr(text, params = {}) {
  const form = typeof text === 'object' ? text[pluralOf(language.get()).select(Number(params.n))] ?? text.other : text;
  return form.replace(/\{(\w+)\}/g, (whole, name) => (name in params ? String(params[name]) : whole));
}

// A date YYYY-MM-DD as the language writes it: as it stands in Chinese,
// "Dec 17, 2026" in English. Text that is no such date is shown as it is.
const dateFormats = new Map();
export function dateText(iso) {
  const code = language.get();
  if (code === 'zh-CN' || !/^\d{4}-\d{2}-\d{2}$/.test(iso ?? '')) return iso ?? '';
  const [y, m, d] = iso.split('-').map(Number);
  const when = new Date(0);
  when.setUTCFullYear(y, m - 1, d);
  if (!dateFormats.has(code)) dateFormats.set(code, new Intl.DateTimeFormat(code, { dateStyle: 'medium', timeZone: 'UTC' }));
  return Number.isNaN(when.getTime()) ? iso : dateFormats.get(code).format(when);
}
