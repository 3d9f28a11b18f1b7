// Records in a rendered page what page analysis reads from its element tree, as JSON.
// Runs in the engine's isolated script world, so page scripts can neither see nor change
// the unique numbers kept here. Evaluating this file defines window.__lintara once; the
// engine then calls __lintara.snapshot() or __lintara.setBorders(list).
(function () {
  if (window.__lintara) return;
  var numbers = new WeakMap();          // element -> unique number, kept while the page lives
  var elements = new Map();             // unique number -> WeakRef(element)
  var next = 1;

  function numberOf(el) {
    var n = numbers.get(el);
    if (n === undefined) {
      n = next++;
      numbers.set(el, n);
      elements.set(n, new WeakRef(el));
    }
    return n;
  }

  function elementNode(el) {
    var o = { k: 1, n: el.nodeName, u: numberOf(el) };
    if (el.id) o.i = String(el.id);
    var cls = typeof el.className === 'string' ? el.className : el.getAttribute('class');
    if (cls) o.c = cls;
    var cs = el.isConnected ? window.getComputedStyle(el) : null;
    if (cs) o.s = [cs.display, cs.visibility, cs.fontSize];
    if (el.style && el.style.visibility) o.iv = el.style.visibility;
    if (el.style && el.style.border) o.b = el.style.border;
    if (el instanceof HTMLElement) {
      o.o = [el.offsetLeft, el.offsetTop, el.offsetWidth, el.offsetHeight];
      var p = el.offsetParent;
      if (p) o.p = numberOf(p);
    }
    if (el instanceof HTMLInputElement && el.type === 'hidden') o.h = 1;
    if ((el instanceof HTMLAnchorElement || el instanceof HTMLAreaElement) && el.hasAttribute('href'))
      o.r = el.href;
    return o;
  }

  // Iterative pre-order walk: real pages nest deeper than a recursive walk would like.
  function record(root) {
    var top = { k: 9, n: '#document' };
    var stack = [[root, top]];
    // Number elements in document order first, so numbers follow the document even when
    // an offset parent would otherwise be seen before its turn.
    for (var w = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT); w.nextNode();)
      numberOf(w.currentNode);
    while (stack.length) {
      var item = stack.pop();
      var node = item[0], out = item[1];
      var kids = node.childNodes;
      if (!kids.length) continue;
      out.ch = new Array(kids.length);
      for (var i = kids.length - 1; i >= 0; --i) {
        var c = kids[i], o;
        if (c.nodeType === 1) o = elementNode(c);
        else if (c.nodeType === 3 || c.nodeType === 4) o = { k: 3, n: '#text', x: c.data };
        else if (c.nodeType === 8) o = { k: 8, n: '#comment', x: c.data };
        else o = { k: c.nodeType, n: c.nodeName };
        out.ch[i] = o;
        if (c.nodeType === 1) {
          var kidsOf = c.content instanceof DocumentFragment && c.nodeName === 'TEMPLATE' ? null : c;
          if (kidsOf) stack.push([kidsOf, o]);
        }
      }
    }
    return top;
  }

  // Page text may hold half of a surrogate pair; JSON readers refuse those, so they become
  // U+FFFD like any other undecodable character.
  var loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
  var anySurrogate = /[\uD800-\uDFFF]/;
  function wellFormed(key, value) {
    return typeof value === 'string' && anySurrogate.test(value) ? value.replace(loneSurrogate, '\uFFFD') : value;
  }

  window.__lintara = {
    snapshot: function () {
      return JSON.stringify({
        format: 'lintara-snapshot', version: 1,
        url: document.URL, title: document.title,
        root: record(document)
      }, wellFormed);
    },
    // list: [[uniqueNumber, borderText], ...]; returns the border texts replaced.
    setBorders: function (list) {
      var old = [];
      for (var i = 0; i < list.length; ++i) {
        var ref = elements.get(list[i][0]);
        var el = ref && ref.deref();
        if (el && el.style) { old.push(el.style.border); el.style.border = list[i][1]; }
        else old.push(null);
      }
      return old;
    }
  };
})();
