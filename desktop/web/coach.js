// The Coach tab and the post-game bubble: binds CoachCore to the coach commands, draws one
// match's thread with its chips and input bar, keeps each match's unsent question in local
// storage, and shows the grades panel of the newest game on Partidas.
// Takes: CoachAnswer, CoachBlocks, CoachCore, Dom, KitState, Mascots, Notas, __TVL_SHELL__ (the
// shell's bridge, for its events), CoachMock, __TVL_COACH_MOCK_OPTIONS__ (the development
// transport, when loaded); TVL: action, activeTab, art, invoke, matchClips, onView, playClip,
// registerTab, showTab, toast, view.
// Gives TVL: coach.
(function () {
  "use strict";

  var DRAFT_KEY = "tvl.coach.draft.";
  var MOCK_KEY = "tvl.coach.mock";
  var DRAFT_MS = 250;
  var FOCUS_MS = 50;
  var SHOW_MS = 30;
  var NULL_GRADES_MS = 30000;
  var NEAR_BOTTOM_PX = 48;
  var INPUT_MAX_PX = 120;
  var GAMES = 10;
  var BUBBLE_CHIPS = 4;
  var EMPTY_MASCOT_PX = 96;
  var GROW_PARTS = 6;       // a growing text shows a sixth of what it still lacks each frame
  var GROW_MIN = 2;         // and at least two characters
  var esc = Dom.esc;
  var el = Dom.el;

  var bridge = window.__TVL_SHELL__;
  var mock = false;
  var transport = null;
  var ready = null;   // resolves once the transport is chosen
  var core = null;
  var openMatch = null;
  var games = [];
  var lastView = null;
  var grades = {};    // match id -> { value, at }
  var carousel = {};  // local turn id -> position
  var sourcesOpen = {};
  var editing = null; // local id of the turn being edited
  var noticeShown = null;
  var built = null;
  var drawn = {};     // local turn id -> drawn key
  var announced = {};
  var thumbs = {};    // match id -> { clipId: url } once the listing loaded
  var bubbleKey = null;
  var panelKey = null;
  var dotOn = false;  // a new answer arrived while the tab was not shown
  var grown = {};     // local turn id -> characters shown of each streamed part

  function stored(key) { try { return window.localStorage.getItem(key); } catch (e) { return null; } }
  function store(key, value) {
    try { if (value) window.localStorage.setItem(key, value); else window.localStorage.removeItem(key); } catch (e) { /* not kept */ }
  }

  function refusalOf(e) { return CoachCore.refusal(e); }

  // --- transport -------------------------------------------------------------------------

  function bridgeTransport() {
    var call = function (p) { return p.catch(function (e) { throw refusalOf(e); }); };
    return {
      ask: function (request, handler) {
        var ch = new bridge.Channel();
        ch.onmessage = function (m) { handler(m); };
        return call(TVL.invoke("coach_ask", { request: request, onEvent: ch }));
      },
      cancel: function (turnId) { return call(TVL.invoke("coach_cancel", { turnId: turnId })); },
      chips: function (matchId) { return call(TVL.invoke("coach_chips", { matchId: matchId })); },
      threads: function (matchId) { return call(TVL.invoke("coach_threads", { matchId: matchId })); },
      thread: function (threadId) { return call(TVL.invoke("coach_thread", { threadId: threadId })); },
      saved: function (matchId) { return TVL.invoke("coach_saved", { matchId: matchId }).catch(function () { return null; }); },
      save: function (matchId, thread) { return TVL.invoke("coach_save", { matchId: matchId, thread: thread }).catch(function () { return null; }); }
    };
  }

  function loadScript(src) {
    return new Promise(function (resolve) {
      var s = document.createElement("script");
      s.src = src;
      s.onload = resolve;
      s.onerror = resolve; // a script that fails to load is passed over
      document.head.appendChild(s);
    });
  }

  function chooseTransport() {
    var wantMock = /(^|[?&])coach=mock(&|$)/.test(window.location.search.slice(1)) || stored(MOCK_KEY) === "1";
    if (!wantMock) {
      transport = bridgeTransport();
      return Promise.resolve();
    }
    return loadScript("dev/coach-blocks-answers.js").then(function () { return loadScript("dev/coach-mock.js"); }).then(function () {
      if (window.CoachMock && typeof window.CoachMock.transport === "function") {
        transport = window.CoachMock.transport(window.__TVL_COACH_MOCK_OPTIONS__ || {});
        mock = true;
      } else {
        transport = bridgeTransport();
      }
    });
  }

  // --- state -----------------------------------------------------------------------------

  var frame = null;
  function schedule() {
    if (frame) return;
    frame = window.requestAnimationFrame(function () { frame = null; draw(); });
  }

  function live(view) {
    var c = view && view.status && view.status.client;
    return CoachCore.LIVE_PHASES.indexOf(c) >= 0;
  }

  function open(matchId, focusInput) {
    if (!matchId) matchId = games.length ? games[0].id : null;
    if (!matchId) return Promise.resolve();
    return ready.then(function () {
      if (matchId !== openMatch) {
        openMatch = matchId;
        editing = null;
        var input = built && built.input;
        if (input && !input.value) { input.value = stored(DRAFT_KEY + matchId) || ""; grow(input); }
        core.load(matchId);
        fetchThumbs(matchId);
      }
      if (focusInput) setTimeout(function () { if (built && !built.input.disabled) built.input.focus(); }, FOCUS_MS);
    });
  }

  function fetchThumbs(matchId) {
    if (thumbs[matchId] !== undefined || typeof TVL.matchClips !== "function") return;
    thumbs[matchId] = null;
    Promise.resolve(TVL.matchClips(matchId)).then(function (list) {
      var map = {};
      (Array.isArray(list) ? list : []).forEach(function (c) { if (c && c.id) map[c.id] = c.thumbnailUrl || ""; });
      thumbs[matchId] = map;
      schedule();
    }, function () { /* stays without posters, not asked again */ });
  }

  // --- the tab ---------------------------------------------------------------------------

  function build(panel) {
    if (built) return built;
    var root = el("div", "coach");
    root.innerHTML =
      '<header class="coach-head"><select class="coach-select" aria-label="Partida"></select><span class="coach-corner chip"></span></header>' +
      '<div class="coach-thread" role="log" aria-live="off"></div>' +
      '<button type="button" class="btn btn-ghost coach-latest" hidden>Ver o mais recente ↓</button>' +
      '<div class="coach-chips" hidden></div>' +
      '<form class="coach-bar"><textarea class="coach-input" rows="1" maxlength="' + CoachCore.MAX_Q + '" placeholder="Pergunta sobre a partida"></textarea>' +
      '<button type="submit" class="btn btn-main coach-send">Perguntar</button><p class="coach-hint" role="status"></p></form>' +
      '<div class="sr-only coach-announce" aria-live="polite"></div>';
    panel.appendChild(root);
    built = {
      root: root, select: root.querySelector(".coach-select"), corner: root.querySelector(".coach-corner"),
      thread: root.querySelector(".coach-thread"), latest: root.querySelector(".coach-latest"),
      chips: root.querySelector(".coach-chips"), bar: root.querySelector(".coach-bar"), input: root.querySelector(".coach-input"),
      send: root.querySelector(".coach-send"), hint: root.querySelector(".coach-hint"), announce: root.querySelector(".coach-announce")
    };
    wire(built);
    return built;
  }

  // The input grows with its text (borders included) up to its highest.
  function grow(input) {
    input.style.height = "auto";
    input.style.height = Math.min(INPUT_MAX_PX, input.scrollHeight + input.offsetHeight - input.clientHeight) + "px";
  }

  var draftTimer = null;
  function wire(b) {
    b.select.addEventListener("change", function () { open(b.select.value, true); });
    window.addEventListener("resize", function () { grow(b.input); });
    b.input.addEventListener("input", function () {
      grow(b.input);
      clearTimeout(draftTimer);
      var m = openMatch, v = b.input.value;
      if (!editing) draftTimer = setTimeout(function () { if (m) store(DRAFT_KEY + m, v); }, DRAFT_MS);
    });
    b.input.addEventListener("keydown", function (e) {
      if (e.key === "Enter" && !e.shiftKey && !e.isComposing) { e.preventDefault(); submit(); return; }
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        if (core.isStreaming()) core.stop();
        else if (editing) { editing = null; b.input.value = stored(DRAFT_KEY + openMatch) || ""; grow(b.input); schedule(); }
        else b.input.blur();
        return;
      }
      if (e.key === "ArrowUp" && !b.input.value) {
        var turns = core.state().turns, last = turns[turns.length - 1];
        if (last && last.state !== "streaming") { e.preventDefault(); startEdit(last); }
      }
    });
    b.bar.addEventListener("submit", function (e) { e.preventDefault(); submit(); });
    b.root.addEventListener("keydown", function (e) {
      if (e.key === "Escape" && core.isStreaming()) { core.stop(); return; }
      if ((e.key === "ArrowLeft" || e.key === "ArrowRight") && e.target.closest && e.target.closest(".ca-clips")) {
        var box = e.target.closest(".ca-clips");
        stepCarousel(box.getAttribute("data-turn"), e.key === "ArrowLeft" ? -1 : 1, Number(box.getAttribute("data-count")));
      }
    });
    b.thread.addEventListener("scroll", function () { b.latest.hidden = nearBottom(b.thread); });
    b.latest.addEventListener("click", function () { b.thread.scrollTop = b.thread.scrollHeight; b.latest.hidden = true; });
    b.thread.addEventListener("click", onThreadClick);
    b.chips.addEventListener("click", function (e) {
      var chip = e.target.closest && e.target.closest("[data-chip]");
      if (!chip || chip.disabled) return;
      var c = core.state().chips.filter(function (x) { return x.id === chip.getAttribute("data-chip"); })[0];
      if (c) core.ask(c.q, c.id);
    });
  }

  function nearBottom(t) { return t.scrollHeight - t.scrollTop - t.clientHeight <= NEAR_BOTTOM_PX; }

  function submit() {
    var b = built;
    if (core.isStreaming()) { core.stop(); return; }
    var text = b.input.value.trim();
    if (!text) return;
    var why = core.blocked();
    var sent = editing ? core.edit(editing, text) : core.ask(text, null);
    var wasEditing = editing;
    editing = null;
    if (!why) {
      b.input.value = "";
      grow(b.input);
      if (!wasEditing) store(DRAFT_KEY + openMatch, "");
    }
    sent.then(function (turn) { if (!turn && !b.input.value) { b.input.value = text; grow(b.input); } });
    noticeShown = why;
    schedule();
  }

  function startEdit(turn) {
    editing = turn.local;
    built.input.value = turn.question;
    grow(built.input);
    built.input.focus();
    schedule();
  }

  function stepCarousel(local, by, count) {
    carousel[local] = CoachAnswer.step(carousel[local] || 0, by, count);
    drawn[local] = null;
    schedule();
  }

  function turnOf(node) {
    var t = node.closest && node.closest("[data-local]");
    if (!t) return null;
    var local = t.getAttribute("data-local");
    return core.state().turns.filter(function (x) { return x.local === local; })[0] || null;
  }

  function matchRow() { return games.filter(function (g) { return g.id === openMatch; })[0] || null; }

  function openSite(btn, suffix) {
    var row = matchRow();
    var url = row && row.url ? row.url + (suffix || "") : null;
    return TVL.invoke("open_site", { url: url }).catch(function () { TVL.toast("Não deu pra abrir o site"); });
  }

  function onThreadClick(e) {
    var t = e.target.closest ? e.target.closest("button") : null;
    if (!t) return;
    var turn = turnOf(t);
    var act = t.getAttribute("data-act");
    if (act === "copy" && turn) {
      TVL.action(t, { loading: "Copiando…", done: "Copiado!", error: "Não deu pra copiar" }, function () {
        return navigator.clipboard.writeText(CoachCore.plain(turn.answer));
      });
    } else if (act === "regen" && turn) core.regenerate(turn.local);
    else if (act === "retry" && turn) core.retry(turn.local);
    else if (act === "edit" && turn) startEdit(turn);
    else if (act === "next" && turn) {
      var to = turn.answer && turn.answer.next && turn.answer.next.to;
      if (to === "drills") TVL.showTab("drills");
      else TVL.action(t, { loading: "Abrindo…", error: "Não abriu" }, function () { return openSite(t); });
    } else if (t.hasAttribute("data-clip")) {
      var clipId = t.getAttribute("data-clip"), row = matchRow();
      var play = typeof TVL.playClip === "function" ? TVL.playClip(clipId, openMatch, row && row.url) : openSite(t);
      Promise.resolve(play).catch(function () { TVL.toast("Não abriu o clipe"); });
    } else if (t.hasAttribute("data-step") && turn) {
      stepCarousel(turn.local, Number(t.getAttribute("data-step")), (turn.answer.clips || []).length);
    } else if (t.hasAttribute("data-pos") && turn) {
      carousel[turn.local] = Number(t.getAttribute("data-pos"));
      drawn[turn.local] = null;
      schedule();
    } else if (t.hasAttribute("data-sources") && turn) {
      sourcesOpen[turn.local] = !sourcesOpen[turn.local];
      drawn[turn.local] = null;
      schedule();
    } else if (t.hasAttribute("data-link")) {
      TVL.invoke("coach_open_source", { url: t.getAttribute("data-link") }).catch(function () { TVL.toast("Não deu pra abrir o link"); });
    } else if (t.hasAttribute("data-seek") && turn) {
      var at = t.getAttribute("data-seek");
      var slides = CoachAnswer.split(turn.answer, {}).slides;
      carousel[turn.local] = Math.max(0, slides.map(function (c) { return c.t; }).indexOf(at));
      drawn[turn.local] = null;
      schedule();
    } else if (t.hasAttribute("data-match") || t.hasAttribute("data-match-at")) {
      openSite(t);
    }
  }

  // --- drawing ---------------------------------------------------------------------------

  function mascot(size) { return '<span class="coach-mascot">' + (window.Mascots ? Mascots.svg(Mascots.COACH, "calm", size || 40) : "") + "</span>"; }

  function card(turn) {
    var a = turn.answer || {};
    var missing = function (id) { var m = thumbs[openMatch]; return !!m && !(id in m); };
    var thumb = function (id) { var m = thumbs[openMatch]; return m && m[id] ? m[id] : null; };
    var pills = (Array.isArray(a.pills) ? a.pills : []).filter(function (p) { return p && p.k; }).map(function (p) {
      return '<span class="coach-pill"><b>' + esc(p.v) + "</b><small>" + esc(p.k) + "</small></span>";
    }).join("");
    return '<div class="coach-card">' +
      (a.lead ? '<p class="coach-lead">' + CoachCore.inline(a.lead) + "</p>" : "") +
      KitState.render(a.kit) + CoachBlocks.render(a.blocks) +
      (pills ? '<div class="coach-pills">' + pills + "</div>" : "") +
      (Array.isArray(a.body) ? '<div class="coach-body">' + a.body.map(CoachCore.md).join("") + "</div>" : "") +
      CoachAnswer.clips(a, { turn: turn.local, position: carousel[turn.local] || 0, thumb: thumb, missing: missing }) +
      CoachAnswer.sources(a, { turn: turn.local, open: !!sourcesOpen[turn.local] }) + "</div>";
  }

  // The answer's next step, the first of the answer's actions.
  function nextButton(a) {
    var next = a && a.next && typeof a.next === "object" ? a.next : null;
    if (!next) return "";
    var label = next.label || (next.to === "drills" ? "Treinar" : ["timeline", "match", "champion", "library"].indexOf(next.to) >= 0 ? "Ver no site" : "Ver");
    return '<button type="button" class="btn btn-ghost btn-compact coach-next" data-act="next">' + esc(label) + "</button>";
  }

  function streamed(d) {
    return (d.lead ? '<p class="coach-lead">' + esc(CoachCore.unmark(d.lead)) + "</p>" : "") +
      (d.body || []).filter(Boolean).map(function (b) { return "<p>" + esc(CoachCore.unmark(b)) + "</p>"; }).join("");
  }

  function reduced() { return !!(window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches); }

  // The streamed text as it has grown on screen so far: every part that lacks characters shows
  // a sixth of what it lacks more (at least two) each frame; another frame is asked for while one
  // still grows. Under reduced motion the text shows whole.
  function growing(turn, d) {
    var was = grown[turn.local] || { lead: 0, body: [] };
    var now = { lead: 0, body: [] };
    var more = false;
    var step = function (n, text) {
      var target = text.length;
      n = Math.min(n, target);
      if (reduced()) return target;
      if (n < target) n = Math.min(target, n + Math.max(GROW_MIN, Math.ceil((target - n) / GROW_PARTS)));
      if (n < target) more = true;
      return n;
    };
    var lead = CoachCore.unmark(d.lead || "");
    now.lead = step(was.lead, lead);
    var body = (d.body || []).map(function (b, i) {
      var text = CoachCore.unmark(b || "");
      now.body[i] = step(was.body[i] || 0, text);
      return text.slice(0, now.body[i]);
    });
    grown[turn.local] = now;
    if (more) schedule();
    return { lead: lead.slice(0, now.lead), body: body };
  }

  function coachSide(turn, last, why) {
    var st = turn.state;
    if (st === "streaming") {
      var shown = core.screen(turn);
      if (turn.held && shown === turn.held) return '<div class="coach-bubble is-dim">' + streamed(turn.held) + '<p class="coach-stage">Ajustando a resposta…</p></div>';
      if (shown) return '<div class="coach-bubble is-growing">' + streamed(growing(turn, shown)) + '<span class="coach-caret"></span>' +
        (turn.stage === "tool" && turn.label ? '<p class="coach-stage">' + esc(turn.label) + "</p>" : "") + "</div>";
      var label = turn.stage === "tool" && turn.label ? turn.label : turn.stage === "writing" ? "Escrevendo…" : "Lendo sua partida…";
      return '<div class="coach-bubble coach-typing"><span class="skeleton"></span><p class="coach-stage">' + esc(label) + "</p></div>";
    }
    if (st === "answered") {
      return '<div class="coach-bubble">' + card(turn) + '<div class="coach-acts">' + nextButton(turn.answer) +
        '<button type="button" class="btn btn-ghost btn-compact" data-act="copy">Copiar</button>' +
        (last ? '<button type="button" class="btn btn-ghost btn-compact" data-act="regen">Gerar de novo</button>' : "") + "</div></div>";
    }
    var f = st === "cancelled" ? { line: "Você parou a resposta.", retry: true } : CoachCore.failure(turn.error);
    return '<div class="coach-bubble is-failed">' + (turn.partial ? '<div class="is-dim">' + streamed(turn.partial) + "</div>" : "") +
      '<p class="coach-fail">' + esc(f.line) + "</p>" +
      (last && f.retry ? '<button type="button" class="btn btn-ghost btn-compact" data-act="retry">Tentar de novo</button>' : "") + "</div>";
  }

  function turnHtml(turn, last, why) {
    return '<div class="coach-q"><p>' + esc(turn.question) + "</p>" +
      (last && turn.state !== "streaming" && !why ? '<button type="button" class="btn btn-ghost btn-compact" data-act="edit">Editar</button>' : "") +
      '</div><div class="coach-a">' + mascot() + coachSide(turn, last, why) + "</div>";
  }

  // A thread with no question yet: what the coach does, in the middle of the room it has.
  function intro() {
    return '<div class="coach-intro">' + mascot(EMPTY_MASCOT_PX) + "<h2>Pergunta sobre a partida</h2>" +
      "<p>Pergunta o que quiser da partida: eu te mostro o momento e de onde vem a dica.</p>" +
      '<p class="coach-intro-hint">Ou começa por uma das sugestões aqui embaixo.</p></div>';
  }

  function empty(title, text) {
    return '<div class="coach-empty">' + mascot(EMPTY_MASCOT_PX) + "<h2>" + esc(title) + "</h2><p>" + esc(text) + "</p></div>";
  }

  function draw() {
    if (!built || !core) return;
    var b = built, st = core.state(), why = core.blocked();
    var follow = nearBottom(b.thread);
    // Selector.
    var opts = games.map(function (g) {
      return '<option value="' + esc(g.id) + '"' + (g.id === openMatch ? " selected" : "") + ">" +
        esc((g.championName || "") + " · " + (g.win ? "Vitória" : "Derrota") + " · " + [g.kills, g.deaths, g.assists].join("/")) + "</option>";
    }).join("");
    if (b.select.__opts !== opts) { b.select.innerHTML = opts; b.select.__opts = opts; }
    b.select.hidden = !games.length;
    b.select.disabled = core.isStreaming();
    b.corner.textContent = st.live ? "Em partida" : st.phase === "offline" || !st.online ? "Salvo no PC" : mock ? "Demonstração" : "Mesma conversa do site";
    // Thread.
    var head = null;
    if (st.live) head = empty("Volta depois da partida", "Durante a partida o coach fica fechado. Quando ela acabar, a análise chega e você pergunta.");
    else if (!games.length && !openMatch) head = empty("Joga uma ranqueada", "Depois da partida, a análise chega e você pergunta o que quiser dela.");
    var hideBar = !!head;
    if (head) {
      if (b.thread.__mode !== head) { b.thread.innerHTML = head; b.thread.__mode = head; drawn = {}; }
    } else {
      var top;
      if (st.phase === "loading") top = '<div class="coach-skeleton skeleton"></div>';
      else if (st.phase === "unavailable" && !st.turns.length) top = empty("O coach chega em breve", st.notice || "Ele ainda não está ligado pra sua conta. A análise da partida já está no site.");
      else if (st.phase === "offline" && !st.turns.length) top = empty("Sem internet", "As conversas dessa partida aparecem aqui quando a conexão voltar.");
      else if (st.phase === "signed_out") top = empty("Entra de novo no app", "Sua sessão acabou.");
      else top = (st.greet ? '<div class="coach-a">' + mascot() + '<div class="coach-bubble"><p>' + esc(st.greet) + "</p></div></div>" : "") +
        (st.phase === "ready" && !st.turns.length ? intro() : "");
      if (b.thread.__mode !== "turns") { b.thread.innerHTML = '<div class="coach-top"></div><div class="coach-turns"></div>'; b.thread.__mode = "turns"; drawn = {}; }
      var topEl = b.thread.querySelector(".coach-top");
      if (topEl.__html !== top) { topEl.innerHTML = top; topEl.__html = top; }
      var list = b.thread.querySelector(".coach-turns");
      var keep = {};
      st.turns.forEach(function (t, i) {
        var last = i === st.turns.length - 1;
        var html = turnHtml(t, last, why);
        keep[t.local] = true;
        var node = list.querySelector('[data-local="' + t.local + '"]');
        if (!node) { node = document.createElement("div"); node.className = "coach-turn"; node.setAttribute("data-local", t.local); }
        if (list.children[i] !== node) list.insertBefore(node, list.children[i] || null);
        if (drawn[t.local] !== html) {
          var h = node.offsetHeight;
          node.innerHTML = html;
          if (t.state === "answered" && h) node.style.minHeight = h + "px";
          drawn[t.local] = html;
          KitState.hydrate(node, TVL.art);
        }
        if (t.state === "answered" && !announced[t.local] && t.local.charAt(0) === "l") {
          announced[t.local] = true;
          if (TVL.activeTab() === "coach") b.announce.textContent = CoachCore.plain(t.answer);
          else { dotOn = true; dot(); }
        }
      });
      Array.prototype.slice.call(list.children).forEach(function (n) { if (!keep[n.getAttribute("data-local")]) list.removeChild(n); });
    }
    // Chips.
    var asked = st.turns.map(function (t) { return t.chip; });
    var chips = hideBar ? [] : st.chips.filter(function (c) { return c && c.id && asked.indexOf(c.id) < 0; });
    b.chips.hidden = !chips.length;
    b.chips.innerHTML = chips.map(function (c) {
      return '<button type="button" class="chip coach-chip" data-chip="' + esc(c.id) + '"' + (why && why !== "busy" ? " disabled" : "") + ">" +
        (c.area ? Notas.crest(c.area, 14) : "") + esc(c.q) + "</button>";
    }).join("");
    // Input bar.
    b.bar.hidden = hideBar;
    var off = ["offline", "unavailable", "signed_out", "loading"].indexOf(why) >= 0;
    b.input.disabled = off;
    b.send.disabled = off;
    b.send.textContent = core.isStreaming() ? "Parar" : editing ? "Reenviar" : "Perguntar";
    b.hint.textContent = why === "offline" ? "Sem internet: dá pra ler as conversas; perguntar volta quando a conexão voltar."
      : editing ? "Editando sua pergunta · Esc cancela" : core.isStreaming() ? "Esc para a resposta"
      : st.notice === "busy" ? "Espera a resposta chegar." : "";
    if (follow) b.thread.scrollTop = b.thread.scrollHeight;
    else b.latest.hidden = false;
    drawBubble();
  }

  // The dot on the rail item: made again when the rail was rebuilt, shown until the tab is opened.
  function dot() {
    var btn = document.getElementById("tab-coach");
    if (!btn) return;
    var d = btn.querySelector(".rail-dot");
    if (!d) {
      d = el("span", "rail-dot");
      d.setAttribute("role", "img");
      d.setAttribute("aria-label", "Resposta nova");
      btn.appendChild(d);
    }
    d.hidden = !dotOn;
  }

  // --- the post-game panel and bubble ----------------------------------------------------

  // The panel's place on Partidas: under the toolbar pinned at the top, above the match cards.
  function host() {
    var panel = document.getElementById("panel-matches");
    if (!panel) return null;
    var h = document.getElementById("postgame");
    if (!h) {
      h = el("div", "postgame");
      h.id = "postgame";
      var bar = panel.querySelector(".toolbar");
      if (bar) bar.parentNode.insertBefore(h, bar.nextSibling);
      else panel.insertBefore(h, panel.firstChild);
    }
    return h;
  }

  function fetchGrades(matchId) {
    var g = grades[matchId];
    if (g && (g.value || Date.now() - g.at < NULL_GRADES_MS)) return Promise.resolve(g.value);
    return TVL.invoke("match_grades", { matchId: matchId }).catch(function () { return null; }).then(function (v) {
      var value = v && typeof v === "object" ? v : null;
      grades[matchId] = { value: value, at: Date.now() };
      return value;
    });
  }

  // The newest game's panel: its frame at once while the grades are on their way (so the list
  // under it does not move when they come), drawn whole when they land, its pictures put in as
  // they come. A game without grades has no panel.
  function drawPanel(view) {
    var h = host();
    if (!h) return;
    var row = games[0];
    if (!row) { h.innerHTML = ""; panelKey = null; return; }
    if (!grades[row.id] && panelKey !== "wait " + row.id) {
      panelKey = "wait " + row.id;
      Notas.postGame(h, { match: row, grades: null, view: view, loading: true });
    }
    fetchGrades(row.id).then(function (g) {
      if (!g) { h.innerHTML = ""; panelKey = null; return; }
      var key = JSON.stringify([row, g.view, view.riotId]);
      if (key === panelKey) return;
      panelKey = key;
      bubbleKey = null;
      var hero = view.home && view.home.hero;
      Notas.postGame(h, {
        match: row, grades: g, view: view,
        onSite: function (url) { return TVL.invoke("open_site", { url: url }); },
        onDrill: function () { TVL.showTab("drills"); },
        onAsk: function () { TVL.coach.open(row.id); }
      });
      if (!openMatch || (openMatch !== row.id && !core.isStreaming())) open(row.id, false);
      drawBubble();
      Promise.all([TVL.art(Notas.splashFor(row, hero)), TVL.art(row.iconUrl)]).then(function (pics) {
        if (panelKey === key) Notas.pictures(h, pics[0], pics[1]);
      });
    });
  }

  function drawBubble() {
    var slot = document.querySelector("#postgame [data-coach-slot]");
    if (!slot || !core) return;
    var st = core.state();
    var row = games[0];
    var key = JSON.stringify([st.live, st.match, st.chips.map(function (c) { return c.id; }), st.phase]);
    if (key === bubbleKey) return;
    bubbleKey = key;
    if (!row || st.live || st.phase === "unavailable" || st.phase === "signed_out" || st.match !== row.id) { slot.innerHTML = ""; return; }
    slot.innerHTML = '<div class="coach-post"><span class="coach-tag">pergunta aí!</span>' + mascot() +
      "<p>" + esc(st.greet || "Pergunta o que quiser da partida: eu te mostro o momento e de onde vem a dica.") + "</p>" +
      '<div class="coach-post-chips">' + st.chips.slice(0, BUBBLE_CHIPS).map(function (c) {
        return '<button type="button" class="chip" data-chip="' + esc(c.id) + '"' + (st.phase !== "ready" ? " disabled" : "") + ">" + esc(c.q) + "</button>";
      }).join("") + '</div><button type="button" class="btn btn-main coach-ask">Pergunta pro coach</button></div>';
    slot.querySelector(".coach-ask").addEventListener("click", function () { TVL.coach.open(row.id); });
    Array.prototype.forEach.call(slot.querySelectorAll("[data-chip]"), function (b) {
      b.addEventListener("click", function () {
        var c = st.chips.filter(function (x) { return x.id === b.getAttribute("data-chip"); })[0];
        TVL.showTab("coach");
        if (c) core.ask(c.q, c.id);
      });
    });
  }

  // --- main view and events --------------------------------------------------------------

  function onView(view) {
    if (!view || !view.signedIn) return;
    lastView = view;
    games = (view.home && Array.isArray(view.home.matches) ? view.home.matches : []).slice(0, GAMES);
    dot();
    ready.then(function () {
      core.setLive(live(view));
      if (!openMatch && games.length) open(games[0].id, false);
      drawPanel(view);
      schedule();
    });
  }

  ready = chooseTransport().then(function () {
    core = CoachCore.createCoach(transport, schedule, function () { return Date.now(); }, "desktop");
  });

  TVL.registerTab({
    id: "coach",
    label: "Coach",
    order: 5,
    icon: '<svg viewBox="0 0 24 24" width="24" height="24"><g fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">' +
      '<path d="M4 5.5h16v10H10l-5 4v-4H4z"/><path d="M8.5 9.5h7M8.5 12.5h4"/></g></svg>',
    render: function (panel) { build(panel); schedule(); },
    onShow: function (panel) {
      build(panel);
      dotOn = false;
      dot();
      open(openMatch, false);
      setTimeout(function () {
        if (!built.input.disabled) built.input.focus();
        built.thread.scrollTop = built.thread.scrollHeight;
      }, SHOW_MS);
    }
  });

  TVL.coach = {
    open: function (matchId) { TVL.showTab("coach"); return open(matchId || null, true); },
    state: function () { return core ? core.state() : null; }
  };

  TVL.onView(onView);
  if (TVL.view()) onView(TVL.view());
  window.addEventListener("online", function () { ready.then(function () { core.setOnline(true); if (openMatch) core.load(openMatch); }); });
  window.addEventListener("offline", function () { ready.then(function () { core.setOnline(false); }); });
  if (bridge && bridge.listen) {
    Promise.resolve(bridge.listen("tvl://grades", function (e) {
      var id = e && e.payload;
      if (typeof id === "string") delete grades[id];
      panelKey = null;
      if (lastView) drawPanel(lastView);
    })).catch(function () {});
  }
})();
