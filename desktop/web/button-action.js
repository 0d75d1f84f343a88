// ButtonAction: the one routine every page button uses to show the progress of its work:
// resting, loading (disabled), done (back to rest after a while) or error. Work that rejects
// with CANCELLED puts the button back to rest at once.
// Takes nothing from the others.
var ButtonAction = (function () {
  "use strict";

  var DONE_MS = 2500;
  var ERROR_TEXT = "Não deu certo · Tentar de novo";
  var CANCELLED = { cancelled: true };

  // Where the labels go: the whole button, or (labels.into, a selector) the one element of it
  // that holds its words, so a key number or a logo beside them stays.
  function labelOf(btn) {
    var rest = btn.__rest;
    return rest && rest.into ? rest.into : btn;
  }

  function show(btn, text) {
    labelOf(btn).textContent = text;
  }

  function restore(btn) {
    var rest = btn.__rest;
    if (!rest) return;
    var into = labelOf(btn);
    into.textContent = "";
    rest.nodes.forEach(function (n) { into.appendChild(n); });
  }

  function toRest(btn) {
    var rest = btn.__rest;
    if (!rest) return;
    restore(btn);
    btn.style.minWidth = rest.minWidth;
    btn.__rest = null;
    btn.removeAttribute("data-state");
  }

  function action(btn, labels, work) {
    labels = labels || {};
    if (btn.getAttribute("data-state") === "loading") return Promise.resolve(false);
    clearTimeout(btn.__restTimer);
    var quiet = !!labels.quiet;
    if (!btn.__rest) {
      var into = (labels.into && btn.querySelector(labels.into)) || null;
      var holder = into || btn;
      btn.__rest = {
        into: into,
        nodes: Array.prototype.slice.call(holder.childNodes),
        text: holder.textContent,
        minWidth: btn.style.minWidth
      };
      if (!quiet) btn.style.minWidth = btn.getBoundingClientRect().width + "px";
    }
    var rest = btn.__rest;
    btn.setAttribute("data-state", "loading");
    btn.setAttribute("aria-busy", "true");
    btn.disabled = true;
    if (!quiet && labels.loading) show(btn, labels.loading);

    function set(text) {
      if (quiet || btn.getAttribute("data-state") !== "loading") return;
      if (text === rest.text) restore(btn);
      else show(btn, text);
    }

    function finish(ok) {
      btn.setAttribute("data-state", ok ? "done" : "error");
      btn.disabled = false;
      btn.removeAttribute("aria-busy");
      if (!quiet) {
        if (ok && labels.done) show(btn, labels.done);
        else if (ok) restore(btn);
        else show(btn, labels.error || ERROR_TEXT);
      }
      if (ok) {
        if (quiet) toRest(btn);
        else btn.__restTimer = setTimeout(function () { toRest(btn); }, DONE_MS);
      }
      return ok;
    }

    function cancel() {
      btn.disabled = false;
      btn.removeAttribute("aria-busy");
      toRest(btn);
      return false;
    }

    return Promise.resolve()
      .then(function () { return work(set); })
      .then(function () { return finish(true); },
        function (e) { return e === CANCELLED ? cancel() : finish(false); });
  }

  return { action: action, CANCELLED: CANCELLED };
})();
