// Nubo's background: the context-menu entries, the page scan, the confirmation window and the
// hand-off of a confirmed watch. The page's content script records the page; the native host
// (nubo native-host) finds the group and describes it, so the analysis is the same code as in
// every other host of Nubo.
//
// The entry on a link: Firefox labels it before the menu shows (menus.onShown, then refresh):
// "关注这些链接" when the link belongs to a group, "提示可关注链接" otherwise. Chromium cannot
// change a menu while it is open, so it always offers "关注这些链接" and, for a link without a
// group, runs the scan instead when the entry is chosen. Anywhere else in a page the entry is
// "提示可关注链接".
import { api, host, t, toPage } from './common.js';

const menus = api.menus ?? api.contextMenus;
const LINK_ENTRY = 'nubo-link';
const PAGE_ENTRY = 'nubo-page';
const CONFIRM_SIZE = { width: 560, height: 420 };
// Firefox can relabel the entry before the menu shows.
const relabels = typeof menus.onShown?.addListener === 'function' && typeof menus.refresh === 'function';

async function createEntries() {
  // Entries of an earlier version or start go first: an id may be created once.
  await menus.removeAll();
  menus.create({ id: LINK_ENTRY, title: t(relabels ? 'menuShowAvailables' : 'menuWatchLinks'), contexts: ['link'] });
  menus.create({ id: PAGE_ENTRY, title: t('menuShowAvailables'), contexts: ['page'] });
}
api.runtime.onInstalled.addListener(createEntries);
api.runtime.onStartup?.addListener(createEntries);

// The last link the entry was decided for: the group the host found, so that choosing the
// entry does not analyse the page a second time.
let decided = null;

async function describeClickedLink(tabId, frameId, pageUrl, method = 1) {
  const page = await toPage(tabId, frameId, { type: 'page', full: true });
  if (!page || !page.link) return { page, answer: null };
  const answer = await host({ cmd: 'group', snapshot: page.snapshot, link: page.link, method, pageUrl });
  return { page, answer };
}

if (relabels) {
  let shown = 0;
  menus.onShown.addListener(async (info, tab) => {
    if (!info.menuIds.includes(LINK_ENTRY) || !tab) return;
    const mine = ++shown;
    decided = null;
    const pageUrl = info.pageUrl ?? tab.url;
    const { page, answer } = await describeClickedLink(tab.id, info.frameId, pageUrl);
    if (mine !== shown) return;  // another menu opened meanwhile
    decided = { tabId: tab.id, frameId: info.frameId, generation: page?.generation, page, answer };
    const watch = answer?.ok && answer.entry === 'watch';
    menus.update(LINK_ENTRY, { title: t(watch ? 'menuWatchLinks' : 'menuShowAvailables') });
    menus.refresh();
  });
  menus.onHidden.addListener(() => {
    ++shown;
    menus.update(LINK_ENTRY, { title: t('menuShowAvailables') });
  });
}

function showError(tabId, frameId, text) {
  return toPage(tabId, frameId, { type: 'box', caption: t('captionError'), text });
}

// "提示可关注链接": ask first, then outline every link that belongs to some group.
export async function scan(tabId, frameId) {
  const go = await toPage(tabId, frameId, { type: 'ask', caption: t('captionNubo'), text: t('scanQuestion') });
  if (go !== true) return;
  await toPage(tabId, frameId, { type: 'close' });
  // The scan reads neither style nor text: the lighter snapshot is all it needs.
  const page = await toPage(tabId, frameId, { type: 'page', full: false });
  if (!page) return;
  const answer = await host({ cmd: 'groups', snapshot: page.snapshot });
  if (!answer.ok) return showError(tabId, frameId, answer.error);
  if (!answer.numbers.length) return toPage(tabId, frameId, { type: 'box', caption: t('captionNubo'), text: t('nothingFound') });
  return toPage(tabId, frameId, { type: 'scanned', numbers: answer.numbers });
}

// The open confirmation windows by tab, and what each was opened for.
const dialogs = new Map();   // tabId -> { windowId, token }
const pending = new Map();   // token -> the dialog's state

async function openConfirmation(tabId, frameId, page, answer, pageUrl) {
  const token = crypto.randomUUID();
  pending.set(token, {
    tabId, frameId, pageUrl,
    link: page.link, generation: page.generation,
    method: 1, answer,
  });
  await toPage(tabId, frameId, { type: 'outline', numbers: answer.links.map((l) => l.u) });
  const open = dialogs.get(tabId);
  if (open) {
    // One dialog per tab: choosing the entry again sets it up anew for the new link.
    try {
      await api.windows.update(open.windowId, { focused: true });
      pending.delete(open.token);
      open.token = token;
      api.runtime.sendMessage({ type: 'confirm-reset', tabId, token }).catch(() => {});
      return;
    } catch {
      dialogs.delete(tabId);
    }
  }
  const win = await api.windows.create({ url: `confirm.html#${token}`, type: 'popup', ...CONFIRM_SIZE });
  dialogs.set(tabId, { windowId: win.id, token });
}

// The link entry was chosen.
export async function onMenuClicked(info, tab) {
  if (!tab) return;
  const frameId = info.frameId ?? 0;
  const pageUrl = info.pageUrl ?? tab.url;
  if (info.menuItemId === PAGE_ENTRY) return scan(tab.id, frameId);
  if (info.menuItemId !== LINK_ENTRY) return;
  let choice = decided;
  decided = null;
  if (!choice || choice.tabId !== tab.id || choice.frameId !== frameId) {
    const { page, answer } = await describeClickedLink(tab.id, frameId, pageUrl);
    choice = { page, answer };
  }
  const { page, answer } = choice;
  if (answer && !answer.ok) return showError(tab.id, frameId, answer.error);
  if (page && answer?.entry === 'watch') return openConfirmation(tab.id, frameId, page, answer, pageUrl);
  return scan(tab.id, frameId);
}
menus.onClicked.addListener(onMenuClicked);
// The browser's menu cannot be driven from outside; tests call the handler itself.
globalThis.nuboMenuClicked = onMenuClicked;

// The confirmation's OK: the window has gone; the watch is handed to the client from here, as
// the hand-off thread outlives the dialog.
async function confirmWatch(state, choice) {
  const page = await toPage(state.tabId, state.frameId, { type: 'page', full: true });
  // A context menu in the page since the dialog opened closed the interaction: nothing is sent.
  if (!page || page.generation !== state.generation) return { ok: false, closed: true };
  const answer = await host({
    cmd: 'watch', snapshot: page.snapshot, link: state.link, method: choice.method,
    noTitleDup: choice.noTitleDup ? 1 : 0, name: choice.name, pageUrl: state.pageUrl,
  });
  if (answer.ok) {
    await toPage(state.tabId, state.frameId, { type: 'close' });
  } else if (answer.result === undefined) {
    // SendWatch's own refusals end silently; a failed hand-off shows its error boxes.
    await showError(state.tabId, state.frameId, answer.error);
  }
  return answer;
}

api.runtime.onMessage.addListener((message, sender, respond) => {
  if (!message) return false;
  if (message.type === 'confirm-take') {
    respond(pending.get(message.token) ?? null);
    return false;
  }
  if (message.type === 'confirm-done') {
    const state = pending.get(message.token);
    pending.delete(message.token);
    if (!state) return false;
    state.finished = true;
    // The window goes at once; the watch travels on from here.
    respond(true);
    if (message.ok) confirmWatch(state, message);
    else toPage(state.tabId, state.frameId, { type: 'close' });
    return false;
  }
  if (message.type === 'scan-tab') {
    respond(true);
    scan(message.tabId, 0);
    return false;
  }
  return false;
});

// The window closed by its close box counts as Cancel.
api.windows.onRemoved.addListener((windowId) => {
  for (const [tabId, open] of dialogs) {
    if (open.windowId !== windowId) continue;
    dialogs.delete(tabId);
    const state = pending.get(open.token);
    pending.delete(open.token);
    if (state && !state.finished) toPage(state.tabId, state.frameId, { type: 'close' });
  }
});
