import { afterEach, describe, expect, it, vi } from 'vitest';
import { call, delete_subscription, get_all_subscriptions, update_subscription } from '../../ui/src/api.js';

afterEach(() => {
  delete window.webkit;
  vi.unstubAllGlobals();
});

const answer = (status, body) => vi.fn(async () => new Response(body, { status }));

describe('the call function over HTTP', () => {
  it('posts the argument object to /invoke/<command> and resolves with the result', async () => {
    const fetch = answer(200, '[{"id":"a"}]');
    vi.stubGlobal('fetch', fetch);
    await expect(get_all_subscriptions()).resolves.toEqual([{ id: 'a' }]);
    await delete_subscription('x');
    expect(fetch.mock.calls.map(([url, init]) => [url, init.method, init.body])).toEqual([
      ['/invoke/get_all_subscriptions', 'POST', '{}'],
      ['/invoke/delete_subscription', 'POST', '{"id":"x"}'],
    ]);
  });

  it('sends price_from with an edit only when it is given', async () => {
    const fetch = answer(200, 'null');
    vi.stubGlobal('fetch', fetch);
    await update_subscription({ id: 'a' });
    await update_subscription({ id: 'a' }, '2030-03-01');
    expect(fetch.mock.calls.map(([, init]) => init.body)).toEqual([
      '{"subscription":{"id":"a"}}',
      '{"subscription":{"id":"a"},"price_from":"2030-03-01"}',
    ]);
  });

  it.each([
    ['a failure text', 400, '"应用已锁定"', '应用已锁定'],
    ['a body that is not JSON', 500, 'oops', 'oops'],
  ])('rejects with the plain text for %s', async (_, status, body, text) => {
    vi.stubGlobal('fetch', answer(status, body));
    await expect(call('lock')).rejects.toBe(text);
  });

  it('rejects with the message of a failed fetch', async () => {
    vi.stubGlobal('fetch', vi.fn().mockRejectedValue(new TypeError('Failed to fetch')));
    await expect(call('lock')).rejects.toBe('Failed to fetch');
  });
});

describe('the call function in the window', () => {
  it('asks the message handler for text, parses it and unwraps its failures', async () => {
    const postMessage = vi.fn(async ({ command }) => {
      if (command === 'unlock') throw new Error('密码错误');
      if (command === 'lock') return 'not json';
      return '[{"id":"a","price":1.5}]';
    });
    window.webkit = { messageHandlers: { quillory: { postMessage } } };
    vi.stubGlobal('fetch', vi.fn());
    await expect(get_all_subscriptions()).resolves.toEqual([{ id: 'a', price: 1.5 }]);
    const failure = await call('unlock', { password: 'x' }).catch((e) => e);
    expect(failure).toBe('密码错误');
    expect(String(failure)).toBe('密码错误');
    await expect(call('lock')).rejects.toBe('the answer is not valid JSON');
    expect(postMessage.mock.calls.map(([message]) => message)).toEqual([
      { command: 'get_all_subscriptions', args: {}, reply: 'text' },
      { command: 'unlock', args: { password: 'x' }, reply: 'text' },
      { command: 'lock', args: {}, reply: 'text' },
    ]);
    expect(fetch).not.toHaveBeenCalled();
  });
});
