// The Drills tab: the drill list with targets and records, the champion picker, the launcher's
// progress, the drill in progress and the last result. Everything is drawn from drills_view;
// catalogue texts are set as text, never as markup.
// Takes: Dom; TVL: activeTab, emptyState, invoke, registerTab.
(function () {
  "use strict";

  var ICON = '<svg viewBox="0 0 24 24" width="24" height="24"><g fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' +
    '<path d="M6.5 6.5v11M17.5 6.5v11M3.5 9v6M20.5 9v6M6.5 12h11"/></g></svg>';
  var LAUNCH_TEXT = {
    confirmLeave: "Você está em outro lobby. Sair dele e abrir o Modo de Treino?",
    creatingLobby: "Abrindo o Modo de Treino…",
    champSelect: "Travando o campeão…",
    loading: "Carregando o jogo…",
    inDrill: "Valendo! O app está contando."
  };
  var BUSY_LAUNCH = ["blocked", "confirmLeave", "creatingLobby", "champSelect", "loading"];
  var PERIOD_MS = 1000;

  var LOADING_CARDS = 3;

  var panel = null, section = null, live = null, pick = null, list = null, none = null;
  var listKey = null, picking = null, pickedFrom = null, lastView = null, timersOn = false;
  var NOT_COUNTED = "O site não contou esse treino.";

  var el = Dom.el;

  function mount(p) {
    panel = p;
    if (section && section.parentNode === panel) return;
    panel.textContent = "";
    section = el("section", "block drills");
    section.id = "drills";
    section.setAttribute("aria-labelledby", "h-drills");
    var h = el("h2", "h3", "Treinos");
    h.id = "h-drills";
    live = el("div", "drill-live");
    live.hidden = true;
    pick = el("div", "drill-pick");
    pick.setAttribute("role", "dialog");
    pick.hidden = true;
    list = el("ul", "mlist");
    // Until the first view: cards of placeholder lines where the drills will be.
    for (var i = 0; i < LOADING_CARDS; i++) {
      list.appendChild(el("li", "mcard is-loading", [el("span", "drill-icon skeleton"),
        el("div", "drill-body", [el("span", "skeleton line-1"), el("span", "skeleton line-2")]), el("span", "skeleton line-btn")]));
    }
    list.setAttribute("aria-busy", "true");
    none = TVL.emptyState("empty drill-none", "circle", "cyan", 72, "em breve", "Treinos rápidos pra fazer entre as partidas.");
    none.hidden = true;
    section.append(h, live, pick, list, none);
    panel.appendChild(section);
    listKey = null;
    startTimers();
  }

  function shown() {
    if (window.TVL && typeof TVL.activeTab === "function") return TVL.activeTab() === "drills";
    var p = document.getElementById("panel-drills");
    return !!p && !p.hidden;
  }

  function startTimers() {
    if (timersOn) return;
    timersOn = true;
    document.addEventListener("keydown", onEscape);
    setInterval(function () { if (section && section.isConnected) refresh(); }, PERIOD_MS);
    setInterval(function () {
      if (shown() && document.visibilityState === "visible") TVL.invoke("drills_seen").catch(function () {});
    }, PERIOD_MS);
  }

  function refresh() {
    return TVL.invoke("drills_view").then(function (v) {
      if (!v || typeof v !== "object") return;  // not a view: skip this refresh
      lastView = v;
      paint(v);
    }, function () {});
  }

  function busy(v) {
    var running = v.live && v.live.state === "running";
    var launch = v.launch && BUSY_LAUNCH.indexOf(v.launch.state) >= 0;
    return !!(running || launch);
  }

  function clock(s) {
    var total = Math.round(s);
    var m = Math.floor(total / 60), sec = total % 60;
    return m + ":" + (sec < 10 ? "0" : "") + sec;
  }

  function resultText(shownResult) {
    switch (shownResult.kind) {
      case "farm": return (shownResult.cs === null || shownResult.cs === undefined ? "–" : shownResult.cs) + " CS";
      case "jungle": return typeof shownResult.clearS === "number" ? clock(shownResult.clearS) : "clear incompleto";
      case "combo": {
        var s = shownResult.summary || {};
        return s.ok + "/" + s.reps + " certos";
      }
      default: return typeof shownResult.atS === "number" ? "level 3 aos " + Math.round(shownResult.atS) + "s" : "–";
    }
  }

  function paintLive(v) {
    live.textContent = "";
    live.removeAttribute("role");
    live.removeAttribute("aria-label");
    var l = v.launch || { state: "idle" };
    var answers = null;  // the question before leaving a lobby keeps its two answers side by side
    // "Valendo!" only once the clock runs and nothing keeps the reps from counting.
    var counting = !!(v.live && v.live.state === "running" && !v.live.note);
    if (l.state !== "idle" && (l.state !== "inDrill" || counting)) {
      var text = l.state === "blocked" || l.state === "failed" ? l.reason : LAUNCH_TEXT[l.state];
      if (text) {
        live.appendChild(el("p", "launch " + l.state.toLowerCase(), text));
        if (l.state === "confirmLeave") {
          var leave = el("button", "go-btn", "Sair e abrir →");
          leave.type = "button";
          leave.addEventListener("click", function () { TVL.invoke("drills_confirm_leave").then(refresh, refresh); });
          answers = el("div", "launch-acts");
          answers.appendChild(leave);
          live.appendChild(answers);
          // The question is a confirm box: Esc answers it as "Cancelar".
          live.setAttribute("role", "alertdialog");
          live.setAttribute("aria-label", text);
        }
      }
    }
    if (v.live && v.current) {
      var box = el("div", "drill-now");
      box.appendChild(el("div", "name", v.current.title));
      var st = v.live.state;
      if (st === "waiting") {
        box.appendChild(el("div", "big", "Abre o Modo de Treino"));
        box.appendChild(el("div", "rule", v.current.rule || ""));
      } else if (st === "setup") {
        box.appendChild(el("div", "big", "Monta o setup"));
        box.appendChild(el("div", "rule", "Falta: " + (v.live.missing || []).join(", ") +
          ". Usa o painel do Modo de Treino e a loja; o tempo começa quando estiver pronto."));
      } else if (st === "running") {
        box.appendChild(el("div", "big", v.live.headline));
        if (v.live.note) box.appendChild(el("div", "keys-lost", v.live.note));
        box.appendChild(el("div", "meta", "meta " + ((v.current.target || {}).label || "")));
        var bar = el("div", "lpbar"), inner = el("i");
        inner.style.width = Math.round((v.live.progress || 0) * 100) + "%";
        bar.appendChild(inner);
        box.appendChild(bar);
      }
      var end = el("button", "btn ghost", st === "running" ? "Encerrar" : "Cancelar");
      end.type = "button";
      end.addEventListener("click", function () { TVL.invoke("drills_cancel").then(refresh, refresh); });
      (answers || box).appendChild(end);
      live.appendChild(box);
    } else if (v.result && v.result.shown && !v.live) {
      var r = v.result.shown;
      var done = el("div", "drill-now done " + (r.ok ? "hit" : "miss"));
      done.appendChild(el("div", "name", r.ok ? "Bateu a meta!" : "Ainda não bateu a meta"));
      done.appendChild(el("div", "big", resultText(r)));
      var stored = v.result.stored;
      if (stored && stored.status !== "counted") {
        done.appendChild(el("div", "nocount", "não conta"));
        done.appendChild(el("div", "nocount-why", typeof stored.reason === "string" && stored.reason ? stored.reason : NOT_COUNTED));
      }
      live.appendChild(done);
    }
    live.hidden = !live.firstChild;
  }

  function bestKey(d) {
    return d.drillId === "combo" ? "combo:" + ((d.params || {}).comboId || "") : d.drillId;
  }
  function isArmed(d, armed) {
    if (!armed || armed.drillId !== d.drillId) return false;
    return d.drillId !== "combo" || (armed.params || {}).comboId === (d.params || {}).comboId;
  }

  function paintList(v) {
    var isBusy = busy(v);
    var key = JSON.stringify([(v.list || []).map(function (d) { return [d.title, (d.target || {}).label]; }), v.best,
      v.armed ? v.armed.drillId : null, isBusy]);
    if (key === listKey || picking) return;
    listKey = key;
    list.textContent = "";
    list.removeAttribute("aria-busy");
    list.hidden = !(v.list || []).length;
    none.hidden = !list.hidden;
    (v.list || []).forEach(function (d) {
      var armed = isArmed(d, v.armed);
      var li = el("li", "mcard drill" + (armed ? " armed" : ""));
      var glyph = d.drillId === "combo" ? "⚡" : d.drillId === "jungle-clear" ? "🌿" : "";
      li.appendChild(el("span", glyph ? "drill-icon glyph" : "drill-icon", glyph || "CS"));
      var body = el("div", "drill-body");
      body.appendChild(el("b", "", d.title));
      var sub = el("div", "drill-target", (d.target || {}).label || "");
      var best = v.best && typeof v.best === "object" ? v.best[bestKey(d)] : null;
      if (best && best.label) sub.appendChild(el("span", "best", "recorde " + best.label));
      body.appendChild(sub);
      // The armed drill says so in words, beside its coloured edge.
      if (armed) body.appendChild(el("span", "drill-armed", "armado pelo site"));
      li.appendChild(body);
      var go = el("button", "go-btn", "Começar →");
      go.type = "button";
      go.disabled = isBusy;
      go.addEventListener("click", function () { openPicker(d, go); });
      li.appendChild(go);
      list.appendChild(li);
    });
  }

  function openPicker(d, from) {
    picking = d;
    pickedFrom = from || null;
    pick.textContent = "";
    pick.setAttribute("aria-label", "Escolher o campeão: " + d.title);
    pick.appendChild(el("b", "pick-name", d.title));
    pick.appendChild(el("p", "rule", d.rule || d.title));
    var select = el("select", "drill-champ");
    var owned = (lastView && lastView.owned) || [];
    owned.forEach(function (o) {
      var opt = el("option", "", o[1]);
      opt.value = String(o[0]);
      if (o[1] === (d.params || {}).champion) opt.selected = true;
      select.appendChild(opt);
    });
    var open = el("button", "cta-main", "Abrir o Modo de Treino →");
    open.type = "button";
    open.addEventListener("click", function () {
      var id = Number(select.value) || 0;
      if (!id) return;
      pick.hidden = true;
      TVL.invoke("drills_start", { drill: d, championId: id }).then(function () {}, function (err) {
        live.textContent = "";
        live.appendChild(el("p", "launch failed", String(err)));
        live.hidden = false;
      }).then(function () { closePicker(); return refresh(); });
    });
    var back = el("button", "btn ghost", "Voltar");
    back.type = "button";
    back.addEventListener("click", closePicker);
    pick.append(select, open, back);
    pick.hidden = false;
    select.focus();
    if (!owned.length) TVL.invoke("drills_owned").then(refresh, refresh);
  }

  // Closes the picker; the list is drawn again only when it changed meanwhile, and the focus goes
  // back to the start button that opened it (or the same drill's, when the list was redrawn).
  function closePicker() {
    var d = picking, from = pickedFrom;
    picking = null;
    pickedFrom = null;
    pick.hidden = true;
    pick.textContent = "";
    if (lastView) paintList(lastView);
    if (!d) return;
    if (!from || !from.isConnected) from = startButtonOf(d);
    if (from) from.focus();
  }

  function startButtonOf(d) {
    var at = (lastView && lastView.list || []).findIndex(function (x) { return x.title === d.title; });
    var cards = list.querySelectorAll(".go-btn");
    return at >= 0 && cards[at] ? cards[at] : cards[0] || null;
  }

  // Esc closes the picker, or answers the lobby question as "Cancelar"; the focus goes back to
  // the drill's start button.
  function onEscape(e) {
    if (e.key !== "Escape" || e.defaultPrevented || !shown() || !section || !section.isConnected) return;
    if (picking) {
      e.preventDefault();
      closePicker();
      return;
    }
    var l = lastView && lastView.launch;
    if (!l || l.state !== "confirmLeave") return;
    e.preventDefault();
    var current = lastView.current;
    TVL.invoke("drills_cancel").then(refresh, refresh).then(function () {
      var to = current ? startButtonOf(current) : list.querySelector(".go-btn");
      if (to) to.focus();
    });
  }

  function paint(v) {
    if (!section) return;
    paintLive(v);
    paintList(v);
  }

  function register() {
    TVL.registerTab({
      id: "drills",
      label: "Drills",
      icon: ICON,
      order: 4,
      render: function (p) { mount(p); },
      onShow: function (p) { mount(p); refresh(); }
    });
  }

  if (window.TVL && typeof TVL.registerTab === "function") register();
  else document.addEventListener("DOMContentLoaded", register);
})();
