// Records in a rendered page what page analysis reads from its element tree, as JSON.
// Runs in the engine's isolated script world, so page scripts can neither see nor change
// the unique numbers kept here. Evaluating this file defines window.__lintara once; the
// engine then calls __lintara.snapshot(full), __lintara.hit(x, y) or __lintara.setBorders(list).
(function () {
  if (window.__lintara) return;
  var numbers = new WeakMap();          // element -> unique number, kept while the page lives
  var elements = new Map();             // unique number -> WeakRef(element)
  var next = 1;

  // A form's named controls shadow the element's own properties (a control named "id",
  // "childNodes", "nodeType", "nodeName" or "style" replaces form.id and so on), so every
  // property is read through the getter of the prototype that defines it.
  function getter(proto, name) {
    var d = Object.getOwnPropertyDescriptor(proto, name);
    return d.get;
  }
  function read(get) { return function (o) { return get.call(o); }; }
  var nodeType = read(getter(Node.prototype, 'nodeType'));
  var nodeName = read(getter(Node.prototype, 'nodeName'));
  var childNodes = read(getter(Node.prototype, 'childNodes'));
  var isConnected = read(getter(Node.prototype, 'isConnected'));
  var charData = read(getter(CharacterData.prototype, 'data'));
  var elementId = read(getter(Element.prototype, 'id'));
  var getAttribute = Element.prototype.getAttribute;
  var hasAttribute = Element.prototype.hasAttribute;
  var closest = Element.prototype.closest;
  var htmlStyle = read(getter(HTMLElement.prototype, 'style'));
  var svgStyle = read(getter(SVGElement.prototype, 'style'));
  var offsetLeft = read(getter(HTMLElement.prototype, 'offsetLeft'));
  var offsetTop = read(getter(HTMLElement.prototype, 'offsetTop'));
  var offsetWidth = read(getter(HTMLElement.prototype, 'offsetWidth'));
  var offsetHeight = read(getter(HTMLElement.prototype, 'offsetHeight'));
  var offsetParent = read(getter(HTMLElement.prototype, 'offsetParent'));
  var inputType = read(getter(HTMLInputElement.prototype, 'type'));
  var anchorHref = read(getter(HTMLAnchorElement.prototype, 'href'));
  var areaHref = read(getter(HTMLAreaElement.prototype, 'href'));
  var length = read(getter(NodeList.prototype, 'length'));
  var item = NodeList.prototype.item;

  function styleOf(el) {
    if (el instanceof HTMLElement) return htmlStyle(el);
    if (el instanceof SVGElement) return svgStyle(el);
    return null;
  }

  function numberOf(el) {
    var n = numbers.get(el);
    if (n === undefined) {
      n = next++;
      numbers.set(el, n);
      elements.set(n, new WeakRef(el));
    }
    return n;
  }

  // Everything the analysis may read about an element.
  function elementNode(el) {
    var o = { k: 1, n: nodeName(el), u: numberOf(el) };
    var html = el instanceof HTMLElement;
    {
      var id = elementId(el);
      if (id) o.i = id;
      var cls = getAttribute.call(el, 'class');
      if (cls) o.c = cls;
      var cs = isConnected(el) ? window.getComputedStyle(el) : null;
      if (cs) o.s = [cs.display, cs.visibility, cs.fontSize];
      var st = styleOf(el);
      if (st && st.visibility) o.iv = st.visibility;
      if (st && st.border) o.b = st.border;
      if (el instanceof HTMLInputElement && inputType(el) === 'hidden') o.h = 1;
    }
    if (html) {
      o.o = [offsetLeft(el), offsetTop(el), offsetWidth(el), offsetHeight(el)];
      var p = offsetParent(el);
      if (p) o.p = numberOf(p);
    }
    if (el instanceof HTMLAnchorElement && hasAttribute.call(el, 'href')) o.r = anchorHref(el);
    else if (el instanceof HTMLAreaElement && hasAttribute.call(el, 'href')) o.r = areaHref(el);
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
      var entry = stack.pop();
      var node = entry[0], out = entry[1];
      var kids = childNodes(node);
      var count = length(kids);
      if (!count) continue;
      out.ch = new Array(count);
      for (var i = count - 1; i >= 0; --i) {
        var c = item.call(kids, i), o;
        var type = nodeType(c);
        if (type === 1) o = elementNode(c);
        else if (type === 3 || type === 4) o = { k: 3, n: '#text', x: charData(c) };
        else if (type === 8) o = { k: 8, n: '#comment', x: charData(c) };
        else o = { k: type, n: nodeName(c) };
        out.ch[i] = o;
        // A template's children live in its content fragment, outside the rendered tree.
        if (type === 1 && o.n !== 'TEMPLATE') stack.push([c, o]);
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

  // The page's elements as the whole-page scan reads them, one line each in document order:
  // index of the parent line (0 is the document), tag name, unique number, offsetLeft,
  // unique number of the offset parent, link target; tab-separated after a header line with
  // the page's address and title. The scan tests neither text nor visibility and measures
  // only links and their offset parents, so text, style and every other offset stay out;
  // lines "#<TAB>number<TAB>offsetLeft<TAB>offset parent" at the end give the offsets of the
  // links' offset parents. Building and reading this is a fraction of the full tree.
  var special = /[\t\n\\]/;
  function esc(text) {
    text = String(text);
    if (anySurrogate.test(text)) text = text.replace(loneSurrogate, '\uFFFD');
    return special.test(text) ? text.replace(/\\/g, '\\\\').replace(/\t/g, '\\t').replace(/\n/g, '\\n') : text;
  }
  var firstElementChild = read(getter(Element.prototype, 'firstElementChild'));
  var nextElementSibling = read(getter(Element.prototype, 'nextElementSibling'));
  function structure() {
    var lines = ['lintara-structure\t1\t' + esc(document.URL) + '\t' + esc(document.title)];
    var measured = new Set();   // offset parents whose offsets follow at the end
    var chain = [];
    // Pre-order over elements; parentLine is the line of the current element's parent, and
    // open holds each ancestor still being walked with the parent line it had.
    var line = 0, parentLine = 0, open = [];
    var el = document.documentElement;
    while (el) {
      ++line;
      var left = '', offsetOf = '', href = '';
      if (el instanceof HTMLAnchorElement || el instanceof HTMLAreaElement) {
        left = offsetLeft(el);
        var p = offsetParent(el);
        if (p) {
          offsetOf = numberOf(p);
          if (!measured.has(p)) { measured.add(p); chain.push(p); }
        }
        if (hasAttribute.call(el, 'href')) href = esc(el instanceof HTMLAnchorElement ? anchorHref(el) : areaHref(el));
      }
      lines.push(parentLine + '\t' + nodeName(el) + '\t' + numberOf(el) + '\t' + left + '\t' + offsetOf + '\t' + href);
      // A template's children live in its content fragment, outside the rendered tree.
      var child = nodeName(el) === 'TEMPLATE' ? null : firstElementChild(el);
      if (child) {
        open.push(el, parentLine);
        parentLine = line;
        el = child;
        continue;
      }
      var next = nextElementSibling(el);
      while (!next && open.length) {
        parentLine = open.pop();
        el = open.pop();
        next = nextElementSibling(el);
      }
      el = next;
    }
    // Offset parents lead on to theirs; each is measured once.
    for (var i = 0; i < chain.length; ++i) {
      var e = chain[i], q = e instanceof HTMLElement ? offsetParent(e) : null;
      if (q && !measured.has(q)) { measured.add(q); chain.push(q); }
      lines.push('#\t' + numberOf(e) + '\t' + (e instanceof HTMLElement ? offsetLeft(e) : 0) + '\t' + (q ? numberOf(q) : ''));
    }
    return lines.join('\n');
  }

  window.__lintara = {
    // full: the whole tree as JSON; otherwise the scan's lines (see structure).
    snapshot: function (full) {
      // The lines number elements in document order as they go: an offset parent is an
      // ancestor, seen before its descendants.
      if (full === false) return structure();
      return JSON.stringify({
        format: 'lintara-snapshot', version: 1,
        url: document.URL, title: document.title,
        root: record(document)
      }, wellFormed);
    },
    // The element under a point of the viewport and the link element around it:
    // [element number or 0, link number or 0].
    hit: function (x, y) {
      var el = document.elementFromPoint(x, y);
      if (!el) return [0, 0];
      var link = closest.call(el, 'a');
      return [numberOf(el), link ? numberOf(link) : 0];
    },
    // list: [[uniqueNumber, borderText], ...]; returns the border texts replaced.
    setBorders: function (list) {
      var old = [];
      for (var i = 0; i < list.length; ++i) {
        var ref = elements.get(list[i][0]);
        var el = ref && ref.deref();
        var st = el && styleOf(el);
        if (st) { old.push(st.border); st.border = list[i][1]; }
        else old.push(null);
      }
      return old;
    }
  };
})();
