// Nubo in the page: remembers the link under the last context menu, records the page with the
// page engine's own serializer (snapshot.js, loaded before this file into the same isolated
// world), draws and removes the red outlines, and shows the page's boxes: the scan's question,
// "没有任何可关注项", the prompt after the scan and error boxes. The analysis itself runs in
// the native host; the background asks for what it needs by message.
(function () {
  'use strict';
  if (window.__nuboPage) return;
  window.__nuboPage = true;
  const api = globalThis.browser ?? globalThis.chrome;
  const t = (key) => api.i18n.getMessage(key) || key;
  const OUTLINE = '1px solid red';

  let clicked = 0;       // unique number of the link under the last context menu; 0: none
  let generation = 0;    // grows with every context menu: the page interaction was closed
  let outlined = [];     // unique numbers of the outlined links
  let saved = [];        // the border values the outlines replaced, in the same order
  let prompt = null;     // the prompt after the scan, while it is shown

  // Every context menu closes the page interaction: the outlines of an earlier scan or
  // dialog go, and so does the prompt.
  document.addEventListener('contextmenu', (event) => {
    // The link the menu is for: under the pointer, or (a menu opened from the keyboard) the
    // one that has the focus.
    const link = event.target instanceof Element ? event.target.closest('a') : null;
    let x = event.clientX, y = event.clientY;
    if (link && (event.button !== 2 || (x === 0 && y === 0))) {
      const r = link.getBoundingClientRect();
      x = r.left + r.width / 2;
      y = r.top + r.height / 2;
    }
    const hit = window.__lintara.hit(x, y);
    clicked = hit[1];
    closeInteraction();
    ++generation;
  }, true);

  function removeOutlines() {
    if (outlined.length) {
      const back = [];
      for (let i = 0; i < outlined.length && i < saved.length; ++i) back.push([outlined[i], saved[i] ?? '']);
      window.__lintara.setBorders(back);
    }
    outlined = [];
    saved = [];
  }

  function outline(numbers) {
    removeOutlines();
    outlined = numbers.slice();
    saved = window.__lintara.setBorders(numbers.map((n) => [n, OUTLINE]));
  }

  function closeInteraction() {
    removeOutlines();
    if (prompt) {
      prompt.remove();
      prompt = null;
    }
  }

  // A box of the page: caption, text and buttons, drawn in a shadow root of its own so that
  // the page's styles neither reach it nor are touched by it. Resolves with the button's value.
  function box({ caption, text, buttons, modal = true, id }) {
    return new Promise((resolve) => {
      const holder = document.createElement('nubo-box');
      if (id) holder.id = id;
      const root = holder.attachShadow({ mode: 'open' });
      const style = document.createElement('style');
      style.textContent = `
        :host { all: initial; }
        .veil { position: fixed; inset: 0; z-index: 2147483647; display: flex; align-items: flex-start;
                justify-content: center; background: rgba(0, 0, 0, 0.25); }
        .veil.modeless { background: transparent; pointer-events: none; inset: 0 0 auto 0; }
        .box { pointer-events: auto; margin-top: 12vh; min-width: 320px; max-width: 480px; background: #f7f7f7;
               border: 1px solid #6d7f99; box-shadow: 0 6px 24px rgba(0, 0, 0, 0.35); border-radius: 4px;
               font: 13px/1.5 "Noto Sans CJK SC", "Microsoft YaHei", "PingFang SC", sans-serif; color: #222; }
        .veil.modeless .box { margin-top: 16px; }
        .caption { background: linear-gradient(#5b7bb3, #3f5f98); color: #fff; padding: 5px 10px;
                   font-weight: bold; border-radius: 3px 3px 0 0; }
        .text { padding: 16px 18px 10px; white-space: pre-wrap; }
        .buttons { display: flex; justify-content: flex-end; gap: 8px; padding: 6px 14px 12px; }
        button { font: inherit; min-width: 76px; padding: 3px 12px; border: 1px solid #8a97ab; border-radius: 3px;
                 background: linear-gradient(#ffffff, #e4e8ee); color: #222; cursor: pointer; }
        button.default { border-color: #3f5f98; }`;
      const veil = document.createElement('div');
      veil.className = modal ? 'veil' : 'veil modeless';
      const frame = document.createElement('div');
      frame.className = 'box';
      frame.setAttribute('role', 'dialog');
      const head = document.createElement('div');
      head.className = 'caption';
      head.textContent = caption;
      const body = document.createElement('div');
      body.className = 'text';
      body.textContent = text;
      const row = document.createElement('div');
      row.className = 'buttons';
      const finish = (value) => {
        holder.remove();
        document.removeEventListener('keydown', onKey, true);
        resolve(value);
      };
      let first = null;
      for (const b of buttons) {
        const button = document.createElement('button');
        button.textContent = b.label;
        button.dataset.value = String(b.value);
        if (b.isDefault) button.className = 'default';
        button.addEventListener('click', () => finish(b.value));
        row.append(button);
        if (b.isDefault || !first) first = button;
      }
      // Enter takes the default button and Escape the cancel button, as in a dialog.
      const onKey = (event) => {
        if (!holder.isConnected) return;
        const def = buttons.find((b) => b.isDefault);
        const cancel = buttons.find((b) => b.isCancel);
        if (event.key === 'Enter' && def && modal) { event.preventDefault(); finish(def.value); }
        else if (event.key === 'Escape' && cancel && modal) { event.preventDefault(); finish(cancel.value); }
      };
      document.addEventListener('keydown', onKey, true);
      frame.append(head, body, row);
      veil.append(frame);
      root.append(style, veil);
      (document.body ?? document.documentElement).append(holder);
      first?.focus();
      box.last = holder;
    });
  }

  const OK = { label: t('ok'), value: true, isDefault: true };
  const CANCEL = { label: t('cancel'), value: false, isCancel: true };

  function showPrompt() {
    if (prompt) prompt.remove();
    box({ caption: t('captionPrompt'), text: t('nextStep'), buttons: [OK], modal: false, id: 'nubo-prompt' })
      .then(() => closeInteraction());
    prompt = box.last;
  }

  const handlers = {
    // The page as the analysis reads it: the whole tree, or the scan's lighter lines.
    page: (m) => ({
      snapshot: window.__lintara.snapshot(m.full !== false),
      link: clicked,
      generation,
      url: document.URL,
      title: document.title,
    }),
    outline: (m) => {
      outline(Array.isArray(m.numbers) ? m.numbers : []);
      return true;
    },
    close: () => {
      closeInteraction();
      return true;
    },
    ask: (m) => box({ caption: m.caption, text: m.text, buttons: [OK, CANCEL] }),
    box: (m) => box({ caption: m.caption, text: m.text, buttons: [OK] }).then(() => true),
    // After a scan that found links: outline them and tell the user what to do next.
    scanned: (m) => {
      outline(Array.isArray(m.numbers) ? m.numbers : []);
      showPrompt();
      return true;
    },
  };

  api.runtime.onMessage.addListener((message, sender, respond) => {
    const handler = message && handlers[message.type];
    if (!handler) return false;
    Promise.resolve(handler(message)).then(respond, (e) => respond({ error: String(e) }));
    return true;
  });
})();
