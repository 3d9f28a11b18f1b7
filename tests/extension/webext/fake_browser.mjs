// A stand-in for the browser's extension API, enough for the background script: it records
// what the background asks of the browser, the page and the native host, and answers as the
// test tells it. `relabels` gives it Firefox's menus.onShown and refresh.
import { readFileSync } from 'node:fs';
import path from 'node:path';

export function installFakeBrowser({ relabels, webext }) {
  const messages = JSON.parse(readFileSync(path.join(webext, '_locales', 'zh_CN', 'messages.json'), 'utf8'));
  const listeners = {};
  const event = (name) => ({ addListener: (f) => { listeners[name] = f; } });
  const calls = { created: [], updated: [], refreshed: 0, native: [], page: [], windows: [], broadcast: [], warnings: [] };
  // The background's diagnostics are kept, not printed.
  console.warn = (...args) => { calls.warnings.push(args.map(String).join(' ')); };
  const answers = {
    native: () => ({ ok: true }),
    page: () => true,
  };
  const menus = {
    removeAll: async () => { calls.created.length = 0; },
    create: (entry) => { calls.created.push(entry); },
    update: async (id, change) => { calls.updated.push([id, change]); },
    onClicked: event('menus.onClicked'),
  };
  if (relabels) {
    Object.assign(menus, {
      onShown: event('menus.onShown'),
      onHidden: event('menus.onHidden'),
      refresh: async () => { ++calls.refreshed; },
    });
  }
  const api = {
    i18n: { getMessage: (key) => messages[key]?.message ?? '' },
    runtime: {
      onInstalled: event('runtime.onInstalled'),
      onStartup: event('runtime.onStartup'),
      onMessage: event('runtime.onMessage'),
      sendNativeMessage: async (host, request) => {
        calls.native.push({ host, ...request });
        return answers.native(request);
      },
      sendMessage: async (message) => { calls.broadcast.push(message); },
    },
    tabs: {
      sendMessage: async (tabId, message, options) => {
        calls.page.push({ tabId, frameId: options?.frameId, ...message });
        return answers.page(message);
      },
    },
    windows: {
      create: async (options) => { calls.windows.push(options); return { id: 40 + calls.windows.length }; },
      update: async () => ({}),
      onRemoved: event('windows.onRemoved'),
    },
  };
  if (relabels) globalThis.browser = { ...api, menus };
  else globalThis.chrome = { ...api, contextMenus: menus };
  return { calls, answers, listeners, text: (key) => messages[key].message };
}

// Lets the background's promise chains run to their end.
export const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

export function sendToBackground(listeners, message) {
  return new Promise((resolve) => {
    const kept = listeners['runtime.onMessage'](message, {}, resolve);
    if (!kept) setTimeout(() => resolve(undefined), 20);
  });
}
