// TVL: the page frame of the main window. Tab registry and rail, keyboard, window buttons,
// toast, the view loop, pictures through the core, the brand mark and the signed-out screen.
// Takes: ButtonAction, Dom, Fmt, Motifs, __TVL_SHELL__ (the shell's bridge).
var TVL = (function () {
  "use strict";

  var PRODUCT = "Tovrel";
  // The title the page opens with, which the signed-out screen keeps.
  var SIGNED_OUT_TITLE = "Início · " + PRODUCT;
  var VIEW_EVERY_MS = 15000;
  var TOAST_MS = 3200;
  var SNAP_HOVER_MS = 650;
  var TYPE_STEP_MS = 45;
  var DEFAULT_SPLASH = "https://ddragon.leagueoflegends.com/cdn/img/champion/splash/Jinx_0.jpg";
  var TAB_KEY = "tvl.tab";
  // The first screen waits this long at most for what it is held for.
  var BOOT_HOLD_MS = 400;

  var $ = function (id) { return document.getElementById(id); };
  var tabs = [];          // in registration order: { id, rec, order, seq, panel, button }
  var byId = {};
  var active = null;
  var remembered = readStored();
  var current = null;
  var arrivedAt = 0;
  var viewSubs = [];
  var pics = {};

  function readStored() {
    try { return window.localStorage.getItem(TAB_KEY); } catch (e) { return null; }
  }

  function store(id) {
    try { window.localStorage.setItem(TAB_KEY, id); } catch (e) { /* nothing is remembered */ }
  }

  function reduced() {
    return window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  }

  var invoke = Dom.invoke, el = Dom.el;

  function report(err) {
    console.error(err);
  }

  // --- tabs and rail -------------------------------------------------------------------

  function railOrder() {
    return tabs.slice().sort(function (a, b) { return a.order - b.order || a.seq - b.seq; });
  }

  function makeButton(t) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = "rail-btn";
    b.id = "tab-" + t.id;
    b.setAttribute("role", "tab");
    b.setAttribute("aria-controls", "panel-" + t.id);
    b.addEventListener("click", function () { showTab(t.id); });
    return b;
  }

  function paintButton(t, n) {
    var b = t.button;
    b.textContent = "";
    var icon = document.createElement("span");
    icon.className = "rail-icon";
    icon.setAttribute("aria-hidden", "true");
    icon.innerHTML = t.rec.icon || "";
    var label = document.createElement("span");
    label.className = "rail-label";
    label.textContent = t.rec.label;
    var num = document.createElement("span");
    num.className = "rail-num";
    num.setAttribute("aria-hidden", "true");
    num.textContent = String(n);
    b.appendChild(icon);
    b.appendChild(label);
    b.appendChild(num);
    b.title = t.rec.label + " (" + n + ")";
  }

  function rebuildRail() {
    var rail = $("rail"), panels = $("panels");
    rail.textContent = "";
    railOrder().forEach(function (t, i) {
      paintButton(t, i + 1);
      rail.appendChild(t.button);
      if (!t.panel.parentNode) panels.appendChild(t.panel);
    });
  }

  function renderTab(t, view) {
    try { t.rec.render(t.panel, view); } catch (e) { report(e); }
  }

  function registerTab(rec) {
    if (!rec || typeof rec.id !== "string" || !rec.id) return;
    var t = byId[rec.id];
    var order = typeof rec.order === "number" ? rec.order : t ? t.order : 50;
    if (t) {
      t.panel.textContent = "";
    } else {
      t = { id: rec.id, seq: tabs.length, panel: document.createElement("section") };
      t.panel.id = "panel-" + rec.id;
      t.panel.className = "panel";
      t.panel.setAttribute("role", "tabpanel");
      t.panel.setAttribute("aria-labelledby", "tab-" + rec.id);
      t.panel.hidden = true;
      t.button = makeButton(t);
      tabs.push(t);
      byId[rec.id] = t;
    }
    t.rec = rec;
    t.order = order;
    rebuildRail();
    var first = railOrder()[0];
    var open = byId[remembered] ? remembered : byId[active] ? active : first.id;
    showTab(open, true);
    if (current && current.signedIn) renderTab(t, current);
  }

  function showTab(id, fromRebuild) {
    var t = byId[id];
    if (!t) return;
    var changed = active !== id;
    active = id;
    if (!fromRebuild) {
      remembered = id;
      store(id);
    }
    tabs.forEach(function (x) {
      var on = x === t;
      x.panel.hidden = !on;
      x.button.setAttribute("aria-selected", on ? "true" : "false");
      x.button.tabIndex = on ? 0 : -1;
    });
    document.title = t.rec.label + " · " + PRODUCT;
    if (t.rec.onShow && (changed || !fromRebuild)) {
      try { t.rec.onShow(t.panel, current); } catch (e) { report(e); }
    }
  }

  function publish(view) {
    railOrder().forEach(function (t) { renderTab(t, view); });
    viewSubs.slice().forEach(function (fn) {
      try { fn(view); } catch (e) { report(e); }
    });
  }

  function onView(fn) {
    if (typeof fn === "function") viewSubs.push(fn);
  }

  // --- keyboard -------------------------------------------------------------------------

  var TEXT_INPUTS = ["text", "search", "email", "url", "tel", "password", "number"];

  function typingTarget(el) {
    if (!el || !el.tagName) return false;
    var tag = el.tagName.toLowerCase();
    if (tag === "textarea" || tag === "select" || el.isContentEditable) return true;
    return tag === "input" && TEXT_INPUTS.indexOf((el.type || "text").toLowerCase()) >= 0;
  }

  function dialogOpen() {
    return !!document.querySelector("dialog[open], [aria-modal='true']:not([hidden])");
  }

  function onKey(e) {
    if (e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;
    var rail = $("rail");
    if (rail.contains(document.activeElement) && /^Arrow(Up|Down|Left|Right)$/.test(e.key)) {
      var list = railOrder();
      if (!list.length) return;
      var at = Math.max(0, list.indexOf(byId[active]));
      var step = e.key === "ArrowDown" || e.key === "ArrowRight" ? 1 : -1;
      var next = list[(at + step + list.length) % list.length];
      e.preventDefault();
      showTab(next.id);
      next.button.focus();
      return;
    }
    if (!/^[1-9]$/.test(e.key) || typingTarget(e.target) || typingTarget(document.activeElement) || dialogOpen()) return;
    if (!current) return;
    var n = Number(e.key);
    if (current.signedIn) {
      var t = railOrder()[n - 1];
      if (!t) return;
      e.preventDefault();
      showTab(t.id);
      t.button.focus();
    } else {
      var btn = document.querySelectorAll("#signed-out .signin-btn")[n - 1];
      if (!btn) return;
      e.preventDefault();
      btn.click();
    }
  }

  // --- window buttons -------------------------------------------------------------------

  function paintMax(maximized) {
    if (typeof maximized !== "boolean") return;
    var b = $("win-max");
    var label = maximized ? "Restaurar" : "Maximizar";
    b.title = label;
    b.setAttribute("aria-label", label);
    b.classList.toggle("is-max", maximized);
  }

  function winAction(action) {
    return invoke("win_action", { action: action }).then(paintMax, function () {});
  }

  function wireWindowButtons() {
    var max = $("win-max");
    var snapTimer = null;
    var cancelSnap = function () { clearTimeout(snapTimer); snapTimer = null; };
    $("win-min").addEventListener("click", function () { winAction("minimize"); });
    $("win-close").addEventListener("click", function () { winAction("close"); });
    max.addEventListener("click", function () { winAction("maximize"); });
    max.addEventListener("mouseenter", function () {
      cancelSnap();
      snapTimer = setTimeout(function () { snapTimer = null; winAction("snap"); }, SNAP_HOVER_MS);
    });
    max.addEventListener("mouseleave", cancelSnap);
    max.addEventListener("mousedown", cancelSnap);
    window.addEventListener("resize", function () { winAction("state"); });
  }

  // --- toast ----------------------------------------------------------------------------

  var toastEl = null, toastTimer = null;

  function toast(text) {
    if (!toastEl) {
      toastEl = document.createElement("div");
      toastEl.className = "toast";
      toastEl.setAttribute("role", "status");
      document.body.appendChild(toastEl);
    }
    toastEl.textContent = String(text);
    toastEl.classList.add("show");
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { toastEl.classList.remove("show"); }, TOAST_MS);
  }

  // --- empty states ---------------------------------------------------------------------

  // A box for a list with nothing in it (or nothing yet): a doodle, a hand-written title and a line.
  function emptyState(cls, doodle, color, size, title, line) {
    var box = el("div", cls);
    var art = el("span", "empty-art");
    art.setAttribute("data-doodle", doodle);
    art.setAttribute("data-color", color);
    art.setAttribute("data-size", String(size));
    box.appendChild(art);
    box.appendChild(el("p", "empty-title", title));
    if (line) box.appendChild(el("p", "empty-text", line));
    Motifs.init(box);
    return box;
  }

  // --- pictures -------------------------------------------------------------------------

  // One answer per address for the page's lifetime; a failure means no picture.
  function art(url) {
    if (typeof url !== "string" || !url) return Promise.resolve(null);
    if (!pics[url]) {
      pics[url] = invoke("art", { url: url }).then(function (d) {
        return typeof d === "string" && d.indexOf("data:") === 0 ? d : null;
      }, function () { return null; });
    }
    return pics[url];
  }

  function clearPicture(img) {
    img.removeAttribute("src");
    img.classList.remove("in");
    img.__shown = null;
  }

  // Shows the picture at url in img; a splash that fails falls back once to the default one.
  function picture(img, url, splash) {
    if (!img) return;
    var want = typeof url === "string" && url ? url : splash ? DEFAULT_SPLASH : null;
    img.__want = want;
    if (!want) { clearPicture(img); return; }
    if (img.__shown === want) return;
    art(want).then(function (data) {
      if (img.__want !== want) return;
      if (!data) {
        if (splash && want !== DEFAULT_SPLASH) picture(img, DEFAULT_SPLASH, false);
        else clearPicture(img);
        return;
      }
      img.classList.remove("in");
      img.__shown = want;
      img.src = data;
      var show = function () { if (img.__shown === want) img.classList.add("in"); };
      if (img.decode) img.decode().then(show, show); else show();
    });
  }

  // --- view loop ------------------------------------------------------------------------

  function now() {
    if (!current) return Math.floor(Date.now() / 1000);
    return Number(current.now) + Math.floor((Date.now() - arrivedAt) / 1000);
  }

  function paintChip(status) {
    var chip = Fmt.clientChip(status);
    var el = $("client");
    el.textContent = chip.text;
    el.setAttribute("data-tone", chip.tone);
  }

  // Reads the first screen waits for (the update bar's), so that what they draw is there from its
  // first paint and does not push the screen down a moment later.
  var bootHolds = [], booted = false;
  function holdBoot(work) {
    if (!booted) bootHolds.push(Promise.resolve(work).catch(function () {}));
  }
  function bootWait(view) {
    if (booted || !bootHolds.length) return view;
    var bound = new Promise(function (done) { setTimeout(done, BOOT_HOLD_MS); });
    return Promise.race([Promise.all(bootHolds), bound]).then(function () { return view; });
  }

  function render() {
    return invoke("view").then(bootWait).then(function (view) {
      if (!view || typeof view !== "object") return;
      current = view;
      arrivedAt = Date.now();
      booted = true;
      $("boot").hidden = true;
      paintChip(view.status);
      var signedIn = !!view.signedIn;
      $("signed-out").hidden = signedIn;
      $("shell").hidden = !signedIn;
      document.body.setAttribute("data-signed-in", signedIn ? "true" : "false");
      if (!signedIn) {
        document.title = SIGNED_OUT_TITLE;
        picture($("splash"), DEFAULT_SPLASH, true);
        return;
      }
      if (byId[active]) document.title = byId[active].rec.label + " · " + PRODUCT;
      publish(view);
    }, function () { /* the page stays as it was until the next trigger */ });
  }

  // --- brand mark -----------------------------------------------------------------------

  function wireBrand() {
    var brand = $("brand");
    var bold = brand.querySelector(".brand-bold");
    var short = bold.textContent;
    var full = PRODUCT.toUpperCase();
    var timer = null;
    function typeTo(target) {
      clearInterval(timer);
      if (reduced()) { bold.textContent = target; return; }
      timer = setInterval(function () {
        var cur = bold.textContent;
        if (cur === target) { clearInterval(timer); return; }
        bold.textContent = target.indexOf(cur) === 0 ? target.slice(0, cur.length + 1) : cur.slice(0, -1);
      }, TYPE_STEP_MS);
    }
    brand.addEventListener("mouseenter", function () { brand.classList.add("typed"); typeTo(full); });
    brand.addEventListener("mouseleave", function () { brand.classList.remove("typed"); typeTo(short); });
  }

  // --- signed-out screen ----------------------------------------------------------------

  var SIGNIN_REST = "Mesma conta do site";

  // The sign-in waiting for the browser: Esc ends it, the button back to rest and in focus.
  var signingIn = null;

  function cancelSignIn(e) {
    if (e.key !== "Escape" || !signingIn || signingIn.cancelled || dialogOpen()) return;
    e.preventDefault();
    signingIn.cancelled = true;
    invoke("sign_in_cancel").catch(function () {});
  }

  function signIn(btn, msg) {
    var attempt = { cancelled: false };
    var failure = "";
    signingIn = attempt;
    msg.textContent = "Continua no navegador e volta aqui";
    msg.removeAttribute("data-tone");
    ButtonAction.action(btn, {
      into: ".signin-label",
      loading: "Abrindo o navegador…",
      done: "Pronto!",
      error: "Não deu pra entrar · Tentar de novo"
    }, function (set) {
      var later = setTimeout(function () { set("Entrando…"); }, 1500);
      return invoke("sign_in", { provider: btn.getAttribute("data-provider") }).then(
        function (v) { clearTimeout(later); return v; },
        function (e) {
          clearTimeout(later);
          if (attempt.cancelled) throw ButtonAction.CANCELLED;
          failure = String(e);
          throw e;
        });
    }).then(function (ok) {
      if (signingIn === attempt) signingIn = null;
      // A failure reads as the core tells it; a cancelled one goes back to the line at rest.
      msg.textContent = ok ? "Pronto!" : failure || SIGNIN_REST;
      if (failure) msg.setAttribute("data-tone", "bad");
      if (attempt.cancelled && btn.isConnected) btn.focus();
      render();
    });
  }

  function wireSignIn() {
    var msg = $("signin-msg");
    Array.prototype.forEach.call(document.querySelectorAll("#signed-out .signin-btn"), function (btn) {
      btn.addEventListener("click", function () {
        if (btn.getAttribute("data-state") === "loading") return;
        signIn(btn, msg);
      });
    });
    document.addEventListener("keydown", cancelSignIn);
  }

  // --- start ----------------------------------------------------------------------------

  function start() {
    wireWindowButtons();
    wireBrand();
    wireSignIn();
    document.addEventListener("keydown", onKey);
    window.addEventListener("focus", function () { render(); });
    setInterval(render, VIEW_EVERY_MS);
    var bridge = window.__TVL_SHELL__;
    if (bridge && bridge.listen) {
      Promise.resolve(bridge.listen("tvl://changed", function () { render(); })).catch(function () {});
    }
    render();
  }

  document.addEventListener("DOMContentLoaded", start);

  return {
    PRODUCT: PRODUCT,
    DEFAULT_SPLASH: DEFAULT_SPLASH,
    registerTab: registerTab,
    showTab: function (id) { showTab(id, false); },
    activeTab: function () { return active; },
    onView: onView,
    holdBoot: holdBoot,
    publish: publish,
    view: function () { return current; },
    now: now,
    invoke: invoke,
    art: art,
    picture: picture,
    render: render,
    action: function (btn, labels, work) { return ButtonAction.action(btn, labels, work); },
    busy: function (btn, work) { return ButtonAction.action(btn, { loading: "Aguarde…" }, work); },
    toast: toast,
    emptyState: emptyState
  };
})();
