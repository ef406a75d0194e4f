import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { AuthScreen } from '../../ui/src/AuthScreen.jsx';
import { ErrorBanner } from '../../ui/src/ErrorBanner.jsx';
import { applyLanguage } from '../../ui/src/i18n.js';
import { ui } from '../../ui/src/store.js';
import { answerAll } from './fake-api.js';

vi.mock('../../ui/src/api.js');

let api;
beforeEach(() => {
  api = answerAll();
  ui.setError('');
  ui.setView('unlock');
});

describe('the setup and unlock screen', () => {
  it('turns to setup on a first start and sends the password as typed', async () => {
    let has;
    api.check_has_master_password.mockReturnValue(new Promise((r) => (has = r)));
    render(<AuthScreen />);
    expect(screen.getByText('输入主密码解锁')).toBeTruthy();
    has(false);
    await screen.findByText('设置主密码以保护数据');
    expect(ui.get().view).toBe('setup');
    fireEvent.click(screen.getByRole('button', { name: '设置密码' }));
    expect(api.setup_master_password).not.toHaveBeenCalled();
    fireEvent.input(screen.getByLabelText('主密码'), { target: { value: '  ' } });
    fireEvent.click(screen.getByRole('button', { name: '设置密码' }));
    expect(api.setup_master_password).toHaveBeenCalledWith('  ');
    await vi.waitFor(() => expect(ui.get().view).toBe('main'));
  });

  it('keeps mode and typed text after a wrong password and shows the core text', async () => {
    api.unlock.mockRejectedValue('密码错误');
    render(<AuthScreen />);
    await Promise.resolve();
    fireEvent.input(screen.getByLabelText('主密码'), { target: { value: 'nope' } });
    fireEvent.submit(screen.getByLabelText('主密码').form);
    await vi.waitFor(() => expect(ui.get().error).toBe('密码错误'));
    expect(ui.get().view).toBe('unlock');
    expect(screen.getByLabelText('主密码').value).toBe('nope');
    expect(screen.getByRole('button', { name: '解锁' })).toBeTruthy();
  });
});

describe('the lock screen in English', () => {
  afterEach(() => {
    cleanup();
    applyLanguage('zh-CN');
  });

  it('asks for the password in English and shows the core’s refusal in English', async () => {
    applyLanguage('en');
    api.unlock.mockRejectedValue('密码错误');
    render(
      <>
        <AuthScreen />
        <ErrorBanner />
      </>,
    );
    expect(screen.getByText('Enter your master password to unlock')).toBeTruthy();
    expect(screen.getByPlaceholderText('Master password')).toBe(screen.getByLabelText('Master password'));
    fireEvent.input(screen.getByLabelText('Master password'), { target: { value: 'nope' } });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Wrong password');
    expect(ui.get().error).toBe('密码错误');
  });

  it('says setup in English on a first start', async () => {
    applyLanguage('en');
    api.check_has_master_password.mockResolvedValue(false);
    render(<AuthScreen />);
    await screen.findByText('Set a master password to protect your data');
    expect(screen.getByRole('button', { name: 'Set password' })).toBeTruthy();
  });
});
