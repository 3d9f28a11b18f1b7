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

  // full: everything the analysis may read. Otherwise only what the whole-page scan reads
  // (structure, offsets, unique numbers, link targets): computed style is the costly part of
  // a large page's snapshot and the scan tests no visibility.
  function elementNode(el, full) {
    var o = { k: 1, n: nodeName(el), u: numberOf(el) };
    var html = el instanceof HTMLElement;
    if (full) {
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
  function record(root, full) {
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
        if (type === 1) o = elementNode(c, full);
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

  window.__lintara = {
    snapshot: function (full) {
      return JSON.stringify({
        format: 'lintara-snapshot', version: 1,
        url: document.URL, title: document.title,
        root: record(document, full !== false)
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
