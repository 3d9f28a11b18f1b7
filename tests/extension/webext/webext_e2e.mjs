// The WebExtension in Debian's Chromium, headless, driven over the DevTools protocol. Serves
// the news page on loopback, loads the unpacked extension into a fresh profile whose
// NativeMessagingHosts folder names the built nubo, then:
//   1. right-clicks a lone link and runs the entry's own handler: the scan asks, outlines the
//      grouped links and shows its prompt (webext_outlines.png);
//   2. right-clicks a link of the news list and runs the handler: the confirmation window lists
//      the group (webext_confirm.png); it is named and confirmed, and the watch goes to the
//      native host, which hands it to the client;
//   3. opens the toolbar button's menu: its tip, and 打开主程序 (the client runs by then).
// The browser's own context menu cannot be driven from outside, so the handler is called in the
// extension's service worker exactly as the menu would call it.
// Arguments (all required): --npm DIR --chromium FILE --extension DIR --profile DIR --screens DIR
// --name NAME. Prints one JSON line with what it saw; exits non-zero on any failure.
import { spawn } from 'node:child_process';
import { readFileSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const need of ['npm', 'chromium', 'extension', 'profile', 'screens', 'name'])
  if (!args[need]) throw new Error(`--${need} is required`);
const { chromium } = createRequire(path.resolve(args.npm, 'package.json'))('playwright-core');
const here = path.dirname(fileURLToPath(import.meta.url));
const seen = {};

// The news page, from this machine only.
const page = readFileSync(path.join(here, 'news.html'));
const server = createServer((req, res) => {
  const known = req.url === '/news.html';
  res.writeHead(known ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(known ? page : '<!DOCTYPE html><title>404</title>');
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const pageUrl = `http://127.0.0.1:${server.address().port}/news.html`;

async function until(what, test, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// A fresh profile that never reaches outside loopback.
mkdirSync(args.profile, { recursive: true });
const portFile = path.join(args.profile, 'DevToolsActivePort');
rmSync(portFile, { force: true });
const browserProcess = spawn(args.chromium, [
  '--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-default-apps', '--no-default-browser-check', '--lang=zh-CN',
  `--user-data-dir=${args.profile}`, `--load-extension=${args.extension}`,
  `--disable-extensions-except=${args.extension}`, '--remote-debugging-port=0',
  '--window-size=1100,760', '--log-level=3', 'about:blank',
], {
  stdio: ['ignore', 'ignore', 'pipe'],
  // The extension's texts follow the browser's language: the product's own are Chinese.
  env: { ...process.env, LANG: 'zh_CN.UTF-8', LANGUAGE: 'zh_CN:zh' },
});
let browserLog = '';
browserProcess.stderr.on('data', (d) => { browserLog += d; });

let browser;
try {
  const port = await until('the DevTools port', () =>
    existsSync(portFile) && readFileSync(portFile, 'utf8').split('\n')[0]);
  browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const context = browser.contexts()[0];
  const worker = context.serviceWorkers().find((w) => w.url().endsWith('/background.js')) ??
    await context.waitForEvent('serviceworker', { predicate: (w) => w.url().endsWith('/background.js'), timeout: 20000 });
  seen.extensionId = new URL(worker.url()).host;

  const tab = await context.newPage();
  await tab.setViewportSize({ width: 1100, height: 700 });
  await tab.goto(pageUrl);
  // The content script is in when the extension's message reaches it.
  // The tab that shows the page, found through its content script (the extension may not read
  // tab addresses without the tabs permission).
  const findTab = () => worker.evaluate(async (url) => {
    for (const t of await chrome.tabs.query({})) {
      try {
        const page = await chrome.tabs.sendMessage(t.id, { type: 'page', full: false });
        if (page?.url === url) return t.id;
      } catch { /* no content script there */ }
    }
    return 0;
  }, pageUrl);
  const tabId = await until('the content script', findTab);
  const choose = (link) => worker.evaluate(async ({ tabId, url, linkUrl }) => {
    const t = await chrome.tabs.get(tabId);
    await globalThis.nuboMenuClicked({ menuItemId: 'nubo-link', frameId: 0, linkUrl, pageUrl: url }, t);
  }, { tabId, url: pageUrl, linkUrl: new URL(link, pageUrl).href });
  const outlined = () => tab.evaluate(() =>
    [...document.querySelectorAll('a')].filter((a) => a.style.border.includes('red')).map((a) => a.id));

  // 1. A lone link: the scan.
  await tab.click('#contact', { button: 'right' });
  const scanning = choose('/contact.html');
  const ask = tab.locator('nubo-box .box');
  await ask.waitFor({ timeout: 20000 });
  seen.scanQuestion = await tab.locator('nubo-box .text').textContent();
  seen.scanCaption = await tab.locator('nubo-box .caption').textContent();
  await tab.locator('nubo-box button[data-value="true"]').click();
  await scanning;
  const prompt = tab.locator('#nubo-prompt .text');
  await prompt.waitFor({ timeout: 20000 });
  seen.promptText = await prompt.textContent();
  seen.scanOutlined = await outlined();
  await tab.screenshot({ path: path.join(args.screens, 'webext_outlines.png') });

  // 2. A link of the list: the confirmation window.
  await tab.click('#n2', { button: 'right' });
  seen.outlinedAfterRightClick = await outlined();
  const opened = context.waitForEvent('page', { predicate: (p) => p.url().includes('/confirm.html'), timeout: 20000 });
  await choose('/news/1003.html');
  const dialog = await opened;
  await dialog.waitForSelector('#links tbody tr');
  await until('the outlines of the group', async () => (await outlined()).length > 0);
  seen.groupOutlined = await outlined();
  seen.dialog = await dialog.evaluate(() => ({
    title: document.title,
    question: document.getElementById('question').textContent,
    columns: [...document.querySelectorAll('#links th')].map((th) => th.textContent),
    rows: [...document.querySelectorAll('#links tbody tr')].map((tr) => [...tr.cells].map((td) => td.textContent)),
    name: document.getElementById('name').value,
    labels: [...document.querySelectorAll('.bottom label, .bottom button, .name label')].map((e) => e.textContent.trim()),
  }));
  // 表中所有链接 switches to the container method and refills at once; and back.
  const rows = () => dialog.$$eval('#links tbody tr', (trs) => trs.map((tr) => tr.cells[1].textContent));
  await dialog.click('#allLinks');
  seen.allLinksRows = await until('the refill', async () => { const r = await rows(); return r.length !== 6 && r; });
  seen.allLinksOutlined = await outlined();
  await dialog.click('#allLinks');
  await until('the list again', async () => (await rows()).length === 6);
  await dialog.setViewportSize({ width: 560, height: 400 });
  await dialog.fill('#name', args.name);
  await dialog.screenshot({ path: path.join(args.screens, 'webext_confirm.png') });
  const closed = dialog.waitForEvent('close', { timeout: 20000 });
  await dialog.click('#ok');
  await closed;
  // Handed off: the page interaction closes once the host answered that the watch went out.
  await until('the hand-off', async () => (await outlined()).length === 0, 60000);
  seen.handedOff = true;

  // 3. The toolbar button's menu: its items, the tip, and 打开主程序 with the client running.
  const menu = await context.newPage();
  await menu.setViewportSize({ width: 320, height: 160 });
  await menu.goto(`chrome-extension://${seen.extensionId}/popup.html`);
  seen.toolbarItems = await menu.$$eval('#items button', (items) => items.map((b) => b.textContent));
  await menu.click('#cannot');
  seen.toolbarTip = [await menu.textContent('#tip h1'), await menu.textContent('#tip p')];
  await menu.reload();
  const menuClosed = menu.waitForEvent('close', { timeout: 20000 });
  await menu.click('#open');
  await menuClosed;
  seen.openedMainProgram = true;
  console.log(JSON.stringify(seen));
} catch (e) {
  console.log(JSON.stringify(seen));
  console.error(e.stack ?? String(e));
  console.error(browserLog.split('\n').slice(-30).join('\n'));
  process.exitCode = 1;
} finally {
  await browser?.close().catch(() => {});
  browserProcess.kill('SIGTERM');
  await Promise.race([new Promise((r) => browserProcess.once('exit', r)), sleep(5000)]);
  if (browserProcess.exitCode === null) browserProcess.kill('SIGKILL');
  server.close();
}
