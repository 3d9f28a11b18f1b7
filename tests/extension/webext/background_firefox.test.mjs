// The background script as Firefox runs it: the link entry is labelled before the menu shows,
// from the native host's answer for the clicked link, and choosing it acts on that answer.
// LINTARA_WEBEXT names the built extension folder for Firefox.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { installFakeBrowser, settle } from './fake_browser.mjs';

const webext = process.env.LINTARA_WEBEXT;
const fake = installFakeBrowser({ relabels: true, webext });
await import(pathToFileURL(path.join(webext, 'background.js')).href);
const { calls, answers, listeners, text } = fake;
const pageUrl = 'http://127.0.0.1:8123/news.html';
const tab = { id: 3 };
const onTheLink = { menuIds: ['nubo-link'], contexts: ['link'], frameId: 0, pageUrl };
const lastTitle = () => calls.updated.at(-1)?.[1].title;

function pageWithLink(link) {
  answers.page = (m) => (m.type === 'page' ? { snapshot: 'SNAPSHOT', link, generation: 4, url: pageUrl, title: '本地新闻' } : true);
}

test('the entries: the link entry starts as the scan, the page offers the scan', async () => {
  await listeners['runtime.onInstalled']();
  assert.deepEqual(calls.created.map((e) => [e.id, e.title, e.contexts]), [
    ['nubo-link', '提示可关注链接', ['link']],
    ['nubo-page', '提示可关注链接', ['page']],
  ]);
});

test('a link of a group: labelled 关注这些链接 before the menu shows, then the confirmation opens', async () => {
  pageWithLink(12);
  answers.native = () => ({ ok: true, entry: 'watch', found: true, name: '本地新闻', links: [{ u: 11 }, { u: 12 }] });
  await listeners['menus.onShown'](onTheLink, tab);
  assert.equal(lastTitle(), '关注这些链接');
  assert.equal(calls.refreshed, 1);
  assert.deepEqual(calls.native.at(-1), { host: 'com.lintara.nubo', cmd: 'group', snapshot: 'SNAPSHOT', link: 12, method: 1, pageUrl });

  const asked = calls.native.length;
  await listeners['menus.onClicked']({ menuItemId: 'nubo-link', frameId: 0, pageUrl }, tab);
  await settle();
  assert.equal(calls.native.length, asked, 'the answer from before the menu is used');
  assert.deepEqual(calls.page.find((m) => m.type === 'outline')?.numbers, [11, 12]);
  assert.equal(calls.windows.length, 1);
  assert.match(calls.windows[0].url, /^confirm\.html#/);
  await listeners['menus.onHidden']();
});

test('a lone link: labelled 提示可关注链接, and choosing it runs the scan', async () => {
  pageWithLink(30);
  answers.native = (r) => (r.cmd === 'group' ? { ok: true, entry: 'scan', found: false, links: [] } : { ok: true, numbers: [11, 12] });
  await listeners['menus.onShown'](onTheLink, tab);
  assert.equal(lastTitle(), '提示可关注链接');
  calls.page.length = 0;
  const ask = answers.page;
  answers.page = (m) => (m.type === 'ask' ? true : ask(m));
  await listeners['menus.onClicked']({ menuItemId: 'nubo-link', frameId: 0, pageUrl }, tab);
  await settle();
  assert.deepEqual(calls.page.map((m) => m.type), ['ask', 'close', 'page', 'scanned']);
  assert.equal(calls.page[0].text, text('scanQuestion'));
  assert.equal(calls.page[0].caption, 'Lintara提示');
  assert.equal(calls.page[2].full, false, 'the scan takes the lighter snapshot');
  assert.deepEqual(calls.page[3].numbers, [11, 12]);
  await listeners['menus.onHidden']();
  assert.equal(lastTitle(), '提示可关注链接');
});

test('without the native host the entry offers the scan and choosing it says how to install', async () => {
  pageWithLink(12);
  answers.native = () => { throw new Error('Specified native messaging host not found.'); };
  await listeners['menus.onShown'](onTheLink, tab);
  assert.equal(lastTitle(), '提示可关注链接');
  calls.page.length = 0;
  await listeners['menus.onClicked']({ menuItemId: 'nubo-link', frameId: 0, pageUrl }, tab);
  await settle();
  const box = calls.page.find((m) => m.type === 'box');
  assert.equal(box.caption, '系统错误');
  assert.equal(box.text, text('hostMissing'));
});
