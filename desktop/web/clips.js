// The Clipes tab: the member's clips held by the site, as a grid with filters, deletion with a
// short undo and a modal player that streams from the site. Site texts are set as text only.
// Takes: Dom; TVL: action, emptyState, invoke, registerTab.
// Gives TVL: matchClips, playClip.
(function () {
  "use strict";

  var ICON = '<svg viewBox="0 0 24 24" width="24" height="24"><g fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round">' +
    '<rect x="3" y="5" width="18" height="14" rx="1"/><path d="M7 5v14M17 5v14M3 9h4M3 15h4M17 9h4M17 15h4"/></g></svg>';
  var KINDS = [["", "Todos"], ["kill", "Kills"], ["death", "Mortes"], ["objective", "Objetivos"], ["assist", "Assists"]];
  var KIND_LABEL = { kill: "Kill", death: "Morte", assist: "Assist", objective: "Objetivo", request: "Pedido do coach",
    trade: "Troca", combo: "Combo", gank: "Gank", fight: "Luta" };
  var RELOAD_MS = 60000;        // a load, good or failed, holds the next unforced one this long
  var EXPIRING_MS = 300000;     // a link closer than this to its end forces a reload
  var CACHE_MS = 60000;         // age of a match's list in the matchClips cache
  var MAX_PAGES = 10;           // pages matchClips follows at most
  var UNDO_MS = 5000;           // the undo toast stays this long
  var UNDO_HIDE_MS = 1500;      // and hides this long after an undo
  var FRAME_S = 1 / 30;

  var filter = { match: "", kind: "" };
  var shown = { clips: [], matches: [], next: null };
  var lastLoad = -Infinity, loading = false, failed = false;
  var panel = null, ui = null, at = 0, cache = {}, undoTimer = null, dlg = null, p = {};

  var el = Dom.el;
  function button(cls, text, title) {
    var b = el("button", cls, text);
    b.type = "button";
    if (title) b.title = title;
    return b;
  }
  // A transport button: its arrow and, under it, the word that says what it does.
  function arrowButton(cls, glyph, word, title) {
    var b = button(cls, "", title);
    b.append(el("span", "cp-glyph", glyph), el("span", "cp-word", word));
    return b;
  }
  function clock(s) {
    s = Math.max(0, Number(s) || 0);
    var sec = Math.floor(s) % 60;
    return Math.floor(s / 60) + ":" + (sec < 10 ? "0" : "") + sec;
  }
  function kindLabel(k) { return KIND_LABEL[k] || String(k == null ? "" : k); }
  function length(c) { return Number(c.durationS) || ((Number(c.endS) || 0) - (Number(c.startS) || 0)); }
  function list(v, key) { return v && typeof v === "object" && Array.isArray(v[key]) ? v[key] : []; }

  function vsNames(c) {
    var names = [];
    (Array.isArray(c.moments) ? c.moments : []).forEach(function (m) {
      (m && Array.isArray(m.champions) ? m.champions : []).forEach(function (n) {
        if (typeof n === "string" && n && n !== c.champion && names.indexOf(n) < 0) names.push(n);
      });
    });
    return names.slice(0, 3);
  }

  function expiring() {
    var now = Date.now();
    return shown.clips.some(function (c) {
      var t = c && c.expiresAt ? Date.parse(c.expiresAt) : NaN;
      return !isNaN(t) && t - now < EXPIRING_MS;
    });
  }

  function load(force) {
    if (loading) return Promise.resolve();
    if (!force && !expiring() && Date.now() - lastLoad < RELOAD_MS) return Promise.resolve();
    loading = true;
    draw();
    var query = { match: filter.match || null, kind: filter.kind || null, cursor: null };
    return TVL.invoke("cloud_clips", { query: query }).then(function (v) {
      shown = { clips: list(v, "clips"), matches: list(v, "matches"), next: v && v.next ? v.next : null };
      failed = false;
    }, function () { failed = true; }).then(function () {
      lastLoad = Date.now();
      loading = false;
      draw();
    });
  }

  function build(target) {
    panel = target;
    if (ui && ui.root.parentNode === panel) return;
    panel.textContent = "";
    ui = {};
    ui.root = el("section", "block clips");
    var bar = el("div", "clips-bar");
    ui.kinds = el("div", "clips-kinds");
    ui.kinds.setAttribute("role", "group");
    ui.kinds.setAttribute("aria-label", "Evento");
    KINDS.forEach(function (k) {
      var b = button("chip-btn", k[1]);
      b.dataset.kind = k[0];
      b.addEventListener("click", function () { filter.kind = k[0]; load(true); draw(); });
      ui.kinds.appendChild(b);
    });
    var lab = el("label", "clips-match");
    lab.appendChild(el("span", "", "Partida"));
    ui.select = el("select");
    ui.select.addEventListener("change", function () { filter.match = ui.select.value; load(true); });
    lab.appendChild(ui.select);
    bar.append(ui.kinds, lab);
    ui.note = el("p", "clips-note");
    ui.note.hidden = true;
    ui.grid = el("div", "clips-grid");
    ui.root.append(bar, ui.note, ui.grid);
    panel.appendChild(ui.root);
  }

  function draw() {
    if (!ui) return;
    Array.prototype.forEach.call(ui.kinds.children, function (b) {
      b.setAttribute("aria-pressed", b.dataset.kind === filter.kind ? "true" : "false");
    });
    if (ui.select.options.length !== shown.matches.length + 1) {
      ui.select.textContent = "";
      var all = el("option", "", "Todas as partidas");
      all.value = "";
      ui.select.appendChild(all);
      shown.matches.forEach(function (m) {
        var n = Number(m.clips) || 0;
        var o = el("option", "", (m.champion || m.id) + " · " + (m.win === true ? "V" : "D") + " · " + n + " clipe" + (n === 1 ? "" : "s"));
        o.value = String(m.id);
        ui.select.appendChild(o);
      });
      ui.select.value = filter.match;
    }
    ui.note.hidden = !(failed && !shown.clips.length);
    ui.note.textContent = ui.note.hidden ? "" : "Não foi possível carregar seus clipes.";
    ui.grid.textContent = "";
    if (!shown.clips.length) {
      var block = TVL.emptyState("empty clips-empty", "bubble", "pink", 56, loading ? "carregando…" : "seus lances aqui",
        "Kills, mortes e objetivos viram clipe depois da partida.");
      // While the list loads the block says so, and is told busy, not empty.
      if (loading) block.setAttribute("aria-busy", "true");
      ui.grid.appendChild(block);
      return;
    }
    shown.clips.forEach(function (c, i) { ui.grid.appendChild(card(c, i)); });
  }

  function card(c, i) {
    var box = el("article", "clip-card");
    box.dataset.id = String(c.id);
    var label = kindLabel(c.kind);
    var pic = button("clip-pic");
    pic.setAttribute("aria-label", "Assistir " + label + " de " + (c.champion || ""));
    if (c.thumbnailUrl) {
      var img = el("img");
      img.loading = "lazy";
      img.alt = "";
      img.src = String(c.thumbnailUrl);
      pic.appendChild(img);
    }
    pic.append(el("span", "clip-play", "▶"), el("span", "clip-len", clock(length(c))));
    pic.addEventListener("click", function () { openPlayer(shown.clips.indexOf(c) < 0 ? i : shown.clips.indexOf(c)); });
    var vs = vsNames(c);
    var del = button("clip-del", "Apagar");
    del.addEventListener("click", function () { remove(c, del); });
    box.append(pic, el("div", "clip-text", [el("b", "clip-kind", label + (c.champion ? " · " + c.champion : "")),
      el("div", "clip-when", clock(c.startS) + " na partida" + (vs.length ? " · vs " + vs.join(", ") : ""))]), del);
    return box;
  }

  function remove(c, btn) {
    TVL.action(btn, { loading: "Apagando…", done: "Apagado", error: "Não deu pra apagar · Tentar de novo" }, function () {
      return TVL.invoke("delete_clip", { id: c.id, local: false });
    }).then(function (ok) {
      if (!ok) return;
      var pos = shown.clips.indexOf(c);
      if (pos < 0) return;
      shown.clips.splice(pos, 1);
      draw();
      undoToast(c, pos);
    });
  }

  function undoToast(c, pos) {
    var t = document.getElementById("undo-toast");
    if (!t) {
      t = el("div", "undo-toast");
      t.id = "undo-toast";
      t.setAttribute("role", "status");
      document.body.appendChild(t);
    }
    t.textContent = "";
    var undo = button("btn ghost", "Desfazer");
    t.append(el("span", "", "Clipe apagado"), undo);
    t.hidden = false;
    clearTimeout(undoTimer);
    undoTimer = setTimeout(function () { t.hidden = true; }, UNDO_MS);
    undo.addEventListener("click", function () {
      clearTimeout(undoTimer);
      TVL.action(undo, { loading: "Desfazendo…", done: "Voltou", error: "Não deu pra desfazer" }, function () {
        return TVL.invoke("restore_clip", { id: c.id, local: false }).then(function (back) {
          if (back === false) throw new Error("already sent");
        });
      }).then(function (ok) {
        if (ok) {
          shown.clips.splice(Math.min(pos, shown.clips.length), 0, c);
          draw();
        }
        undoTimer = setTimeout(function () { t.hidden = true; }, UNDO_HIDE_MS);
      });
    });
  }

  // --- the player ------------------------------------------------------------------------------
  function buildPlayer() {
    dlg = el("dialog", "clip-player");
    dlg.setAttribute("aria-label", "Clipe");
    var head = el("div", "cp-head");
    p.title = el("h2", "cp-title");
    p.close = button("cp-btn cp-close", "×", "Fechar (Esc)");
    p.close.setAttribute("aria-label", "Fechar");
    head.append(p.title, p.close);
    p.video = el("video", "cp-video");
    p.video.playsInline = true;
    p.video.preload = "auto";
    var bar = el("div", "cp-bar");
    p.prev = arrowButton("cp-btn cp-prev", "←", "anterior", "Clipe anterior (P)");
    p.play = button("cp-btn cp-playbtn", "Play", "Play/pausa (espaço)");
    p.back = arrowButton("cp-btn cp-back", "‹", "quadro", "Voltar 1 quadro (,)");
    p.fwd = arrowButton("cp-btn cp-fwd", "›", "quadro", "Avançar 1 quadro (.)");
    p.seek = el("input", "cp-seek");
    p.seek.type = "range";
    p.seek.min = "0";
    p.seek.max = "1000";
    p.seek.value = "0";
    p.seek.setAttribute("aria-label", "Posição");
    p.time = el("span", "cp-time", "0:00 / 0:00");
    p.speeds = el("div", "cp-speeds");
    p.speeds.setAttribute("role", "group");
    p.speeds.setAttribute("aria-label", "Velocidade");
    [1, 0.5, 0.25].forEach(function (r) {
      var b = button("cp-speed", r + "x");
      b.dataset.rate = String(r);
      b.addEventListener("click", function () { setRate(r); });
      p.speeds.appendChild(b);
    });
    p.next = arrowButton("cp-btn cp-next", "→", "próximo", "Próximo clipe (N)");
    bar.append(p.prev, p.play, p.back, p.fwd, p.seek, p.time, p.speeds, p.next);
    var acts = el("div", "cp-actions");
    p.site = button("btn ghost cp-site", "Ver no site →");
    p.share = button("btn ghost cp-share", "Compartilhar");
    p.status = el("span", "cp-status");
    acts.append(p.site, p.share, p.status);
    var content = el("div", "cp-content");
    content.append(head, p.video, bar, acts);
    dlg.appendChild(content);
    document.body.appendChild(dlg);

    p.close.addEventListener("click", closePlayer);
    dlg.addEventListener("cancel", function (e) { e.preventDefault(); closePlayer(); });
    dlg.addEventListener("click", function (e) { if (e.target === dlg) closePlayer(); });
    p.prev.addEventListener("click", function () { showClip(at - 1); });
    p.next.addEventListener("click", function () { showClip(at + 1); });
    p.play.addEventListener("click", toggle);
    p.back.addEventListener("click", function () { step(-FRAME_S); });
    p.fwd.addEventListener("click", function () { step(FRAME_S); });
    p.seek.addEventListener("input", function () {
      var d = p.video.duration;
      if (isFinite(d) && d > 0) p.video.currentTime = Number(p.seek.value) / 1000 * d;
    });
    p.video.addEventListener("timeupdate", tick);
    p.video.addEventListener("play", paintPlay);
    p.video.addEventListener("pause", paintPlay);
    p.video.addEventListener("ended", function () { if (at + 1 < shown.clips.length) showClip(at + 1); });
    p.site.addEventListener("click", function () {
      var c = shown.clips[at] || {};
      TVL.action(p.site, { loading: "Abrindo…", error: "Não abriu · Tentar de novo" }, function () {
        return TVL.invoke("open_site", { url: c.momentUrl || c.matchUrl || null });
      });
    });
    p.share.addEventListener("click", function () {
      var c = shown.clips[at] || {};
      TVL.action(p.share, { loading: "Copiando…", done: "Link copiado!", error: "Não deu pra copiar · Tentar de novo" }, function () {
        if (!c.shareUrl || !navigator.clipboard) return Promise.reject("no link");
        return navigator.clipboard.writeText(String(c.shareUrl));
      });
    });
    dlg.addEventListener("keydown", onKey);
  }

  function onKey(e) {
    if (!dlg.open || e.ctrlKey || e.altKey || e.metaKey) return;
    var k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    var acts = {
      " ": toggle, k: toggle, ",": function () { step(-FRAME_S); }, ".": function () { step(FRAME_S); },
      j: function () { step(-5); }, l: function () { step(5); }, ArrowLeft: function () { step(-1); },
      ArrowRight: function () { step(1); }, n: function () { showClip(at + 1); }, p: function () { showClip(at - 1); }
    };
    if (!Object.prototype.hasOwnProperty.call(acts, k)) return;
    e.preventDefault();
    e.stopPropagation();
    acts[k]();
  }

  function duration() { var d = p.video.duration; return isFinite(d) && d > 0 ? d : 0; }
  function step(d) {
    p.video.pause();
    p.video.currentTime = Math.min(duration(), Math.max(0, (p.video.currentTime || 0) + d));
    tick();
  }
  function toggle() {
    if (p.video.paused) { var r = p.video.play(); if (r && r.catch) r.catch(function () {}); }
    else p.video.pause();
  }
  function paintPlay() { p.play.textContent = p.video.paused ? "Play" : "Pausa"; }
  function tick() {
    var d = duration(), t = p.video.currentTime || 0;
    if (d) p.seek.value = String(Math.round(t / d * 1000));
    p.seek.style.setProperty("--at", (d ? Math.min(100, t / d * 100) : 0).toFixed(1) + "%");
    p.time.textContent = clock(t) + " / " + clock(d);
  }
  function setRate(r) {
    p.video.playbackRate = r;
    Array.prototype.forEach.call(p.speeds.children, function (b) {
      b.setAttribute("aria-pressed", Number(b.dataset.rate) === r ? "true" : "false");
    });
  }

  function showClip(i) {
    var c = shown.clips[i];
    if (!c) return;
    at = i;
    p.title.textContent = kindLabel(c.kind) + (c.champion ? " · " + c.champion : "") + " · " + clock(c.startS);
    p.video.src = String(c.playbackUrl || "");
    setRate(1);
    var r = p.video.play();
    if (r && r.catch) r.catch(function () {});
    p.status.textContent = "";
    p.prev.disabled = i === 0;
    p.next.disabled = i === shown.clips.length - 1;
    paintPlay();
    tick();
    document.title = "Clipe " + clock(c.startS) + " · Tovrel";
  }

  function openPlayer(i) {
    document.body.classList.add("player-open");
    if (!dlg.open) dlg.showModal();
    showClip(i);
  }

  function closePlayer() {
    p.video.pause();
    p.video.removeAttribute("src");
    p.video.load();
    document.body.classList.remove("player-open");
    if (dlg.open) dlg.close();
    document.title = "Clipes · Tovrel";
  }

  // --- functions for the coach's clip cards ------------------------------------------------------
  function matchClips(match) {
    var hit = cache[match];
    if (hit && Date.now() - hit.at < CACHE_MS) return Promise.resolve(hit.clips);
    var all = [];
    function page(cursor, n) {
      return TVL.invoke("cloud_clips", { query: { match: match, kind: null, cursor: cursor } }).then(function (v) {
        all = all.concat(list(v, "clips"));
        var next = v && typeof v === "object" ? v.next : null;
        if (next && n < MAX_PAGES) return page(next, n + 1);
        cache[match] = { at: Date.now(), clips: all };
        return all;
      });
    }
    return page(null, 1);
  }

  function playClip(clipId, match, matchUrl) {
    return matchClips(match).catch(function () { return []; }).then(function (clips) {
      var i = -1;
      clips.forEach(function (c, n) { if (i < 0 && c && c.id === clipId) i = n; });
      if (i < 0 || !clips[i].playbackUrl) return TVL.invoke("open_site", { url: matchUrl || null });
      shown = { clips: clips.slice(), matches: shown.matches, next: null };
      lastLoad = -Infinity;
      openPlayer(i);
    });
  }

  function register() {
    buildPlayer();
    TVL.matchClips = matchClips;
    TVL.playClip = playClip;
    TVL.registerTab({
      id: "clips",
      label: "Clipes",
      icon: ICON,
      order: 3,
      render: function (target) { build(target); draw(); load(false); },
      onShow: function (target) { build(target); draw(); load(true); }
    });
  }

  if (window.TVL && typeof TVL.registerTab === "function") register();
  else document.addEventListener("DOMContentLoaded", register);
})();
