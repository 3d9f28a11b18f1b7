// What the background, the confirmation window and the toolbar menu share: the browser's API
// under either name, the texts of the user's language, and the two roads out of the extension:
// to the native host (the page analysis and the hand-off run there) and to the page's
// content script (snapshots, outlines and the page's own boxes).

export const api = globalThis.browser ?? globalThis.chrome;

// The build writes the host's name here from the one place it is kept.
export const HOST = '@NUBO_HOST_NAME@';

export function t(key) {
  return api.i18n.getMessage(key) || key;
}

// One request to the native host; a host that cannot be reached answers like one that failed.
export async function host(request) {
  try {
    const answer = await api.runtime.sendNativeMessage(HOST, request);
    if (answer && typeof answer === 'object') return answer;
    return { ok: false, error: t('hostMissing') };
  } catch (e) {
    console.warn('nubo: native host', e);
    return { ok: false, error: t('hostMissing') };
  }
}

// A message to the content script of one frame; null when the frame has none (a page the
// extension may not enter, or one that is gone).
export async function toPage(tabId, frameId, message) {
  try {
    return await api.tabs.sendMessage(tabId, message, { frameId: frameId ?? 0 });
  } catch (e) {
    console.warn('nubo: page', e);
    return null;
  }
}
