import { vi } from 'vitest';
import * as api from '../../ui/src/api.js';

// With the api module mocked (vi.mock in the test file), every command answers
// null unless a test says otherwise.
export function answerAll() {
  for (const fn of Object.values(api)) if (vi.isMockFunction(fn)) fn.mockReset().mockResolvedValue(null);
  api.check_has_master_password.mockResolvedValue(true);
  api.get_all_subscriptions.mockResolvedValue([]);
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
