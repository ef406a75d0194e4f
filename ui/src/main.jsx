import { render } from 'preact';
import { get_language } from './api.js';
import { App } from './App.jsx';
import { applyLanguage, resolveLanguage } from './i18n.js';
import './style.css';

// The page is drawn once the stored language is known (it answers while
// locked too); when it cannot be read, the browser's languages decide.
get_language()
  .catch(() => 'auto')
  .then((choice) => {
    applyLanguage(resolveLanguage(choice));
    render(<App />, document.getElementById('root'));
  });
