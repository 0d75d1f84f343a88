// The champion-select side panel: draws the panel view of cs_view and turns each click into a
// command. Its text functions `CS` are shared with the enemy-pick overlay page, which loads this
// script for them alone. Every text from the site is set as text, never as markup.
// Takes: Dom, __TVL_SHELL__ (the shell's bridge, for its events).
var CS = (function () {
  "use strict";

  var ROLE = { TOP: "Top", JUNGLE: "Jungle", MIDDLE: "Mid", BOTTOM: "Bot", UTILITY: "Sup" };

  function roleName(role) {
    return Object.prototype.hasOwnProperty.call(ROLE, role) ? ROLE[role] : "";
  }

  // What the last import wrote, in one line.
  function importedLine(done) {
    if (!done) return "";
    var got = [];
    if (done.runes) got.push("Runas");
    if (done.items) got.push("Itens");
    if (done.spells) got.push("Feitiços");
    var missed = Array.isArray(done.missed) && done.missed.length ? " · faltou " + done.missed.join(" e ") : "";
    if (!got.length) return missed ? "Não entrou" + missed : "Nada pra importar";
    return got.join(" · ") + " no cliente" + missed;
  }

  function button(label, why, disabled, done) {
    return { label: label, why: why, disabled: disabled, done: !!done };
  }

  // The main button for a view; the first row that applies wins.
  function cta(v) {
    v = v || {};
    var b = v.build;
    if (!v.champion) return button("Importar build", "A build aparece quando você escolher", true);
    if (v.importing) return button("Importando…", "Mandando pro cliente", true);
    if (v.buildState === "loading") return button("Buscando build…", "Só um instante", true);
    if (v.buildState === "none") return button("Sem build ainda", "Poucos jogos nesse elo · troca o elo ali em cima", true);
    if (v.buildState === "limited") return button("Importar build", "Muitos pedidos agora · tenta em um minuto", true);
    if (v.buildState === "offline") return button("Importar build", "Sem conexão com o site agora", true);
    if (v.buildState !== "ready" || !b) return button("Importar build", "Passa o mouse num campeão", true);
    var imp = v.imported;
    if (imp && !imp.runes && !imp.ask && !v.autoRunes) {
      return button("Importar runas", importedLine(imp) + " · runas e feitiços com um clique", false);
    }
    if (imp) return button("Importar de novo", importedLine(imp), false, true);
    var who = b.name + " " + roleName(b.role);
    if (!v.autoRunes) return button("Importar runas", (who + " · runas e feitiços · itens entram ao travar").replace("  ", " "), false);
    return button("Importar build", (who + " · runas, itens e feitiços").replace("  ", " "), false);
  }

  // The second button, when the last import asks which full rune page may give its place.
  function swap(v) {
    var ask = v && v.imported && v.imported.ask;
    if (!ask || ask.kind !== "ask") return null;
    return { id: ask.id, label: "Trocar a página “" + ask.name + "” →", why: "Suas páginas de runas estão cheias" };
  }

  function wins(m) {
    return m.wins + " " + (m.wins === 1 ? "vitória" : "vitórias") + " em " + m.games;
  }

  // The member's best pick against the enemy named foe, or null.
  function bestLine(best, foe) {
    if (!best || typeof best !== "object") return null;
    var e;
    if (Array.isArray(best.mine) && best.mine.length) {
      e = best.mine[0];
      return { id: e.id, name: e.name, title: "Seu melhor pick", text: wins(e) + " contra " + foe };
    }
    if (Array.isArray(best.pool) && best.pool.length) {
      e = best.pool[0];
      return { id: e.id, name: e.name, title: "Seu melhor pick", text: "ganha a lane em " + e.outOf10 + " de 10" };
    }
    if (best.top && typeof best.top === "object") {
      e = best.top;
      var role = roleName(e.role);
      return { id: e.id, name: e.name, title: role ? "Seu mais forte no " + role : "Seu mais forte", text: wins(e) + " jogos" };
    }
    return null;
  }

  function given(x) {
    return x !== undefined && x !== null;
  }

  // A number of the site as the member reads it: with a decimal comma.
  function decimal(x) {
    return String(x).replace(".", ",");
  }

  // One counter pick's numbers: its lane and its win rate.
  function counterLine(c) {
    c = c || {};
    var lane = given(c.aheadPct) ? decimal(c.aheadPct) + "% na frente na lane" : given(c.outOf10) ? "lane " + decimal(c.outOf10) + " de 10" : "";
    var win = given(c.wr) ? decimal(c.wr) + "% de vitória" : "";
    return [lane, win].filter(function (s) { return s; }).join(" · ");
  }

  // The build's blocks as rows; a core block carries the parts blocks of its items.
  function rows(blocks) {
    var list = Array.isArray(blocks) ? blocks : [];
    var parts = {};
    list.forEach(function (b) { if (b && b.kind === "parts") parts[b.of] = b.items || []; });
    var out = [];
    list.forEach(function (b) {
      if (!b || b.kind === "parts") return;
      var row = { kind: b.kind || "", title: b.title, items: b.items || [], parts: null };
      if (b.kind === "core") {
        row.parts = [];
        row.items.forEach(function (it) {
          if (Object.prototype.hasOwnProperty.call(parts, it.id)) row.parts.push({ of: it.id, items: parts[it.id] });
        });
      }
      out.push(row);
    });
    return out;
  }

  // What a click on a champion of the overlay's card did.
  function hoverLine(name, kind, why) {
    if (kind === "pick") return { ok: true, text: name + " selecionado · confirma no cliente" };
    if (kind === "ban") return { ok: true, text: name + " marcado pro ban · confirma no cliente" };
    if (why === "turn") return { ok: false, text: "Ainda não é sua vez de escolher" };
    if (why === "unavailable") return { ok: false, text: name + " não está disponível pra você agora" };
    return { ok: false, text: "Cliente não respondeu · tenta de novo" };
  }

  // The team-composition lines: the non-empty ones, at most three.
  function reads(list) {
    return (Array.isArray(list) ? list : []).filter(function (r) {
      return r && typeof r.text === "string" && r.text;
    }).slice(0, 3).map(function (r) { return { mine: r.side === "mine", text: r.text }; });
  }

  return { cta: cta, swap: swap, importedLine: importedLine, bestLine: bestLine, counterLine: counterLine,
    rows: rows, hoverLine: hoverLine, reads: reads, ROLE: ROLE };
})();

if (typeof module === "object" && module && module.exports) module.exports = CS;

// What both champion-select pages share: the bridge, elements and pictures through the core.
var CSPage = (function () {
  "use strict";
  if (typeof document === "undefined" || typeof window === "undefined") return null;

  var ICON_BASE = "https://raw.communitydragon.org/latest/plugins/rcp-be-lol-game-data/global/default/v1/champion-icons/";
  var ITEM_BASE = "https://ddragon.leagueoflegends.com/cdn/";
  var pics = {};  // picture address -> promise of a data address, or null after a failure

  var invoke = Dom.invoke;

  function bridge() { return window.__TVL_SHELL__ || null; }

  // One art call per address for the page's life; the page allows no remote pictures itself.
  function art(url) {
    if (!pics[url]) {
      pics[url] = invoke("art", { url: url }).then(function (d) {
        return typeof d === "string" && d.indexOf("data:") === 0 ? d : null;
      }, function () { return null; });
    }
    return pics[url];
  }

  return {
    bridge: bridge, invoke: invoke, el: Dom.el, art: art,
    iconUrl: function (id) { return ICON_BASE + id + ".png"; },
    itemUrl: function (dd, id) { return ITEM_BASE + dd + "/img/item/" + id + ".png"; }
  };
})();

// The panel page itself: only where the page has its main button and the shell's bridge.
(function () {
  "use strict";
  if (!CSPage) return;

  var invoke = CSPage.invoke, el = CSPage.el, art = CSPage.art, iconUrl = CSPage.iconUrl, itemUrl = CSPage.itemUrl;
  var drawn = null;     // title of the build whose blocks are on the page; null when none
  var readsKey = null;

  function $(id) { return document.getElementById(id); }

  // Shows the picture at url in img, hidden until it has arrived; a late answer for an address
  // the element no longer wants is dropped.
  function picture(img, url) {
    img.__want = url;
    if (!url) { img.hidden = true; img.removeAttribute("src"); return; }
    if (img.__shown === url) return;
    art(url).then(function (data) {
      if (img.__want !== url) return;
      if (!data) { img.hidden = true; img.removeAttribute("src"); img.__shown = null; return; }
      img.__shown = url;
      img.src = data;
      img.hidden = false;
      img.classList.add("in");
    });
  }

  // --- drawing --------------------------------------------------------------------------

  function drawReads(v) {
    var list = CS.reads(v.reads);
    var key = list.map(function (r) { return r.text; }).join("|");
    if (key === readsKey) return;
    readsKey = key;
    var box = $("cs-reads");
    box.textContent = "";
    list.forEach(function (r) { box.appendChild(el("div", "cs-read" + (r.mine ? " mine" : ""), r.text)); });
    box.hidden = !list.length;
  }

  function drawRank(v) {
    Array.prototype.forEach.call(document.querySelectorAll("#cs-rank [data-rank]"), function (b) {
      var on = b.getAttribute("data-rank") === (v.rank || "");
      b.setAttribute("aria-pressed", on ? "true" : "false");
      b.setAttribute("aria-checked", on ? "true" : "false");
    });
  }

  function drawHero(v) {
    var c = CS.cta(v);
    var btn = $("cs-import"), why = $("cs-why"), second = $("cs-swap");
    $("cs-import-label").textContent = c.label;
    btn.disabled = c.disabled;
    btn.classList.toggle("done", c.done);
    why.classList.toggle("done", c.done);
    var text = c.why;
    var s = CS.swap(v);
    if (s) {
      // The page's name is cut with an ellipsis when it is long; the arrow stays.
      var arrow = / →$/.test(s.label);
      second.textContent = "";
      second.appendChild(el("span", "cs-swap-label", arrow ? s.label.slice(0, -1) : s.label));
      if (arrow) second.appendChild(el("span", "cs-swap-arrow", "→"));
      second.title = s.label;
      second.setAttribute("data-page", String(s.id));
      second.hidden = false;
    } else {
      second.hidden = true;
      second.removeAttribute("data-page");
    }
    why.textContent = text;
    // The full rune pages are a problem, told in the warning colour beside a done line.
    if (s) why.appendChild(el("span", "cs-why-problem", (text ? " · " : "") + s.why));

    var champ = v.champion, b = v.build, me = v.me || {};
    picture($("cs-icon"), champ ? iconUrl(champ.id) : null);
    $("cs-name").textContent = b && b.name ? b.name : champ && champ.alias ? champ.alias : champ ? "Seu campeão" : "Escolha seu campeão";
    var role = b ? b.role : me.role;
    var sub = [Object.prototype.hasOwnProperty.call(CS.ROLE, role) ? CS.ROLE[role] : "",
      b && b.patch ? "patch " + b.patch : "", me.locked ? "travado" : ""];
    $("cs-sub").textContent = sub.filter(function (t) { return t; }).join(" · ");
  }

  // A safe class suffix for a block kind: the site's text only when it is a plain word.
  function kindClass(kind) {
    return "k-" + (/^[A-Za-z0-9_-]*$/.test(kind) ? kind : "");
  }

  function item(dd, it, cls) {
    var box = el("span", "cs-item" + (cls ? " " + cls : ""));
    var img = el("img", "pic");
    img.alt = "";
    img.hidden = true;
    box.appendChild(img);
    if (typeof it.count === "number" && it.count > 1) box.appendChild(el("span", "cs-count", "×" + it.count));
    picture(img, itemUrl(dd, it.id));
    return box;
  }

  var LOADING = {};  // `drawn` while the placeholder blocks show

  function line(cls) { return el("div", "cs-line" + (cls ? " " + cls : "")); }

  // While the build is on its way: blocks of placeholder items where it will be drawn.
  var LOADING_BLOCKS = 3, LOADING_ITEMS = 4;
  function drawLoading(area) {
    area.textContent = "";
    area.setAttribute("aria-busy", "true");
    for (var i = 0; i < LOADING_BLOCKS; i++) {
      var block = el("section", "cs-block is-loading");
      block.appendChild(el("span", "skeleton cs-bt-wait"));
      var row = line();
      for (var j = 0; j < LOADING_ITEMS; j++) row.appendChild(el("span", "cs-item skeleton"));
      block.appendChild(row);
      area.appendChild(block);
    }
  }

  function drawBlocks(v) {
    var area = $("cs-blocks"), b = v.build;
    if (!b) {
      if (v.buildState === "loading" && v.champion) {
        if (drawn !== LOADING) drawLoading(area);
        drawn = LOADING;
        return;
      }
      area.textContent = "";
      area.removeAttribute("aria-busy");
      drawn = null;
      return;
    }
    area.removeAttribute("aria-busy");
    if (b.title === drawn) return;
    drawn = b.title;
    area.textContent = "";
    var dd = b.dd || "";
    CS.rows(b.blocks).forEach(function (r) {
      var block = el("section", "cs-block " + kindClass(r.kind));
      block.appendChild(el("h3", "cs-bt", r.title));
      if (r.parts && r.parts.length) {
        var withParts = {};
        r.parts.forEach(function (p) {
          withParts[p.of] = true;
          var row = line("cs-parts");
          row.appendChild(item(dd, { id: p.of, count: 1 }, "core"));
          row.appendChild(el("span", "cs-sep", ":"));
          p.items.forEach(function (it, i) {
            if (i) row.appendChild(el("span", "cs-sep", "→"));
            row.appendChild(item(dd, it, "part"));
          });
          block.appendChild(row);
        });
        var rest = line();
        r.items.forEach(function (it) { if (!withParts[it.id]) rest.appendChild(item(dd, it, "core")); });
        if (rest.childNodes.length) block.appendChild(rest);
      } else {
        var one = line();
        r.items.forEach(function (it) { one.appendChild(item(dd, it, r.kind === "core" ? "core" : "")); });
        block.appendChild(one);
      }
      area.appendChild(block);
    });
  }

  function draw(v) {
    if (!v || typeof v !== "object") return;
    document.body.classList.toggle("off", v.active === false);
    drawReads(v);
    drawRank(v);
    $("cs-auto").checked = !!v.autoRunes;
    drawHero(v);
    drawBlocks(v);
  }

  // --- actions --------------------------------------------------------------------------

  function refresh() {
    return invoke("cs_view").then(draw, function (e) { console.error(e); }).then(shown);
  }

  // The panel shows once its first view is drawn (or after FIRST_VIEW_MS at most), so it does not
  // open on its placeholder texts and move a moment later.
  var FIRST_VIEW_MS = 400;
  function shown() { document.body.removeAttribute("data-waiting"); }

  // Runs an action, writes a failure to the console, then reads the view again.
  function then(p) {
    return p.then(function () {}, function (e) { console.error(e); }).then(refresh);
  }

  function onKey(e) {
    if (e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return;
    var hot = Array.prototype.filter.call(document.querySelectorAll("[data-hotkey]"), function (x) {
      return x.getAttribute("data-hotkey") === e.key && !x.disabled;
    })[0];
    if (!hot) return;
    e.preventDefault();
    hot.click();
  }

  function start() {
    $("cs-import").addEventListener("click", function () {
      if (this.disabled) return;
      then(invoke("cs_import", { replacePage: null }));
    });
    $("cs-swap").addEventListener("click", function () {
      var page = Number(this.getAttribute("data-page"));
      then(invoke("cs_import", { replacePage: page }));
    });
    Array.prototype.forEach.call(document.querySelectorAll("#cs-rank [data-rank]"), function (b) {
      b.addEventListener("click", function () { then(invoke("set_rank_set", { rank: b.getAttribute("data-rank") })); });
    });
    var sw = $("cs-auto");
    sw.addEventListener("change", function () {
      var on = sw.checked;
      invoke("set_setting", { key: "autoRunes", on: on }).then(function () {}, function () { sw.checked = !on; });
    });
    document.addEventListener("keydown", onKey);
    setTimeout(shown, FIRST_VIEW_MS);
    var b = CSPage.bridge();
    if (b.listen) {
      Promise.resolve(b.listen("tvl://champ-select", function () { refresh(); })).catch(function () {});
      Promise.resolve(b.listen("tvl://changed", function () { refresh(); })).catch(function () {});
    }
    refresh();
  }

  function boot() {
    if (!$("cs-import") || !CSPage.bridge()) return;
    start();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", boot);
  else boot();
})();
