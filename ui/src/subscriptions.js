// The subscriptions page's vocabularies and the figures it derives from the list.

export const categoryOptions = ['流媒体', '云存储', 'AI工具', '音乐', '健身', '办公', '游戏', '其他'];

export const cycleOptions = [
  { value: 'monthly', label: '每月' },
  { value: 'yearly', label: '每年' },
  { value: 'weekly', label: '每周' },
];

export const statusOptions = [
  { value: 'active', label: '活跃', color: '#34c759' },
  { value: 'paused', label: '暂停', color: '#ff9500' },
  { value: 'cancelled', label: '已取消', color: '#8e8e93' },
];

export const currencyOptions = ['¥', '$'];

export const cycleLabel = (cycle) => cycleOptions.find((c) => c.value === cycle)?.label ?? cycle;

// An unknown status is drawn as active (it still never counts as active).
export const statusRow = (status) => statusOptions.find((s) => s.value === status) ?? statusOptions[0];

export const filterList = (list, filter) => (filter === 'all' ? list : list.filter((s) => s.status === filter));

// What one record costs a year for the savings hint; an unknown cycle counts once.
export const yearlyCost = (s) => s.price * (s.cycle === 'monthly' ? 12 : s.cycle === 'weekly' ? 52 : 1);

// The hint's sum over the active records, or null when none is active.
export function yearlySavings(list) {
  let any = false;
  let sum = 0;
  for (const s of list) {
    if (s.status !== 'active') continue;
    any = true;
    sum += yearlyCost(s);
  }
  return any ? sum : null;
}

export function emptySubscription(today, defaults) {
  return {
    id: '',
    name: '',
    category: '其他',
    price: 0,
    cycle: 'monthly',
    currency: defaults.currency,
    next_billing_date: today,
    remind_days: defaults.remindDays,
    status: 'active',
    notes: '',
    created_at: '',
    updated_at: '',
  };
}
