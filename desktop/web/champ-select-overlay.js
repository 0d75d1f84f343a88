// The enemy-pick overlay over the League client: an invisible round hotspot on each enemy portrait
// and, under the mouse or after a click, a card with the member's best pick and the champions
// that beat that enemy. The page tells the core where its card is, so that only the hotspots and
// the card take the mouse. Site texts are set as text, never as markup.
// Takes: CS (its text functions; the page loads dom.js and champ-select.js first).
var OV = (function () {
  "use strict";

  var M = 8; // margin between the card and the edges of the visible part

  // A hotspot's centre and diameter in page pixels.
  function spotBox(slot, w, h) {
    var r = slot.r * h;
    return { x: slot.cx * w, y: slot.cy * h, d: 2 * r };
  }

  // The part of the window on the screen, in page pixels; the whole page for anything unusable.
  function visPx(f, w, h) {
    var ok = Array.isArray(f) && f.length === 4 && f.every(function (n) { return typeof n === "number" && isFinite(n); }) &&
      f[2] > f[0] && f[3] > f[1];
    if (!ok) return { x0: 0, y0: 0, x1: w, y1: h };
    return { x0: f[0] * w, y0: f[1] * h, x1: f[2] * w, y1: f[3] * h };
  }

  function clamp(x, lo, hi) {
    return Math.min(Math.max(x, lo), Math.max(lo, hi));
  }

  // Where the card goes beside the portrait: left of it first (the portraits are the client's
  // right column), inside the visible part with a margin.
  function cardPlace(box, card, w, h, gap, vis) {
    var v = vis || { x0: 0, y0: 0, x1: w, y1: h };
    var left = box.x - box.d / 2 - gap - card.w;
    var right = box.x + box.d / 2 + gap;
    var fits = function (x) { return x >= v.x0 + M && x + card.w <= v.x1 - M; };
    var want = fits(left) || !fits(right) ? left : right;
    return {
      left: clamp(want, v.x0 + M, v.x1 - M - card.w),
      top: clamp(box.y - card.h / 2, v.y0 + M, v.y1 - M - card.h)
    };
  }

  return { spotBox: spotBox, cardPlace: cardPlace, visPx: visPx };
})();

if (typeof module === "object" && module && module.exports) module.exports = OV;

(function () {
  "use strict";
  if (typeof CSPage === "undefined" || !CSPage) return;

  var CLOSE_MS = 250;
  var GAP = 14;

  var invoke = CSPage.invoke, el = CSPage.el;
  var view = { slots: [], rank: "" };
  var visible = null;
  var open = null;        // { id, slot, pinned }
  var timer = null;
  var asked = {};         // champion id -> { counters, best } promises
  var spotsKey = null;
  var card = null, spots = null;

  function $(id) { return document.getElementById(id); }

  function icon(id) {
    var img = el("img", "ov-icon pic");
    img.alt = "";
    // No address until the picture arrives: the house style keeps it invisible, its column kept.
    CSPage.art(CSPage.iconUrl(id)).then(function (data) {
      if (!data) return;
      img.src = data;
      img.classList.add("in");
    });
    return img;
  }

  function slots() { return Array.isArray(view.slots) ? view.slots : []; }

  function slotOf(n) {
    return slots().filter(function (s) { return s.slot === n; })[0] || null;
  }

  // --- the card -------------------------------------------------------------------------

  function tellCard() {
    var rect = null;
    if (!card.hidden) {
      var w = window.innerWidth, h = window.innerHeight, r = card.getBoundingClientRect();
      var f = function (x) { return Math.min(1, Math.max(0, x)); };
      rect = [f(r.left / w), f(r.top / h), f(r.width / w), f(r.height / h)];
    }
    invoke("cs_card", { rect: rect }).catch(function () {});
  }

  function place() {
    if (!open) return;
    var s = slotOf(open.slot);
    if (!s) return;
    var w = window.innerWidth, h = window.innerHeight;
    var vis = OV.visPx(visible, w, h);
    var maxW = Math.max(200, vis.x1 - vis.x0 - 16), maxH = Math.max(160, vis.y1 - vis.y0 - 16);
    card.style.maxWidth = maxW + "px";
    card.style.minWidth = Math.min(240, maxW) + "px";
    card.style.maxHeight = maxH + "px";
    var at = OV.cardPlace(OV.spotBox(s, w, h), { w: card.offsetWidth, h: card.offsetHeight }, w, h, GAP, vis);
    card.style.left = at.left + "px";
    card.style.top = at.top + "px";
    tellCard();
  }

  function markExpanded() {
    Array.prototype.forEach.call(spots.children, function (b) {
      var on = !!open && Number(b.getAttribute("data-slot")) === open.slot;
      b.setAttribute("aria-expanded", on ? "true" : "false");
    });
  }

  function shut() {
    clearTimeout(timer);
    open = null;
    card.hidden = true;
    card.textContent = "";
    markExpanded();
    tellCard();
  }

  function later() {
    clearTimeout(timer);
    timer = setTimeout(function () { if (open && !open.pinned) shut(); }, CLOSE_MS);
  }

  // A champion row: a button that sets the champion in the client when it has an id.
  function pickRow(id, name, text, cls) {
    var row;
    if (typeof id === "number" && id > 0) {
      row = el("button", "ov-row" + (cls ? " " + cls : ""));
      row.type = "button";
      row.title = "Selecionar " + name + " no cliente";
      row.appendChild(icon(id));
      row.addEventListener("click", function () {
        if (open) open.pinned = true;
        var said = card.querySelector(".ov-said");
        invoke("cs_hover", { championId: id }).then(function (kind) {
          return CS.hoverLine(name, kind);
        }, function (err) {
          return CS.hoverLine(name, null, String(err));
        }).then(function (out) {
          if (!said || !said.isConnected) return;
          said.textContent = out.text;
          said.classList.toggle("ok", out.ok);
          said.hidden = false;
          place();
        });
      });
    } else {
      row = el("div", "ov-row" + (cls ? " " + cls : ""));
      row.appendChild(el("span", "ov-icon"));
    }
    var col = el("span", "ov-col");
    col.appendChild(el("span", "ov-name", name));
    if (text) col.appendChild(el("span", "ov-line", text));
    row.appendChild(col);
    return row;
  }

  function answersFor(id) {
    if (!asked[id]) {
      var none = function () { return null; };
      asked[id] = {
        counters: invoke("cs_counters", { championId: id }).then(function (a) { return a; }, none),
        best: invoke("cs_best", { championId: id }).then(function (a) { return a; }, none)
      };
    }
    return Promise.all([asked[id].counters, asked[id].best]);
  }

  function fill(slot, counters, best) {
    var name = counters && typeof counters.name === "string" && counters.name ? counters.name : slot.alias || "esse pick";
    card.textContent = "";
    card.appendChild(el("h2", "ov-h", name));
    var line = CS.bestLine(best, name);
    if (line) {
      var mine = el("section", "ov-sec");
      mine.appendChild(el("div", "ov-t", line.title));
      mine.appendChild(pickRow(line.id, line.name, line.text, "you"));
      card.appendChild(mine);
    }
    var sec = el("section", "ov-sec");
    sec.appendChild(el("div", "ov-t", "Quem ganha de " + name));
    var list = counters && Array.isArray(counters.counters) ? counters.counters : [];
    if (list.length) {
      list.forEach(function (c) { if (c) sec.appendChild(pickRow(c.id, c.name, CS.counterLine(c))); });
    } else {
      sec.appendChild(el("div", "ov-wait", "Poucos jogos contra esse pick nesse elo"));
    }
    card.appendChild(sec);
    var said = el("p", "ov-said");
    said.hidden = true;
    said.setAttribute("role", "status");
    card.appendChild(said);
    place();
  }

  function show(slot, pinned) {
    clearTimeout(timer);
    if (open && open.id === slot.id && open.slot === slot.slot) {
      if (pinned) open.pinned = true;
      return;
    }
    var mine = { id: slot.id, slot: slot.slot, pinned: !!pinned };
    open = mine;
    markExpanded();
    card.textContent = "";
    card.appendChild(el("div", "ov-wait", "Buscando…"));
    card.hidden = false;
    place();
    answersFor(slot.id).then(function (got) {
      if (open !== mine) return;
      fill(slot, got[0], got[1]);
    });
  }

  // --- hotspots -------------------------------------------------------------------------

  function spot(s) {
    var b = el("button", "ov-spot");
    b.type = "button";
    b.setAttribute("data-slot", String(s.slot));
    b.setAttribute("aria-label", "Ver quem ganha de " + (s.alias || "esse pick"));
    b.setAttribute("aria-expanded", "false");
    b.appendChild(el("span", "n", s.slot + 1));
    var n = s.slot;
    b.addEventListener("mouseenter", function () { var x = slotOf(n); if (x) show(x, false); });
    b.addEventListener("mouseleave", later);
    b.addEventListener("click", function () {
      var x = slotOf(n);
      if (!x) return;
      if (open && open.slot === n && open.pinned) { shut(); return; }
      open = null;
      show(x, true);
    });
    return b;
  }

  function draw(v) {
    if (!v || typeof v !== "object") return;
    if (v.rank !== view.rank) asked = {};
    view = v;
    var list = slots();
    var key = list.map(function (s) { return s.slot + "/" + s.of + ":" + s.id; }).join(",");
    if (key !== spotsKey) {
      spotsKey = key;
      spots.textContent = "";
      list.forEach(function (s) { spots.appendChild(spot(s)); });
      markExpanded();
      if (open && !list.some(function (s) { return s.slot === open.slot && s.id === open.id; })) shut();
    }
    var w = window.innerWidth, h = window.innerHeight;
    Array.prototype.forEach.call(spots.children, function (b) {
      var s = slotOf(Number(b.getAttribute("data-slot")));
      if (!s) return;
      var box = OV.spotBox(s, w, h);
      b.style.left = box.x + "px";
      b.style.top = box.y + "px";
      b.style.width = box.d + "px";
      b.style.height = box.d + "px";
    });
    place();
  }

  function refresh() {
    invoke("cs_visible").then(function (f) { visible = f; place(); }, function () {});
    invoke("cs_view").then(draw, function (e) { console.error(e); });
  }

  function onKey(e) {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    if (e.key === "Escape") {
      if (open || !card.hidden) shut();
      return;
    }
    if (!/^[1-9]$/.test(e.key)) return;
    var s = slotOf(Number(e.key) - 1);
    if (s) show(s, true);
  }

  function start() {
    card = $("ov-card");
    spots = $("ov-spots");
    var bridge = CSPage.bridge();
    if (!card || !spots || !bridge) return;
    card.addEventListener("mouseenter", function () { clearTimeout(timer); });
    card.addEventListener("mouseleave", later);
    // Late fonts or pictures change the card's size: place it again, so it stays inside the
    // visible part and the core knows where it is.
    if (window.ResizeObserver) new ResizeObserver(function () { if (open && !card.hidden) place(); }).observe(card);
    document.addEventListener("keydown", onKey);
    window.addEventListener("resize", function () { draw(view); });
    if (bridge.listen) Promise.resolve(bridge.listen("tvl://champ-select", refresh)).catch(function () {});
    refresh();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
