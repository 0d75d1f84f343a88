// The shared "Atualizar histórico" button: every copy shows one state of the site's refresh of
// the member's match history (idle, running, cooldown, retry); the limits are the site's.
// Takes: Fmt; TVL: invoke, onView.
// Gives TVL: refreshButton.
(function () {
  "use strict";

  var POLL_MS = 4000;
  var POLL_RETRY_MS = 8000;
  var IDLE_AFTER_MS = 50;

  var state = { phase: "idle", until: 0, doneAt: null };
  var copies = [];
  var inFlight = null;
  var loaded = false;
  var pollTimer = null;
  var idleTimer = null;
  var tick = null;

  var ICON = '<svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" focusable="false"><g fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' +
    '<path d="M20 11a8 8 0 0 0-14.6-4.5"/><path d="M4.6 3v3.8h3.8"/><path d="M4 13a8 8 0 0 0 14.6 4.5"/><path d="M19.4 21v-3.8h-3.8"/></g></svg>';

  function paint() {
    var look = Fmt.refreshButton(state, Date.now());
    copies.forEach(function (b) {
      b.querySelector(".refresh-label").textContent = look.label;
      b.title = look.label;
      b.disabled = !look.enabled;
      b.setAttribute("data-phase", state.phase);
      if (look.busy) b.setAttribute("aria-busy", "true");
      else b.removeAttribute("aria-busy");
    });
  }

  function setState(next) {
    state = next;
    clearInterval(tick);
    tick = null;
    if (state.phase === "cooldown") tick = setInterval(paint, 1000);
    paint();
    if (state.phase === "cooldown" && state.doneAt !== null) {
      TVL.invoke("refresh_account").catch(function () {});
    }
  }

  function poll(after) {
    clearTimeout(pollTimer);
    pollTimer = setTimeout(function () {
      pollTimer = null;
      TVL.invoke("refresh_state").then(function (a) { take(a, true); }, function () { poll(POLL_RETRY_MS); });
    }, after);
  }

  // An answer of sync_now or refresh_state; watched when this page saw the run.
  function take(answer, watched) {
    answer = answer || {};
    clearTimeout(idleTimer);
    if (answer.state === "running") {
      if (state.phase !== "running") setState({ phase: "running", until: 0, doneAt: null });
      poll(POLL_MS);
      return;
    }
    clearTimeout(pollTimer);
    var wait = Number(answer.retryAfterS);
    if (answer.state === "cooldown" && wait > 0) {
      var at = Date.now();
      var next = { phase: "cooldown", until: at + wait * 1000, doneAt: watched ? at : null };
      setState(next);
      idleTimer = setTimeout(function () {
        if (state === next) setState({ phase: "idle", until: 0, doneAt: null });
      }, next.until - at + IDLE_AFTER_MS);
      return;
    }
    setState({ phase: "idle", until: 0, doneAt: null });
  }

  function click() {
    if (inFlight) return inFlight;
    if (state.phase === "running") return Promise.resolve();
    if (state.phase === "cooldown" && state.until > Date.now()) return Promise.resolve();
    setState({ phase: "running", until: 0, doneAt: null });
    inFlight = TVL.invoke("sync_now").then(function (a) { take(a, true); }, function () {
      setState({ phase: "retry", until: 0, doneAt: null });
    }).then(function () { inFlight = null; });
    return inFlight;
  }

  function refreshButton(extraClass) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = "btn btn-refresh" + (extraClass ? " " + extraClass : "");
    b.innerHTML = ICON;
    var label = document.createElement("span");
    label.className = "refresh-label";
    b.appendChild(label);
    b.addEventListener("click", click);
    copies.push(b);
    paint();
    return b;
  }

  TVL.refreshButton = refreshButton;

  TVL.onView(function (view) {
    if (!view.signedIn || loaded) return;
    loaded = true;
    if (state.phase !== "idle" || inFlight) return;
    inFlight = TVL.invoke("refresh_state").then(function (a) { take(a, false); }, function () {})
      .then(function () { inFlight = null; });
  });
})();
