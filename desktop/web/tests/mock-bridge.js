// A scriptable stand-in for the shell's bridge script, with the same surface as
// window.__TVL_SHELL__. Tests set window.__TVL_MOCK_SETUP__ before the page loads and drive it
// through window.__mock. `setup.then` names, per command, the answers other commands give once it
// was called (a cancel that changes the next view).
(function () {
  "use strict";

  var setup = window.__TVL_MOCK_SETUP__ || {};
  var calls = [];
  var listeners = {};
  var held = {};
  var answers = {};
  var channels = [];

  Object.keys(setup.answers || {}).forEach(function (k) { answers[k] = [].concat(setup.answers[k]); });

  function esc(s) {
    return String(s).replace(/[&<>"']/g, function (c) { return "&#" + c.charCodeAt(0) + ";"; });
  }

  // Stand-in pictures: a painted splash or a lettered icon, as the core's data: addresses.
  function picture(url) {
    var name = decodeURIComponent(String(url).split("/").pop().replace(/\.(png|jpe?g|webp)$/i, "").replace(/_\d+$/, ""));
    var svg;
    if (/\/splash\//.test(url)) {
      svg = '<svg xmlns="http://www.w3.org/2000/svg" width="1280" height="720" viewBox="0 0 1280 720">' +
        '<defs><radialGradient id="a" cx="68%" cy="30%" r="70%"><stop offset="0" stop-color="#3a7d8c"/><stop offset=".45" stop-color="#1d2b3a"/><stop offset="1" stop-color="#0b0c09"/></radialGradient>' +
        '<radialGradient id="b" cx="50%" cy="50%" r="50%"><stop offset="0" stop-color="#ff4fb0" stop-opacity=".75"/><stop offset="1" stop-color="#ff4fb0" stop-opacity="0"/></radialGradient>' +
        '<linearGradient id="c" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#22e6ff" stop-opacity=".5"/><stop offset="1" stop-color="#22e6ff" stop-opacity="0"/></linearGradient>' +
        '<filter id="n"><feTurbulence type="fractalNoise" baseFrequency=".012" numOctaves="4" seed="9"/><feColorMatrix values="0 0 0 0 .2 0 0 0 0 .9 0 0 0 0 .8 0 0 0 .35 0"/></filter></defs>' +
        '<rect width="1280" height="720" fill="url(#a)"/><rect width="1280" height="720" filter="url(#n)"/>' +
        '<circle cx="900" cy="210" r="260" fill="url(#b)"/>' +
        '<path d="M0 540 L180 430 L320 500 L520 360 L700 470 L860 380 L1040 460 L1280 350 L1280 720 L0 720Z" fill="#111a20"/>' +
        '<path d="M760 720 C770 560 800 470 860 400 C900 350 960 330 1000 360 C1040 390 1050 460 1040 520 C1030 600 1060 660 1100 720Z" fill="#0e1216"/>' +
        '<circle cx="955" cy="300" r="46" fill="#0e1216"/><path d="M930 270 L900 190 L950 250Z M975 262 L1010 180 L995 258Z" fill="#0e1216"/>' +
        '<path d="M600 0 L640 0 L420 720 L380 720Z" fill="url(#c)" opacity=".5"/><path d="M1120 0 L1136 0 L980 720 L964 720Z" fill="url(#c)" opacity=".35"/>' +
        '<text x="40" y="700" font-family="sans-serif" font-size="18" fill="#ffffff" fill-opacity=".18">' + esc(name) + "</text></svg>";
    } else {
      var hue = 0;
      for (var i = 0; i < name.length; i++) hue = (hue * 31 + name.charCodeAt(i)) % 360;
      svg = '<svg xmlns="http://www.w3.org/2000/svg" width="120" height="120" viewBox="0 0 120 120">' +
        '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(' + hue + ',55%,42%)"/><stop offset="1" stop-color="hsl(' + ((hue + 40) % 360) + ',60%,16%)"/></linearGradient></defs>' +
        '<rect width="120" height="120" fill="url(#g)"/><circle cx="60" cy="48" r="22" fill="#000" fill-opacity=".28"/><path d="M22 120C26 88 42 76 60 76C78 76 94 88 98 120Z" fill="#000" fill-opacity=".28"/>' +
        '<text x="60" y="112" text-anchor="middle" font-family="sans-serif" font-weight="700" font-size="26" fill="#fff" fill-opacity=".9">' + esc(name.slice(0, 2).toUpperCase()) + "</text></svg>";
    }
    return "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg);
  }

  function defaultAnswer(command, args) {
    switch (command) {
      case "view": return setup.view || { signedIn: false, riotId: null, notLinked: false, site: "https://tovrel.test", settings: {}, status: { client: "fechado" }, jobs: [], lastMatch: null, home: null, now: 1700000000, homeLoad: { state: "loading", error: null } };
      case "art": return setup.noArt ? { error: "art host not allowed" } : picture(args.url);
      case "win_action": return false;
      case "refresh_state": return { state: "idle" };
      case "sync_now": return { state: "running" };
      case "diagnostics": return "Tovrel 0.1.0\ncliente: fechado";
      default: return null;
    }
  }

  // The next answer of a command: scripted answers are used in order, the last one repeats.
  function answerFor(command, args) {
    var list = answers[command];
    if (list && list.length) return list.length > 1 ? list.shift() : list[0];
    return defaultAnswer(command, args);
  }

  function settle(a) {
    // A scripted failure is an object whose one key is "error"; a view may carry "error" among others.
    var failure = a && typeof a === "object" && !Array.isArray(a) && Object.keys(a).length === 1 &&
      Object.prototype.hasOwnProperty.call(a, "error");
    return failure ? Promise.reject(a.error) : Promise.resolve(a);
  }

  function Channel() {
    this.onmessage = null;
    this.id = channels.length;
    channels.push(this);
  }

  var shell = {
    invoke: function (command, args) {
      args = args || {};
      var copy = {};
      Object.keys(args).forEach(function (k) { copy[k] = args[k] instanceof Channel ? { channel: args[k].id } : args[k]; });
      calls.push({ command: command, args: copy, at: Date.now() });
      var after = (setup.then || {})[command];
      if (after) Object.keys(after).forEach(function (k) { answers[k] = [].concat(after[k]); });
      if ((setup.hold || []).indexOf(command) >= 0) {
        return new Promise(function (resolve, reject) {
          (held[command] = held[command] || []).push({ resolve: resolve, reject: reject, args: copy });
        });
      }
      if (command === "art" && (setup.failArt || []).indexOf(args.url) >= 0) return Promise.reject("platform answered HTTP 404");
      return settle(answerFor(command, args));
    },
    listen: function (event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return Promise.resolve(function () {
        listeners[event] = (listeners[event] || []).filter(function (h) { return h !== handler; });
      });
    },
    emit: function (event, payload) {
      (listeners[event] || []).slice().forEach(function (h) { h({ event: event, payload: payload }); });
      return Promise.resolve();
    },
    emitTo: function (label, event, payload) {
      calls.push({ command: "emitTo", args: { label: label, event: event, payload: payload } });
      return Promise.resolve();
    },
    Channel: Channel,
    window: {
      label: "main",
      toggleMaximize: function () { calls.push({ command: "toggleMaximize", args: {} }); return Promise.resolve(); },
      startDragging: function () { calls.push({ command: "startDragging", args: {} }); return Promise.resolve(); }
    }
  };

  document.addEventListener("mousedown", function (e) {
    var t = e.target;
    if (e.button !== 0 || !t.closest || t.closest("button, a, input, select, textarea")) return;
    if (t.closest("[data-tvl-drag-region]")) shell.window.startDragging();
  });

  window.__TVL_SHELL__ = shell;
  window.__mock = {
    calls: calls,
    count: function (command) { return calls.filter(function (c) { return c.command === command; }).length; },
    of: function (command) { return calls.filter(function (c) { return c.command === command; }).map(function (c) { return c.args; }); },
    answer: function (command, list) { answers[command] = [].concat(list); },
    setView: function (view) { setup.view = view; answers.view = null; },
    pending: function (command) { return (held[command] || []).length; },
    resolve: function (command, value) { var h = (held[command] || []).shift(); if (h) h.resolve(value); return !!h; },
    reject: function (command, text) { var h = (held[command] || []).shift(); if (h) h.reject(text); return !!h; },
    // Stops holding a command: its held calls and the later ones get their scripted answers.
    release: function (command) {
      setup.hold = (setup.hold || []).filter(function (c) { return c !== command; });
      (held[command] || []).splice(0).forEach(function (h) { settle(answerFor(command, h.args)).then(h.resolve, h.reject); });
    },
    // Answers the held call whose argument key has the value want (its own picture for art).
    resolveWhere: function (command, key, want, value) {
      var list = held[command] || [];
      for (var i = 0; i < list.length; i++) {
        if (list[i].args[key] === want) {
          var h = list.splice(i, 1)[0];
          h.resolve(value === undefined && command === "art" ? picture(want) : value);
          return true;
        }
      }
      return false;
    },
    emit: function (event, payload) { return shell.emit(event, payload); },
    send: function (channelId, message) { var c = channels[channelId]; if (c && c.onmessage) c.onmessage(message); }
  };
})();
