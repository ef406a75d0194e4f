// The command bridge. In the program's window the page posts to its script
// message handler; in a browser against quillory-devserver it posts over HTTP.
// Either way a failure rejects with the core's own text, as a plain string.

const failureText = (reason) =>
  reason instanceof Error ? reason.message : typeof reason === 'string' ? reason : JSON.stringify(reason);

async function overHttp(command, args) {
  const response = await fetch(`/invoke/${command}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const body = await response.text();
  let value;
  try {
    value = JSON.parse(body);
  } catch {
    throw body;
  }
  if (!response.ok) throw failureText(value);
  return value;
}

// In the window every call asks for its answer as JSON text (`reply: "text"`)
// and parses it here. Handed over as values, an answer is copied object by
// object between the processes: ten thousand records took a second and more
// instead of a tenth. The page asks by itself because nothing set on the
// handler object lasts: the object is made anew after a garbage collection.
function parseText(text) {
  try {
    return JSON.parse(text);
  } catch {
    throw 'the answer is not valid JSON';
  }
}

export function call(command, args = {}) {
  const bridge = window.webkit?.messageHandlers?.quillory;
  const answer = bridge
    ? Promise.resolve(bridge.postMessage({ command, args, reply: 'text' })).then(parseText)
    : overHttp(command, args);
  return answer.catch((reason) => {
    throw failureText(reason);
  });
}

export const check_has_master_password = () => call('check_has_master_password');
export const setup_master_password = (password) => call('setup_master_password', { password });
export const unlock = (password) => call('unlock', { password });
export const lock = () => call('lock');
export const create_subscription = (subscription) => call('create_subscription', { subscription });
export const get_all_subscriptions = () => call('get_all_subscriptions');
// `price_from`, when given, is the date a change of price, currency or cycle takes effect.
export const update_subscription = (subscription, price_from) =>
  call('update_subscription', price_from ? { subscription, price_from } : { subscription });
export const delete_subscription = (id) => call('delete_subscription', { id });
export const get_dashboard = () => call('get_dashboard');
export const get_overdue = () => call('get_overdue');
export const get_settings = () => call('get_settings');
export const save_settings = (settings) => call('save_settings', { settings });
export const export_data = () => call('export_data');
export const wipe_all_data = () => call('wipe_all_data');
export const get_reminder_notifications = () => call('get_reminder_notifications');
export const save_reminder_notifications = (value) => call('save_reminder_notifications', { value });
export const export_calendar = () => call('export_calendar');
export const get_spending = () => call('get_spending');
export const change_master_password = (current_password, new_password) =>
  call('change_master_password', { current_password, new_password });
export const export_csv = () => call('export_csv');
export const export_backup = () => call('export_backup');
export const export_payments_csv = () => call('export_payments_csv');
export const import_data = (text, mode) => call('import_data', { text, mode });
export const renew_subscription = (id) => call('renew_subscription', { id });
export const undo_renewal = (subscription) => call('undo_renewal', { subscription });
export const get_payments = (query = {}) => call('get_payments', query);
export const save_payment = (payment) => call('save_payment', { payment });
export const delete_payment = (subscription_id, due_date) => call('delete_payment', { subscription_id, due_date });
// What was paid from `from` to `to` (YYYY-MM-DD; each optional).
export const get_history = (range = {}) => call('get_history', range);
export const record_past_payments = (id, from) => call('record_past_payments', from ? { id, from } : { id });
export const get_price_changes = (id) => call('get_price_changes', { id });
export const get_upcoming_price_changes = () => call('get_upcoming_price_changes');
export const delete_price_change = (id, effective_from) => call('delete_price_change', { id, effective_from });
export const get_currencies = () => call('get_currencies');
export const save_currencies = (main, codes, auto_update) => call('save_currencies', { main, codes, auto_update });
export const save_rate = (code, per_eur) => call('save_rate', { code, per_eur });
export const import_rates = (text) => call('import_rates', { text });
export const update_rates = () => call('update_rates');
export const get_language = () => call('get_language');
export const save_language = (value) => call('save_language', { value });
