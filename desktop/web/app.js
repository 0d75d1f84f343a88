// The Início and Partidas tabs and the match card they share.
// Takes: Dom, Fmt, Motifs, rankBadge; TVL: action, emptyState, invoke, now, picture, PRODUCT,
// refreshButton, registerTab, view.
(function () {
  "use strict";

  var el = Dom.el;
  var lang = function () { return (navigator.language || "pt-BR"); };

  var ICONS = {
    home: '<svg viewBox="0 0 24 24" width="24" height="24"><g fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M3.5 10.5 12 3.5l8.5 7"/><path d="M5.5 9v11h13V9"/><path d="M10 20v-6h4v6"/></g></svg>',
    matches: '<svg viewBox="0 0 24 24" width="24" height="24"><g fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M4 4l9 9"/><path d="M4 4h3.5L14 10.5"/><path d="M20 4l-9 9"/><path d="M20 4h-3.5L10 10.5"/><path d="M6.5 14.5l3 3M3.5 20.5l3-3M17.5 14.5l-3 3M20.5 20.5l-3-3"/></g></svg>'
  };

  function openSite(btn, url) {
    return TVL.action(btn, { loading: "Abrindo…", error: "Não abriu · Tentar de novo" }, function () {
      return TVL.invoke("open_site", { url: url || null });
    });
  }

  // Sets a button's resting text unless an action is showing its progress on it.
  function restText(btn, text) {
    if (!btn.hasAttribute("data-state") && btn.textContent !== text) btn.textContent = text;
  }

  function capitalised(text) {
    text = typeof text === "string" ? text : "";
    return text ? text.charAt(0).toUpperCase() + text.slice(1) : "";
  }

  // --- match card -----------------------------------------------------------------------

  function cardLines(m, view) {
    var played = Fmt.isoToS(m.playedAt);
    var second = Fmt.queue(m.queueId) + (played !== null ? " · " + Fmt.ago(played, TVL.now()) : "");
    var note = Fmt.replayNote(view, m.id, lang()) || Fmt.momentsNote(view, m.id, lang());
    return {
      result: m.win ? "V" : "D",
      champ: m.championName || "",
      kda: Fmt.kda(m),
      second: second,
      mistakes: Fmt.mistakes(m.mistakes),
      third: note || capitalised(m.topMistake),
      waiting: !!note
    };
  }

  function buildCard() {
    var icon = el("img", "match-icon pic");
    icon.alt = "";
    var open = el("button", "btn btn-small match-open", "Ver →");
    open.type = "button";
    var card = el("article", "mcard match-card", [
      icon,
      el("div", "match-body", [
        el("div", "match-line1", [el("span", "match-result"), el("span", "match-champ"), el("span", "match-kda")]),
        el("div", "match-line2", [el("span", "match-meta"), el("span", "match-mistakes")]),
        el("div", "match-line3")
      ]),
      open
    ]);
    open.addEventListener("click", function () { openSite(open, card.__url); });
    return card;
  }

  function paintCard(card, m, view) {
    var t = cardLines(m, view);
    card.__url = m.url;
    card.setAttribute("data-result", m.win ? "win" : "loss");
    card.querySelector(".match-result").textContent = t.result;
    card.querySelector(".match-champ").textContent = t.champ;
    card.querySelector(".match-kda").textContent = t.kda;
    card.querySelector(".match-meta").textContent = t.second;
    var mk = card.querySelector(".match-mistakes");
    mk.textContent = t.mistakes;
    mk.setAttribute("data-kind", m.mistakes === null || m.mistakes === undefined ? "pending" : m.mistakes === 0 ? "clean" : "some");
    var l3 = card.querySelector(".match-line3");
    l3.textContent = t.third;
    l3.title = t.third || "";
    l3.hidden = !t.third;
    l3.classList.toggle("is-note", t.waiting);
    TVL.picture(card.querySelector(".match-icon"), m.iconUrl);
  }

  // Draws the cards of matches into list, reusing the card of a match id between views.
  function paintCards(list, matches, view) {
    var old = list.__cards || {};
    var cards = {};
    var nodes = matches.map(function (m) {
      var key = String(m && m.id);
      var card = old[key] || buildCard();
      cards[key] = card;
      paintCard(card, m || {}, view);
      return card;
    });
    list.__cards = cards;
    list.textContent = "";
    nodes.forEach(function (n) { list.appendChild(n); });
  }

  // Where the home data stands: "loaded" (drawn from view.home, or none for a new account),
  // "loading" before its first answer, or "failed" with no home to draw.
  function homeState(view) {
    if (view.home && typeof view.home === "object") return "loaded";
    var load = view.homeLoad;
    return load && (load.state === "loading" || load.state === "failed") ? load.state : "loaded";
  }

  // A match card's stand-in while the matches are on their way: the card's own size, saying so.
  function loadingState() {
    var card = buildCard();
    card.querySelector(".match-champ").textContent = "Carregando suas partidas…";
    // Lines of a card's height, so the card that comes takes the same room.
    card.querySelector(".match-meta").textContent = "\u00a0";
    card.querySelector(".match-line3").textContent = "\u00a0";
    card.querySelector(".match-open").disabled = true;
    var box = el("div", "list-loading", [card]);
    box.setAttribute("aria-busy", "true");
    box.setAttribute("role", "status");
    return box;
  }

  // The home data did not come: the core's reason and a way to ask again.
  function failedState(reason) {
    var retry = el("button", "btn btn-ghost btn-small", "Tentar de novo");
    retry.type = "button";
    retry.addEventListener("click", function () {
      TVL.action(retry, { loading: "Carregando…", error: "Não deu certo · Tentar de novo" }, function () {
        return TVL.invoke("refresh_account");
      });
    });
    var box = el("div", "list-failed", [
      el("p", "failed-title", "Não deu pra carregar suas partidas"),
      el("p", "failed-text", reason),
      retry
    ]);
    box.setAttribute("role", "alert");
    return box;
  }

  // The block a list shows in place of its cards, built again only when what it says changes.
  function placeholder(view) {
    var state = homeState(view);
    if (state === "loading") return { key: "loading", build: loadingState };
    if (state === "failed") {
      var reason = String((view.homeLoad && view.homeLoad.error) || "");
      return { key: "failed " + reason, build: function () { return failedState(reason); } };
    }
    if (view.notLinked) return { key: "not linked", build: notLinkedState };
    return { key: "empty", build: emptyState };
  }

  // The cards of matches, or in their place the loading, failed or empty block.
  function paintList(list, matches, view) {
    if (matches.length) {
      if (list.__empty) { list.textContent = ""; list.__empty = null; }
      paintCards(list, matches, view);
      return;
    }
    var shown = placeholder(view);
    if (list.__empty === shown.key) return;
    list.__cards = {};
    list.textContent = "";
    list.appendChild(shown.build());
    list.__empty = shown.key;
  }

  // The content a tab builds once into its panel (again if the panel was emptied).
  function builtOnce(panel, build) {
    if (!panel.__built || !panel.contains(panel.__built)) panel.__built = build(panel);
    return panel.__built;
  }

  function emptyState() {
    return TVL.emptyState("empty", "star", "lamp", 72, "bora jogar?", "Joga uma ranqueada: ela aparece aqui sozinha.");
  }

  // Without a linked Riot ID no game can come: the block says what brings them.
  function notLinkedState() {
    return TVL.emptyState("empty", "star", "lamp", 72, "falta o Riot ID", "Vincula seu Riot ID no site: aí suas ranqueadas aparecem aqui.");
  }

  // --- Início ---------------------------------------------------------------------------

  function decoration(tag, attrs) {
    var d = el(tag, attrs.cls);
    Object.keys(attrs).forEach(function (k) { if (k !== "cls") d.setAttribute(k, attrs[k]); });
    return d;
  }

  function picture(cls) {
    var img = el("img", cls + " pic");
    img.alt = "";
    return img;
  }

  function buildHome(panel) {
    var sticker = el("span", "hero-sticker");
    sticker.setAttribute("aria-hidden", "true");
    sticker.hidden = true;
    var bar = el("div", "lpbar rank-bar", [el("span", "rank-fill")]);
    bar.setAttribute("role", "progressbar");
    bar.setAttribute("aria-valuemin", "0");
    bar.setAttribute("aria-valuemax", "100");
    var ctaBtn = el("button", "btn btn-main cta-btn");
    ctaBtn.type = "button";
    ctaBtn.addEventListener("click", function () { openSite(ctaBtn, ctaBtn.__url); });
    var hint = el("p", "hint");
    hint.hidden = true;
    var tile = function (kind, caption) {
      return el("div", "tile tile-" + kind, [
        el("div", "tile-value", [kind === "rec" ? el("span", "mini-switch") : null, el("span", "tile-text")]),
        el("div", "tile-caption", caption)
      ]);
    };

    var root = el("div", "home", [
      el("section", "hero", [
        picture("hero-img"),
        el("div", "hero-shade"),
        decoration("canvas", { cls: "hero-fireflies", "data-fireflies": "", "data-count": "12", "data-seed": "11" }),
        decoration("span", { cls: "hero-arrow", "data-doodle": "arrow", "data-color": "pink", "data-size": "70" }),
        decoration("span", { cls: "hero-drips", "data-drips": "pink", "data-seed": "5", "data-count": "8" }),
        sticker,
        el("div", "hero-body", [
          el("div", "identity", [
            el("div", "avatar", [picture("avatar-img"), el("span", "avatar-mono")]),
            el("div", "who", [el("h2", "who-name display"), el("span", "who-tag")])
          ]),
          el("div", "rank", [
            el("div", "rank-badge-slot"),
            el("div", "rank-info", [
              el("div", "rank-top", [el("span", "rank-label display"), el("span", "rank-lp")]),
              bar,
              el("span", "rank-note"),
              el("div", "streak", [el("span", "streak-label", "Últimas partidas"), el("span", "streak-cells")])
            ])
          ]),
          el("div", "cta", [ctaBtn, el("p", "cta-reason")])
        ])
      ]),
      el("div", "tiles", [tile("client", "agora"), tile("rec", "gravação"), tile("ranked", "ranqueadas")]),
      hint,
      el("div", "home-last"),
      el("div", "home-foot", [TVL.refreshButton()])
    ]);
    panel.appendChild(root);
    Motifs.init(root);
    return root;
  }

  function iconFor(home) {
    var hero = home && home.hero;
    var first = home && Array.isArray(home.matches) ? home.matches[0] : null;
    if (!hero || !hero.championId || !first || typeof first.iconUrl !== "string") return null;
    var cut = first.iconUrl.lastIndexOf("/");
    if (cut < 0 || !/\.png$/.test(first.iconUrl.slice(cut + 1))) return null;
    return first.iconUrl.slice(0, cut + 1) + hero.championId + ".png";
  }

  function paintHome(root, view) {
    var home = view.home && typeof view.home === "object" ? view.home : {};
    var status = view.status || {};
    var settings = view.settings || {};
    var q = function (s) { return root.querySelector(s); };

    TVL.picture(q(".hero-img"), home.hero && home.hero.splashUrl, true);

    var riot = typeof view.riotId === "string" && view.riotId ? view.riotId : typeof home.riotId === "string" ? home.riotId : "";
    var hash = riot.indexOf("#");
    var name = hash >= 0 ? riot.slice(0, hash) : riot;
    var tag = hash >= 0 ? riot.slice(hash) : "";
    q(".who-name").textContent = name || "Sua conta";
    q(".who-tag").textContent = tag;
    q(".who-tag").hidden = !tag;
    var icon = iconFor(home);
    q(".avatar-mono").textContent = name ? name.slice(0, 2).toUpperCase() : TVL.PRODUCT.charAt(0);
    TVL.picture(q(".avatar-img"), icon);

    var rk = Fmt.rank(home.rank);
    var rank = q(".rank");
    rank.hidden = !rk;
    if (rk) {
      var slot = q(".rank-badge-slot");
      var key = rk.color + rk.division;
      if (slot.__key !== key) {
        slot.__key = key;
        slot.innerHTML = rankBadge(rk.color, 72, rk.label, rk.division);
      }
      var label = q(".rank-label");
      label.textContent = rk.label;
      label.style.color = rk.color;
      q(".rank-lp").textContent = rk.lp + " LP";
      var pct = Math.round(rk.bar * 100);
      q(".rank-fill").style.width = pct + "%";
      q(".rank-fill").style.background = rk.color;
      q(".rank-bar").setAttribute("aria-valuenow", String(pct));
      var note = Fmt.lpNote(rk);
      q(".rank-note").textContent = note;
      q(".rank-note").hidden = !note;
      var cells = q(".streak-cells");
      cells.textContent = "";
      var recent = Array.isArray(home.matches) ? home.matches.slice(0, 8) : [];
      recent.forEach(function (m) {
        var c = el("span", "streak-cell", m && m.win ? "V" : "D");
        c.setAttribute("data-result", m && m.win ? "win" : "loss");
        cells.appendChild(c);
      });
      q(".streak").hidden = !recent.length;
    }

    var cta = Fmt.heroCta(view.home, view);
    var ctaBtn = q(".cta-btn");
    ctaBtn.__url = cta.url;
    restText(ctaBtn, cta.label);
    var reason = q(".cta-reason");
    reason.textContent = "";
    if (cta.result) {
      var word = cta.result === "win" ? "Vitória" : "Derrota";
      var w = el("span", "cta-result", word);
      w.setAttribute("data-result", cta.result);
      reason.appendChild(w);
      reason.appendChild(document.createTextNode(cta.reason.slice(word.length)));
    } else {
      reason.textContent = cta.reason;
    }

    var capturing = !!(status.rec && status.rec.state === "capturing");
    var first = Array.isArray(home.matches) && home.matches.length ? home.matches[0] : null;
    var word2 = capturing ? "REC" : first ? (first.win ? "GG!" : "BORA!") : "";
    var sticker = q(".hero-sticker");
    sticker.hidden = !word2;
    if (word2 && sticker.__word !== word2) {
      sticker.__word = word2;
      sticker.setAttribute("data-word", word2);
      sticker.innerHTML = Motifs.boomSvg(capturing ? "pink" : first && first.win ? "lamp" : "cyan", 92, word2);
    }

    var chip = Fmt.clientChip(status);
    var rec = Fmt.recorder(status.rec, settings.recording);
    var ranked = Array.isArray(home.matches) ? home.matches.filter(function (m) { return m && (m.queueId === 420 || m.queueId === 440); }).length : 0;
    q(".tile-client .tile-text").textContent = chip.short;
    q(".tile-client").setAttribute("data-tone", chip.tone);
    q(".tile-rec .tile-text").textContent = rec.value;
    q(".tile-rec").setAttribute("data-tone", rec.tone);
    q(".tile-rec .mini-switch").classList.toggle("on", rec.on);
    // No count until the matches are in: a zero would say the account has none.
    var counted = homeState(view) === "loaded";
    q(".tile-ranked .tile-text").textContent = counted ? String(ranked) : homeState(view) === "loading" ? "…" : "—";
    q(".tile-ranked").setAttribute("aria-busy", homeState(view) === "loading" ? "true" : "false");
    var hint = status.client === "admin" ? Fmt.ADMIN_HINT : rec.hint;
    q(".hint").textContent = hint;
    q(".hint").hidden = !hint;

    paintList(q(".home-last"), first ? [first] : [], view);
  }

  TVL.registerTab({
    id: "home",
    label: "Início",
    icon: ICONS.home,
    order: 1,
    render: function (panel, view) {
      paintHome(builtOnce(panel, buildHome), view);
    }
  });

  // --- Partidas -------------------------------------------------------------------------

  var filter = "all";

  function buildMatches(panel) {
    var root = el("div", "matches");
    var bar = el("div", "toolbar");
    var seg = el("div", "segment");
    seg.setAttribute("role", "group");
    [["all", "Todas"], ["analysed", "Analisadas"]].forEach(function (f) {
      var b = el("button", "seg-btn");
      b.type = "button";
      b.setAttribute("data-filter", f[0]);
      b.appendChild(el("span", "seg-label", f[1]));
      b.appendChild(el("span", "seg-count"));
      b.addEventListener("click", function () {
        filter = f[0];
        var v = TVL.view();
        if (v) paintMatches(root, v);
      });
      seg.appendChild(b);
    });
    bar.appendChild(seg);
    bar.appendChild(el("span", "toolbar-fill"));
    bar.appendChild(TVL.refreshButton("btn-compact"));
    root.appendChild(bar);
    root.appendChild(el("div", "match-list"));
    panel.appendChild(root);
    return root;
  }

  function paintMatches(root, view) {
    var groups = Fmt.matchGroups(view.home);
    Array.prototype.forEach.call(root.querySelectorAll(".seg-btn"), function (b) {
      var f = b.getAttribute("data-filter");
      b.setAttribute("aria-pressed", f === filter ? "true" : "false");
      b.querySelector(".seg-count").textContent = homeState(view) === "loaded" ? String(groups[f].length) : "";
    });
    paintList(root.querySelector(".match-list"), groups[filter], view);
  }

  TVL.registerTab({
    id: "matches",
    label: "Partidas",
    icon: ICONS.matches,
    order: 2,
    render: function (panel, view) {
      paintMatches(builtOnce(panel, buildMatches), view);
    }
  });
})();
