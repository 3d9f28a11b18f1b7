// The background script as Chromium runs it: the link entry always reads 关注这些链接 (the
// menu cannot change while it is open), and choosing it on a link outside any group runs the
// scan. Also the confirmation's OK and Cancel as the window reports them.
// LINTARA_WEBEXT names the built extension folder for Chromium.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { installFakeBrowser, sendToBackground, settle } from './fake_browser.mjs';

const webext = process.env.LINTARA_WEBEXT;
const fake = installFakeBrowser({ relabels: false, webext });
await import(pathToFileURL(path.join(webext, 'background.js')).href);
const { calls, answers, listeners, text } = fake;
const pageUrl = 'http://127.0.0.1:8123/news.html';
const tab = { id: 5 };
let generation = 1;
answers.page = (m) => (m.type === 'page' ? { snapshot: 'SNAPSHOT', link: 12, generation, url: pageUrl, title: '本地新闻' } : true);

test('the entries: 关注这些链接 on links, 提示可关注链接 elsewhere', async () => {
  await listeners['runtime.onInstalled']();
  assert.deepEqual(calls.created.map((e) => [e.id, e.title, e.contexts]), [
    ['nubo-link', '关注这些链接', ['link']],
    ['nubo-page', '提示可关注链接', ['page']],
  ]);
});

test('关注这些链接 on a lone link runs the scan; nothing found says so', async () => {
  answers.native = (r) => (r.cmd === 'group' ? { ok: true, entry: 'scan', found: false, links: [] } : { ok: true, numbers: [] });
  const page = answers.page;
  answers.page = (m) => (m.type === 'ask' ? true : page(m));
  await listeners['menus.onClicked']({ menuItemId: 'nubo-link', frameId: 0, pageUrl }, tab);
  await settle();
  assert.deepEqual(calls.native.map((r) => r.cmd), ['group', 'groups']);
  const box = calls.page.at(-1);
  assert.deepEqual([box.type, box.caption, box.text], ['box', 'Lintara提示', text('nothingFound')]);
  assert.equal(calls.windows.length, 0);
  answers.page = page;
});

test('cancelling the scan question leaves the page alone', async () => {
  calls.page.length = 0;
  calls.native.length = 0;
  const page = answers.page;
  answers.page = (m) => (m.type === 'ask' ? false : page(m));
  await listeners['menus.onClicked']({ menuItemId: 'nubo-page', frameId: 0, pageUrl }, tab);
  await settle();
  assert.deepEqual(calls.page.map((m) => m.type), ['ask']);
  assert.equal(calls.native.length, 0);
  answers.page = page;
});

// Chooses 关注这些链接 on a link of a group: a new confirmation window, whose token it returns.
async function openConfirmation() {
  answers.native = () => ({ ok: true, entry: 'watch', found: true, name: '本地新闻', links: [{ u: 11, text: 'a', href: 'h' }, { u: 12 }] });
  const windows = calls.windows.length;
  await listeners['menus.onClicked']({ menuItemId: 'nubo-link', frameId: 0, pageUrl }, tab);
  await settle();
  assert.equal(calls.windows.length, windows + 1, 'a window of its own');
  const token = calls.windows.at(-1).url.split('#')[1];
  return { token, state: await sendToBackground(listeners, { type: 'confirm-take', token }) };
}
// The window goes, as the browser reports it.
const closeWindow = () => listeners['windows.onRemoved'](40 + calls.windows.length);

test('OK hands the watch to the host with the name, the method and 标题不重复', async () => {
  const { token, state } = await openConfirmation();
  assert.equal(state.answer.name, '本地新闻');
  assert.equal(state.link, 12);
  calls.native.length = 0;
  calls.page.length = 0;
  answers.native = () => ({ ok: true, links: 2 });
  assert.equal(await sendToBackground(listeners, { type: 'confirm-done', token, ok: true, name: '要闻', noTitleDup: true, method: 3 }), true);
  await settle();
  assert.deepEqual(calls.native, [{ host: 'com.lintara.nubo', cmd: 'watch', snapshot: 'SNAPSHOT', link: 12, method: 3, noTitleDup: 1, name: '要闻', pageUrl }]);
  assert.equal(calls.page.at(-1).type, 'close', 'the page interaction closes once the watch went out');
  closeWindow();
});

test('a failed hand-off shows its error boxes; a right-click since the dialog opened sends nothing', async () => {
  let { token } = await openConfirmation();
  answers.native = () => ({ ok: false, error: '启动主程序错误 No such file or directory no:1 2', handoff: 1 });
  await sendToBackground(listeners, { type: 'confirm-done', token, ok: true, name: 'x', noTitleDup: false, method: 1 });
  await settle();
  const box = calls.page.at(-1);
  assert.deepEqual([box.type, box.caption, box.text], ['box', '系统错误', '启动主程序错误 No such file or directory no:1 2']);
  closeWindow();

  ({ token } = await openConfirmation());
  ++generation;  // the page saw another context menu
  calls.native.length = 0;
  await sendToBackground(listeners, { type: 'confirm-done', token, ok: true, name: 'x', noTitleDup: false, method: 1 });
  await settle();
  assert.deepEqual(calls.native, []);
  assert.equal(calls.page.at(-1).type, 'page', 'the page was asked, and nothing went out');
  closeWindow();
});

test('choosing the entry again while the dialog is open sets that dialog up for the new link', async () => {
  const { token } = await openConfirmation();
  await listeners['menus.onClicked']({ menuItemId: 'nubo-link', frameId: 0, pageUrl }, tab);
  await settle();
  const reset = calls.broadcast.at(-1);
  assert.equal(reset.type, 'confirm-reset');
  assert.equal(reset.tabId, tab.id);
  assert.notEqual(reset.token, token);
  assert.equal(await sendToBackground(listeners, { type: 'confirm-take', token }), null, 'the old set-up is gone');
  assert.equal((await sendToBackground(listeners, { type: 'confirm-take', token: reset.token })).link, 12);
  closeWindow();
});

test('Cancel, or closing the window, ends the page interaction', async () => {
  let { token } = await openConfirmation();
  calls.page.length = 0;
  await sendToBackground(listeners, { type: 'confirm-done', token, ok: false });
  await settle();
  assert.deepEqual(calls.page.map((m) => m.type), ['close']);
  closeWindow();

  await openConfirmation();
  calls.page.length = 0;
  closeWindow();
  await settle();
  assert.deepEqual(calls.page.map((m) => m.type), ['close']);
});
