import { render } from 'preact';
import { get_language } from './api.js';
import { App } from './App.jsx';
import { chooseLanguage, watchAppLanguage } from './i18n.js';
import './style.css';

// The page is drawn once the stored language is known (it answers while
// locked too); when it cannot be read, the browser's languages decide.
watchAppLanguage();
get_language()
  .catch(() => 'auto')
  .then((choice) => {
    chooseLanguage(choice);
    render(<App />, document.getElementById('root'));
  });
