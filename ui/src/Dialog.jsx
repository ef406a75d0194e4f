import { useLayoutEffect, useRef } from 'preact/hooks';

const FOCUSABLE = 'input, select, textarea, button';

// A modal dialog over the page, titled by its heading. Focus starts on its
// first control and stays inside: Tab and Shift+Tab go round its controls,
// and focus that leaves it is brought back. Escape closes it, except while
// `busy.current` says its work is running (a failure is then still shown in
// it). When it closes, focus returns to where it was when it opened. The keys
// are heard from the whole document: a click on the backdrop takes the focus
// out of the dialog without closing it.
export function Dialog({ class: className, titleId, title, busy, onClose, children }) {
  const panel = useRef(null);
  const close = useRef();
  close.current = () => busy?.current || onClose();

  useLayoutEffect(() => {
    const controls = () => [...panel.current.querySelectorAll(FOCUSABLE)];
    const opener = document.activeElement;
    controls()[0]?.focus();
    const keep = (e) => {
      if (!panel.current.contains(e.target)) controls()[0]?.focus();
    };
    const onKeyDown = (e) => {
      if (e.key === 'Escape' && !(e.ctrlKey || e.altKey || e.metaKey || e.shiftKey)) {
        e.preventDefault();
        close.current();
        return;
      }
      // A date field moves between its day, month and year itself.
      if (e.key !== 'Tab' || e.target.type === 'date') return;
      e.preventDefault();
      const all = controls();
      const at = all.indexOf(document.activeElement);
      all[e.shiftKey ? (at <= 0 ? all.length : at) - 1 : (at + 1) % all.length].focus();
    };
    document.addEventListener('focusin', keep);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('focusin', keep);
      document.removeEventListener('keydown', onKeyDown);
      if (opener?.isConnected) opener.focus();
    };
  }, []);

  return (
    <div class="overlay">
      <div class={className} ref={panel} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <h3 class="dialog-title" id={titleId}>
          {title}
        </h3>
        {children}
      </div>
    </div>
  );
}
