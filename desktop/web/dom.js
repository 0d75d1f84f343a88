// Dom: what every page script shares, loaded first by every page: new elements, text made safe
// for HTML, and the command bridge of the desktop shell.
// Takes: __TVL_SHELL__ (the shell's bridge).
var Dom = (function () {
  "use strict";

  var ENTITIES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

  // A new element with its class and either its text (always set as text) or its child elements.
  function el(tag, cls, content) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (Array.isArray(content)) content.forEach(function (c) { if (c) e.appendChild(c); });
    else if (content !== undefined && content !== null) e.textContent = String(content);
    return e;
  }

  // Text for HTML with & < > " ' escaped; nothing for null or undefined.
  function esc(s) {
    return String(s === undefined || s === null ? "" : s).replace(/[&<>"']/g, function (c) { return ENTITIES[c]; });
  }

  // One command through the shell's bridge: a promise of its JSON answer, or of its failure text.
  function invoke(command, args) {
    var bridge = typeof window === "object" ? window.__TVL_SHELL__ : null;
    if (!bridge) return Promise.reject("command bridge missing");
    try {
      return Promise.resolve(bridge.invoke(command, args || {}));
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
  }

  return { el: el, esc: esc, invoke: invoke };
})();

if (typeof module === "object" && module && module.exports) module.exports = Dom;
