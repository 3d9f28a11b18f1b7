// The confirmation window ("Lintara"): the group's links, the watch's name, "表中所有链接"
// (the container method, refilled at once) and "标题不重复". OK hands the choice to the
// background, which sends the watch; Cancel, or closing the window, ends the page interaction.
import { api, host, t, toPage } from './common.js';

const $ = (id) => document.getElementById(id);
let token = location.hash.slice(1);
let state = null;

for (const el of document.querySelectorAll('[data-text]')) el.textContent = t(el.dataset.text);
document.title = t('captionList');

function fill(links) {
  const rows = document.createDocumentFragment();
  links.forEach((link, i) => {
    const tr = document.createElement('tr');
    for (const text of [String(i), link.text, link.href]) {
      const td = document.createElement('td');
      td.textContent = text;
      td.title = text;
      tr.append(td);
    }
    rows.append(tr);
  });
  $('links').tBodies[0].replaceChildren(rows);
}

async function load(newToken) {
  const taken = await api.runtime.sendMessage({ type: 'confirm-take', token: newToken });
  if (!taken) {
    window.close();
    return;
  }
  token = newToken;
  state = taken;
  $('name').value = state.answer.name ?? '';
  $('allLinks').checked = state.method === 3;
  $('noTitleDup').checked = false;
  fill(state.answer.links ?? []);
  $('name').focus();
}

function setBusy(busy) {
  for (const id of ['allLinks', 'noTitleDup', 'ok', 'cancel']) $(id).disabled = busy;
}

// "表中所有链接" switches the method and refills the list from the clicked link.
async function refill() {
  const method = $('allLinks').checked ? 3 : 1;
  setBusy(true);
  try {
    const page = await toPage(state.tabId, state.frameId, { type: 'page', full: true });
    if (!page) return;
    const answer = await host({ cmd: 'group', snapshot: page.snapshot, link: state.link, method, pageUrl: state.pageUrl });
    const links = answer.ok ? answer.links : [];
    state.method = method;
    await toPage(state.tabId, state.frameId, { type: 'outline', numbers: links.map((l) => l.u) });
    fill(links);
  } finally {
    setBusy(false);
  }
}

async function finish(ok) {
  setBusy(true);
  await api.runtime.sendMessage({
    type: 'confirm-done', token, ok,
    name: $('name').value, noTitleDup: $('noTitleDup').checked, method: $('allLinks').checked ? 3 : 1,
  });
  window.close();
}

$('allLinks').addEventListener('change', refill);
$('ok').addEventListener('click', () => finish(true));
$('cancel').addEventListener('click', () => finish(false));
document.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' && !$('ok').disabled) finish(true);
  else if (event.key === 'Escape' && !$('cancel').disabled) finish(false);
});
// The entry chosen again in the same tab sets this dialog up for the new link.
api.runtime.onMessage.addListener((message) => {
  if (message?.type === 'confirm-reset' && state && message.tabId === state.tabId) load(message.token);
});

load(token);
