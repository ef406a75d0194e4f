import { vi } from 'vitest';
import * as api from '../../ui/src/api.js';
import { todayLocal } from '../../ui/src/format.js';

// get_overdue as the core answers it, from the records get_all_subscriptions
// answers: the active ones that can be renewed, dated before today, by date
// then name.
export function overdueOf(records, today = todayLocal()) {
  const renewable = (s) => /^(weekly|monthly|yearly|P[1-9]\d{0,2}[DWMY])$/.test(s.cycle);
  return records
    .filter((s) => s.status === 'active' && renewable(s) && /^\d{4}-\d\d-\d\d$/.test(s.next_billing_date) && s.next_billing_date < today)
    .sort((a, b) => a.next_billing_date.localeCompare(b.next_billing_date) || a.name.localeCompare(b.name));
}

// With the api module mocked (vi.mock in the test file), every command answers
// null unless a test says otherwise.
export function answerAll() {
  for (const fn of Object.values(api)) if (vi.isMockFunction(fn)) fn.mockReset().mockResolvedValue(null);
  api.check_has_master_password.mockResolvedValue(true);
  api.get_all_subscriptions.mockResolvedValue([]);
  // Read without counting a call of get_all_subscriptions.
  api.get_overdue.mockImplementation(async () => overdueOf(await api.get_all_subscriptions.getMockImplementation()()));
  api.get_settings.mockResolvedValue({ auto_lock_minutes: 5, default_currency: '¥', remind_days: 3 });
  return api;
}

export function sub(fields) {
  return {
    id: fields.name,
    category: '其他',
    price: 1,
    cycle: 'monthly',
    currency: '¥',
    next_billing_date: '2025-03-01',
    remind_days: 3,
    status: 'active',
    notes: '',
    created_at: '2025-01-01T00:00:00.000Z',
    updated_at: '2025-01-01T00:00:00.000Z',
    ...fields,
  };
}
