import { t } from './i18n.js';
import { Icon } from './icons.jsx';
import { lockNow } from './session.js';
import { ui } from './store.js';

// The pages, with their labels in the language in use.
export const navEntries = () => [
  { id: 'dashboard', icon: 'layout-dashboard', label: t.$navDashboard },
  { id: 'subscriptions', icon: 'credit-card', label: t.$navSubscriptions },
  { id: 'settings', icon: 'settings', label: t.$navSettings },
];

export function Sidebar({ page }) {
  return (
    <aside class="sidebar">
      <div class="brand">Quillory</div>
      <nav class="nav">
        {navEntries().map((e) => (
          <button
            type="button"
            key={e.id}
            class={e.id === page ? 'nav-item current' : 'nav-item'}
            aria-current={e.id === page ? 'page' : undefined}
            onClick={() => ui.setPage(e.id)}
          >
            <Icon name={e.icon} size={18} />
            {' '}
            {e.label}
          </button>
        ))}
      </nav>
      <button type="button" class="lock-btn" onClick={lockNow}>
        <Icon name="lock" size={14} />
        {` ${t.$lockNow}`}
      </button>
    </aside>
  );
}
