// The toolbar button's menu: "打开主程序" makes sure the client runs (starting it when it does
// not), "关注不了？" explains how a watch is made, and the scan outlines every watchable link
// of the current page.
import { api, host, t } from './common.js';

const $ = (id) => document.getElementById(id);
for (const el of document.querySelectorAll('[data-text]')) el.textContent = t(el.dataset.text);

$('open').addEventListener('click', async () => {
  $('open').disabled = true;
  const answer = await host({ cmd: 'start' });
  if (answer.ok) {
    window.close();
    return;
  }
  $('error').textContent = `${t('captionError')}: ${answer.error}`;
  $('error').hidden = false;
  $('open').disabled = false;
});

$('cannot').addEventListener('click', () => {
  $('items').hidden = true;
  $('tip').hidden = false;
  $('tipOk').focus();
});
$('tipOk').addEventListener('click', () => window.close());

// The scan runs on in the background once this menu has closed.
$('scan').addEventListener('click', async () => {
  const [tab] = await api.tabs.query({ active: true, currentWindow: true });
  if (tab) await api.runtime.sendMessage({ type: 'scan-tab', tabId: tab.id }).catch(() => {});
  window.close();
});
