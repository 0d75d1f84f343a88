// The pages' way to the core: commands, events, streaming channels and the window's own
// operations over one ordered WebSocket to the shell. Loaded before every other script.
(function () {
  "use strict";

  var KEY = "__tvl_join";
  var query = new URLSearchParams(location.search);
  var join = null;
  try { join = JSON.parse(sessionStorage.getItem(KEY) || "null"); } catch (e) { join = null; }
  if (location.hash.length > 1) {
    join = { label: query.get("label") || "main", token: location.hash.slice(1) };
    try { sessionStorage.setItem(KEY, JSON.stringify(join)); } catch (e) { /* private mode: this load only */ }
    // The token stays out of the address bar, history and anything the page copies.
    history.replaceState(null, "", location.pathname + location.search);
  }
  var label = (join && join.label) || query.get("label") || "main";

  var nextId = 1;
  var pending = {};    // call id -> {resolve, reject}
  var listeners = {};  // event -> [{id, handler}]
  var channels = {};   // channel id -> Channel
  var queue = [];
  var socket = null;
  var closed = false;

  function send(msg) {
    if (closed) return false;
    var text = JSON.stringify(msg);
    if (socket && socket.readyState === 1) socket.send(text); else queue.push(text);
    return true;
  }

  function request(msg) {
    return new Promise(function (resolve, reject) {
      msg.id = nextId++;
      pending[msg.id] = { resolve: resolve, reject: reject };
      if (!send(msg)) { delete pending[msg.id]; reject("the shell is gone"); }
    });
  }

  function deliver(event, payload) {
    (listeners[event] || []).slice().forEach(function (l) {
      try { l.handler({ event: event, payload: payload }); } catch (e) { console.error(e); }
    });
  }

  function onMessage(e) {
    var msg;
    try { msg = JSON.parse(e.data); } catch (err) { return; }
    if (msg.t === "reply") {
      var p = pending[msg.id];
      if (!p) return;
      delete pending[msg.id];
      if (msg.ok) p.resolve(msg.value); else p.reject(String(msg.error));
    } else if (msg.t === "event") {
      deliver(msg.event, msg.payload);
    } else if (msg.t === "channel") {
      var c = channels[msg.channel];
      if (c && typeof c.onmessage === "function") c.onmessage(msg.message);
    } else if (msg.t === "geometry") {
      // Applied where the browser lets a page move its own window; ignored elsewhere.
      try {
        if (msg.width && msg.height) window.resizeTo(Math.round(msg.width), Math.round(msg.height));
        if (msg.x !== undefined && msg.y !== undefined) window.moveTo(Math.round(msg.x), Math.round(msg.y));
      } catch (err) { /* not allowed here */ }
    } else if (msg.t === "focus") {
      try { window.focus(); } catch (err) { /* not allowed here */ }
    }
  }

  function connect() {
    if (!join || !join.token) { closed = true; return; }
    var url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/__tvl/ws?label=" +
      encodeURIComponent(label) + "&token=" + encodeURIComponent(join.token);
    socket = new WebSocket(url);
    socket.onopen = function () {
      var q = queue; queue = [];
      q.forEach(function (t) { socket.send(t); });
      reportSize();
    };
    socket.onmessage = onMessage;
    socket.onclose = function () {
      closed = true;
      Object.keys(pending).forEach(function (id) { pending[id].reject("the shell is gone"); });
      pending = {};
    };
  }

  function reportSize() {
    send({ t: "size", width: window.innerWidth, height: window.innerHeight, scale: window.devicePixelRatio || 1 });
  }

  function Channel() {
    this.id = nextId++;
    this.onmessage = null;
    channels[this.id] = this;
  }

  // Channels inside the arguments travel as their id; the core sends on them while it runs.
  function wire(args) {
    var out = {};
    Object.keys(args || {}).forEach(function (k) {
      var v = args[k];
      out[k] = v instanceof Channel ? { __tvlChannel: v.id } : v;
    });
    return out;
  }

  var shell = {
    invoke: function (command, args) {
      return request({ t: "invoke", cmd: String(command), args: wire(args) });
    },
    listen: function (event, handler) {
      var entry = { id: nextId++, handler: handler };
      (listeners[event] = listeners[event] || []).push(entry);
      return Promise.resolve(function () {
        listeners[event] = (listeners[event] || []).filter(function (l) { return l !== entry; });
      });
    },
    emit: function (event, payload) {
      return request({ t: "emit", event: String(event), payload: payload === undefined ? null : payload });
    },
    emitTo: function (target, event, payload) {
      return request({ t: "emitTo", label: String(target), event: String(event), payload: payload === undefined ? null : payload });
    },
    Channel: Channel,
    window: {
      label: label,
      toggleMaximize: function () { return request({ t: "window", op: "toggleMaximize" }); },
      startDragging: function () { return request({ t: "window", op: "startDragging" }); }
    }
  };

  document.addEventListener("mousedown", function (e) {
    var t = e.target;
    if (e.button !== 0 || !t || !t.closest || t.closest("button, a, input, select, textarea")) return;
    if (t.closest("[data-tvl-drag-region]")) shell.window.startDragging().catch(function () {});
  });
  window.addEventListener("resize", reportSize);

  window.__TVL_SHELL__ = shell;
  connect();
})();
