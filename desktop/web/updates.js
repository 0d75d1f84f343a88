// The updater's face: the bar under the title bar that offers a new version, and the update
// block of the Ajustes tab. It reads the updater only through its commands and "tvl://update",
// answers every click at once with a spinner, then follows the core's next view.
// Takes: Dom, __TVL_SHELL__ (the shell's bridge, for its events); TVL: action, onView,
// settingsList.
var Updates = (function () {
  "use strict";

  var FAILED = "Não deu certo. Tenta de novo.";
  var FAILED_BUTTON = "Não deu certo · Tentar de novo";

  var view = null;
  var pressed = null;  // { kind: "now" | "check", label }
  var noteClosed = false;
  var block = null;    // { root, input, row }
  var unread = { state: "loading", error: "" };  // the view's first read, until it answers

  function api() { return typeof TVL === "object" && TVL ? TVL : null; }

  var el = Dom.el, invoke = Dom.invoke;

  function host() { return document.getElementById("update-slot") || document.getElementById("update-bar"); }

  function settingsList() {
    var t = api();
    var list = t && t.settingsList;
    if (typeof list === "function") list = list();
    return list || document.getElementById("settings-list");
  }

  function phaseKind(v) { return v && v.phase ? v.phase.kind : "upToDate"; }

  // What one view shows: the line, and a spinner, a button or a link.
  function display(v) {
    var kind = phaseKind(v);
    var version = v && v.phase ? v.phase.version : "";
    if (pressed) return { line: pressed.label, spin: true };
    if (kind === "installing") return { line: "Reiniciando…", spin: true };
    if (kind === "downloading") {
      var p = v.progress;
      return { line: p === null || p === undefined ? "Baixando…" : "Baixando " + p + "%…", spin: true,
               progress: p === null || p === undefined ? null : p };
    }
    if (v && v.error !== null && v.error !== undefined) {
      return { line: v.error, err: true,
               button: { label: "Tentar de novo", kind: kind === "available" || kind === "ready" ? "now" : "check" } };
    }
    if (kind === "ready") return { line: "Nova versão " + version + " pronta", button: { label: "Reiniciar e atualizar", kind: "now" } };
    if (kind === "available") return { line: "Nova versão " + version + " disponível", button: { label: "Atualizar agora", kind: "now" } };
    if (kind === "checking") return { line: "Procurando…", spin: true };
    return { line: "Versão " + (v ? v.current : "") + " · atualizado", link: { label: "procurar atualização", kind: "check" } };
  }

  function button(cls, spec) {
    var b = el("button", cls, spec.label + " →");
    b.type = "button";
    b.addEventListener("click", function () { click(spec.kind, b); });
    return b;
  }

  function link(spec) {
    var b = el("button", "upd-link", spec.label);
    b.type = "button";
    b.addEventListener("click", function () { click(spec.kind, b); });
    return b;
  }

  function progressLine(p) {
    var line = el("div", "upd-prog");
    line.style.setProperty("--p", p + "%");
    return line;
  }

  function fill(container, d, buttonClass) {
    if (d.spin) container.appendChild(el("span", "upd-spin"));
    else if (d.button) container.appendChild(button(buttonClass, d.button));
    else if (d.link) container.appendChild(link(d.link));
    if (d.progress !== null && d.progress !== undefined) container.appendChild(progressLine(d.progress));
  }

  function drawBar() {
    var h = host();
    if (!h) return;
    h.textContent = "";
    var v = view;
    if (!v) { h.hidden = true; return; }
    var waiting = pressed && v.autoUpdate === false;
    if (v.bar === null && !waiting) {
      if (v.justUpdated && !noteClosed) {
        var note = el("div", "upd-bar note");
        var txt = el("span", "upd-txt", "Atualizado pra ");
        txt.appendChild(el("b", "upd-ver", "v" + v.current));
        note.appendChild(txt);
        var ok = el("button", "upd-link", "OK");
        ok.type = "button";
        ok.addEventListener("click", function () { noteClosed = true; drawBar(); });
        note.appendChild(ok);
        h.appendChild(note);
        h.hidden = false;
      } else {
        h.hidden = true;
      }
      return;
    }
    var d = display(v);
    var bar = el("div", "upd-bar" + (d.err ? " err" : ""));
    bar.setAttribute("role", "status");
    bar.setAttribute("aria-live", "polite");
    bar.appendChild(el("span", "upd-txt", d.line));
    fill(bar, d, "upd-go");
    h.appendChild(bar);
    h.hidden = false;
  }

  function drawSettings() {
    var list = settingsList();
    if (!list) return;
    if (!view && unread.state === "none") {
      if (block && block.root.parentNode) block.root.parentNode.removeChild(block.root);
      block = null;
      return;
    }
    if (!block || !document.contains(block.root)) {
      var root = el("div", "upd-settings");
      var sw = el("label", "switch upd-switch");
      sw.appendChild(el("span", "sw-txt", "Atualizar automaticamente"));
      var input = document.createElement("input");
      input.type = "checkbox";
      input.id = "opt-auto-update";
      sw.appendChild(input);
      sw.appendChild(el("span", "sw"));
      input.addEventListener("change", function () {
        invoke("set_auto_update", { on: input.checked }).catch(function (e) { console.error(e); });
      });
      var row = el("div", "upd-row");
      row.setAttribute("role", "status");
      row.setAttribute("aria-live", "polite");
      root.appendChild(sw);
      root.appendChild(row);
      list.appendChild(root);
      block = { root: root, input: input, row: row };
    }
    var r = block.row;
    r.textContent = "";
    block.input.disabled = !view;
    if (!view) { drawUnread(r); return; }
    r.removeAttribute("aria-busy");
    block.input.checked = !!view.autoUpdate;
    var d = display(view);
    r.className = "upd-row" + (d.err ? " err" : "");
    r.appendChild(el("span", "upd-state", d.line));
    fill(r, d, "upd-check");
  }

  // Before the updater's view came: that it is being read, or why it could not be, with a retry.
  function drawUnread(r) {
    var failedRead = unread.state === "failed";
    r.className = "upd-row" + (failedRead ? " err" : "");
    r.setAttribute("aria-busy", failedRead ? "false" : "true");
    if (!failedRead) {
      r.appendChild(el("span", "upd-spin"));
      r.appendChild(el("span", "upd-state", "Lendo as atualizações…"));
      return;
    }
    r.appendChild(el("span", "upd-state", "Não deu pra ler as atualizações: " + unread.error));
    var again = el("button", "upd-check", "Tentar de novo →");
    again.type = "button";
    again.addEventListener("click", read);
    r.appendChild(again);
  }

  function read() {
    unread = { state: "loading", error: "" };
    draw();
    return invoke("update_view").then(function (v) {
      // Not a view: no updater here, and nothing to tell.
      if (!v || typeof v !== "object") unread = { state: "none", error: "" };
      receive(v);
    }, function (e) {
      unread = { state: "failed", error: String(e) };
      draw();
    });
  }

  function draw() {
    drawBar();
    drawSettings();
  }

  // After the code that announced the change has run (the shell may rebuild the settings panel).
  function drawSoon() { Promise.resolve().then(draw); }

  function same(a, b) { return JSON.stringify(a) === JSON.stringify(b); }

  function receive(v) {
    if (pressed && (!view || !same(v, view) || (v && v.error !== null && v.error !== undefined))) pressed = null;
    view = v;
    draw();
  }

  function failed(e) {
    pressed = null;
    if (view) view = Object.assign({}, view, { error: FAILED });
    draw();
    console.error(e);
  }

  function click(kind, btn) {
    var label = kind === "check" ? "Procurando…" : phaseKind(view) === "ready" ? "Reiniciando…" : "Baixando…";
    pressed = { kind: kind, label: label };
    var work = function () { return invoke(kind === "now" ? "update_now" : "check_updates"); };
    var t = api();
    if (t && t.action && btn) {
      t.action(btn, { loading: label, error: FAILED_BUTTON }, work).then(function (ok) {
        if (!ok) failed("update command failed");
      });
    } else {
      draw();
      work().catch(failed);
    }
  }

  function onKey(e) {
    if (e.key !== "9" || e.ctrlKey || e.altKey || e.metaKey) return;
    var t = e.target;
    if (t && t.tagName === "TEXTAREA") return;
    if (t && t.tagName === "INPUT" && (t.type === "text" || t.type === "search")) return;
    var h = host();
    if (!h || h.hidden) return;
    var go = h.querySelector(".upd-go");
    if (!go) return;
    e.preventDefault();
    go.click();
  }

  function start() {
    document.addEventListener("keydown", onKey);
    var bridge = window.__TVL_SHELL__;
    if (bridge && bridge.listen) {
      Promise.resolve(bridge.listen("tvl://update", function (e) { receive(e.payload); })).catch(function () {});
      Promise.resolve(bridge.listen("tvl://changed", drawSoon)).catch(function () {});
    }
    var t = api();
    if (t && t.onView) t.onView(drawSoon);
    var first = read();
    if (t && t.holdBoot) t.holdBoot(first);
  }

  document.addEventListener("DOMContentLoaded", start);

  return { display: display };
})();
