// Motifs: the decoration of the pages (fireflies, spray splatters, drips, doodles, stickers,
// the rewind sweep), drawn from seeded random numbers so a seed always gives the same picture.
// Takes: Dom.
var Motifs = (function () {
  "use strict";

  var M = 2147483647;
  var COLORS = {
    pink: "#ff4fb0", cyan: "#22e6ff", purple: "#b57cff",
    lamp: "#d2de55", amber: "#ffb547", firefly: "#7cf5c8"
  };
  var VOID = "#0b0c09";
  var uid = 0;

  // Park–Miller generator: values in [0, 1).
  function rng(seed) {
    var state = Math.floor(Number(seed) || 0) % M;
    if (state <= 0) state += M - 1;
    return function () {
      state = (state * 16807) % M;
      return (state - 1) / (M - 1);
    };
  }

  var esc = Dom.esc;

  function color(c) {
    return esc(Object.prototype.hasOwnProperty.call(COLORS, c) ? COLORS[c] : c || COLORS.pink);
  }

  function f1(n) {
    return Math.round(n * 10) / 10;
  }

  function reducedMotion() {
    return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
  }

  function svg(w, h, body, extra) {
    return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ' + w + " " + h + '" aria-hidden="true" focusable="false"' +
      (extra || "") + ">" + body + "</svg>";
  }

  // Closed path through the points, smoothed with quadratic curves between their midpoints.
  function smoothPath(pts) {
    var n = pts.length;
    var mid = function (a, b) { return [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2]; };
    var start = mid(pts[n - 1], pts[0]);
    var d = "M" + f1(start[0]) + " " + f1(start[1]);
    for (var i = 0; i < n; i++) {
      var m = mid(pts[i], pts[(i + 1) % n]);
      d += "Q" + f1(pts[i][0]) + " " + f1(pts[i][1]) + " " + f1(m[0]) + " " + f1(m[1]);
    }
    return d + "Z";
  }

  function splatSvg(c, seed) {
    var r = rng(Number(seed) * 7919 + 13);
    var col = color(c);
    var pts = [];
    for (var i = 0; i < 20; i++) {
      var a = (i / 20) * Math.PI * 2;
      var rad = 34 * (0.72 + 0.45 * r());
      pts.push([100 + Math.cos(a) * rad, 82 + Math.sin(a) * rad]);
    }
    var body = '<path d="' + smoothPath(pts) + '" fill="' + col + '"/>';
    for (i = 0; i < 16; i++) {
      var sa = r() * Math.PI * 2, dist = 46 + 44 * r();
      body += '<circle cx="' + f1(100 + Math.cos(sa) * dist) + '" cy="' + f1(82 + Math.sin(sa) * dist * 0.9) +
        '" r="' + f1(1.4 + 4 * r()) + '" fill="' + col + '"/>';
    }
    for (i = 0; i < 5; i++) {
      var ka = r() * Math.PI * 2, len = 52 + 30 * r(), w = 0.08 + 0.06 * r();
      var p1 = [100 + Math.cos(ka - w) * 30, 82 + Math.sin(ka - w) * 30];
      var p2 = [100 + Math.cos(ka) * len, 82 + Math.sin(ka) * len];
      var p3 = [100 + Math.cos(ka + w) * 30, 82 + Math.sin(ka + w) * 30];
      body += '<path d="M' + f1(p1[0]) + " " + f1(p1[1]) + "L" + f1(p2[0]) + " " + f1(p2[1]) + "L" + f1(p3[0]) + " " + f1(p3[1]) + 'Z" fill="' + col + '"/>';
    }
    for (i = 0; i < 3; i++) {
      var x = 80 + 40 * r(), dl = 22 + 50 * r(), dw = 3 + 3 * r();
      body += '<rect x="' + f1(x - dw / 2) + '" y="100" width="' + f1(dw) + '" height="' + f1(dl) + '" rx="' + f1(dw / 2) + '" fill="' + col + '"/>' +
        '<circle cx="' + f1(x) + '" cy="' + f1(100 + dl) + '" r="' + f1(dw * 0.85) + '" fill="' + col + '"/>';
    }
    return svg(200, 200, body, ' class="motif motif-splat"');
  }

  function dripsSvg(c, seed, count) {
    var r = rng(Number(seed) * 31 + 7);
    var col = color(c);
    var n = Math.max(0, Math.floor(Number(count) || 0));
    var body = '<rect x="0" y="0" width="200" height="5" fill="' + col + '"/>';
    for (var i = 0; i < n; i++) {
      var x = 10 + 180 * r(), len = 10 + 34 * r(), w = 2.5 + 3 * r();
      body += '<path d="M' + f1(x - w / 2) + " 4V" + f1(len) + "a" + f1(w / 2) + " " + f1(w / 2) + " 0 0 0 " + f1(w) + " 0V4Z" + '" fill="' + col + '"/>' +
        '<ellipse cx="' + f1(x) + '" cy="' + f1(len + w * 0.6) + '" rx="' + f1(w * 0.62) + '" ry="' + f1(w * 0.8) + '" fill="' + col + '"/>';
    }
    return svg(200, 50, body, ' class="motif motif-drips" preserveAspectRatio="none"');
  }

  var DOODLES = {
    arrow: '<path d="M14 78C30 52 52 40 80 30"/><path d="M62 24L82 29L74 48"/>',
    x: '<path d="M24 24L76 76"/><path d="M76 22L26 78"/>',
    circle: '<path d="M52 14C78 14 88 34 86 54C84 76 64 88 44 84C22 80 12 62 16 42C20 24 38 12 60 18"/>',
    cloud: '<path d="M24 70C10 70 8 52 22 48C20 32 40 26 48 36C54 20 78 22 78 40C92 40 94 62 80 68C70 74 40 72 24 70Z"/>',
    balloon: '<path d="M50 14C74 14 88 28 88 44C88 62 70 72 50 72C44 72 40 71 36 70L20 84L26 66C16 60 12 52 12 44C12 28 28 14 50 14Z"/>',
    bubble: '<circle cx="50" cy="46" r="30"/><path d="M40 34C44 30 50 29 54 30"/><circle cx="24" cy="82" r="5"/><circle cx="12" cy="92" r="2.5"/>',
    star: '<path d="M50 10L60 38L90 38L66 56L76 86L50 68L24 86L34 56L10 38L40 38Z"/>'
  };

  function doodleSvg(kind, c, size) {
    if (kind === "boom") return boomSvg(c, size);
    var strokes = DOODLES[kind];
    if (!strokes) return "";
    var id = "tvl-rough-" + (++uid);
    var s = Number(size) || 64;
    var filter = '<defs><filter id="' + id + '" x="-10%" y="-10%" width="120%" height="120%">' +
      '<feTurbulence type="fractalNoise" baseFrequency="0.045" numOctaves="2" seed="' + (uid % 97) + '"/>' +
      '<feDisplacementMap in="SourceGraphic" scale="3.2"/></filter></defs>';
    return svg(100, 100, filter + '<g fill="none" stroke="' + color(c) + '" stroke-width="4.5" stroke-linecap="round" stroke-linejoin="round" filter="url(#' + id + ')">' + strokes + "</g>",
      ' class="motif motif-doodle" width="' + s + '" height="' + s + '"');
  }

  function boomSvg(c, size, word) {
    word = word === undefined || word === null || word === "" ? "BOOM" : String(word);
    var s = Number(size) || 96;
    var r = rng(word.length * 97 + s);
    var pts = [];
    for (var i = 0; i < 28; i++) {
      var a = (i / 28) * Math.PI * 2 - Math.PI / 2;
      var rad = i % 2 === 0 ? 44 + 6 * r() : 26 + 6 * r();
      pts.push(f1(60 + Math.cos(a) * rad) + " " + f1(60 + Math.sin(a) * rad));
    }
    var fs = word.length > 4 ? 15 : 19;
    var body = '<g transform="rotate(-8 60 60)"><path d="M' + pts.join("L") + 'Z" fill="' + color(c) + '" stroke="' + VOID + '" stroke-width="3" stroke-linejoin="round"/>' +
      '<text x="60" y="' + (60 + fs * 0.36) + '" text-anchor="middle" font-size="' + fs + '" class="motif-word" fill="' + VOID + '">' + esc(word) + "</text></g>";
    return svg(120, 120, body, ' class="motif motif-boom" width="' + s + '" height="' + s + '"');
  }

  function rewindSvg(size, cls) {
    var s = Number(size) || 20;
    var body = '<g fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' +
      '<path d="M5.5 8.5A8 8 0 1 1 4 12"/><path d="M5 4v4.6h4.6"/><path d="M12 7.5V12l3 2"/></g>';
    return svg(24, 24, body, ' class="motif motif-rewind' + (cls ? " " + esc(cls) : "") + '" width="' + s + '" height="' + s + '"');
  }

  // A scan line running back from x0 to x1 with three afterimages, then fading out.
  function sweep(svgEl, x0, x1, top, height) {
    if (!svgEl || reducedMotion() || Math.abs(x1 - x0) < 2) return;
    var ns = "http://www.w3.org/2000/svg";
    var g = document.createElementNS(ns, "g");
    g.setAttribute("class", "motif-sweep");
    g.setAttribute("aria-hidden", "true");
    var trail = document.createElementNS(ns, "rect");
    trail.setAttribute("y", top);
    trail.setAttribute("height", height);
    trail.setAttribute("fill", COLORS.cyan);
    trail.setAttribute("opacity", "0.12");
    g.appendChild(trail);
    var lines = [];
    for (var i = 0; i < 4; i++) {
      var l = document.createElementNS(ns, "rect");
      l.setAttribute("y", top);
      l.setAttribute("width", 2);
      l.setAttribute("height", height);
      l.setAttribute("fill", COLORS.cyan);
      l.setAttribute("opacity", String(1 - i * 0.28));
      g.appendChild(l);
      lines.push(l);
    }
    svgEl.appendChild(g);
    var start = null;
    var ease = function (t) { return t < 0.5 ? 4 * t * t * t : 1 - Math.pow(-2 * t + 2, 3) / 2; };
    function frame(ts) {
      if (start === null) start = ts;
      var t = ts - start;
      if (t <= 700) {
        for (var j = 0; j < lines.length; j++) {
          var k = ease(Math.max(0, Math.min(1, (t - j * 40) / 700)));
          lines[j].setAttribute("x", x0 + (x1 - x0) * k);
        }
        var head = x0 + (x1 - x0) * ease(Math.min(1, t / 700));
        trail.setAttribute("x", Math.min(head, x0));
        trail.setAttribute("width", Math.abs(x0 - head));
        requestAnimationFrame(frame);
      } else if (t <= 1150) {
        g.setAttribute("opacity", String(1 - (t - 700) / 450));
        requestAnimationFrame(frame);
      } else if (g.parentNode) {
        g.parentNode.removeChild(g);
      }
    }
    requestAnimationFrame(frame);
  }

  // The fireflies of a canvas as numbers, so a seed gives the same swarm everywhere.
  function swarm(count, seed) {
    var r = rng(seed);
    var list = [];
    for (var i = 0; i < count; i++) {
      list.push({
        x: r(), y: r(), heading: r() * 6.283,
        speed: 0.000012 + 0.00002 * r(), size: 1 + 1.8 * r(),
        phase: r() * 6.283, warm: r() < 0.2
      });
    }
    return list;
  }

  function wrap(v) {
    if (v < -0.05) return 1.05;
    if (v > 1.05) return -0.05;
    return v;
  }

  function stepFirefly(f, t, dt) {
    f.heading += Math.sin(t * 0.0003 + f.phase) * 0.012;
    f.x = wrap(f.x + Math.cos(f.heading) * f.speed * dt);
    f.y = wrap(f.y + (Math.sin(f.heading) * f.speed - 0.000004) * dt);
  }

  function drawSwarm(ctx, list, t, w, h, dpr) {
    ctx.clearRect(0, 0, w, h);
    ctx.globalCompositeOperation = "lighter";
    for (var i = 0; i < list.length; i++) {
      var f = list[i];
      var pulse = 0.5 + 0.5 * Math.sin(t * 0.0012 + 3 * f.phase);
      var x = f.x * w, y = f.y * h, halo = 9 * f.size * dpr;
      var rgb = f.warm ? "255,181,71" : "124,245,200";
      var g = ctx.createRadialGradient(x, y, 0, x, y, halo);
      g.addColorStop(0, "rgba(" + rgb + "," + (0.5 * pulse + 0.1) + ")");
      g.addColorStop(0.3, "rgba(" + rgb + "," + 0.16 * pulse + ")");
      g.addColorStop(1, "rgba(" + rgb + ",0)");
      ctx.fillStyle = g;
      ctx.beginPath();
      ctx.arc(x, y, halo, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = "rgba(236,255,246," + (0.55 + 0.4 * pulse) + ")";
      ctx.beginPath();
      ctx.arc(x, y, 0.7 * f.size * dpr, 0, Math.PI * 2);
      ctx.fill();
    }
  }

  function fireflies(canvas) {
    if (!canvas || canvas.__fireflies || !canvas.getContext) return;
    var ctx = canvas.getContext("2d");
    if (!ctx) return;
    var count = parseInt(canvas.getAttribute("data-count"), 10);
    var seed = parseInt(canvas.getAttribute("data-seed"), 10);
    var list = swarm(isNaN(count) ? 26 : count, isNaN(seed) ? 11 : seed);
    var state = { visible: true, raf: 0, last: null };
    canvas.__fireflies = state;
    canvas.setAttribute("aria-hidden", "true");
    var still = reducedMotion();

    function fit() {
      var dpr = Math.min(2, window.devicePixelRatio || 1);
      var w = Math.max(1, Math.round(canvas.clientWidth * dpr)), h = Math.max(1, Math.round(canvas.clientHeight * dpr));
      if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
      return dpr;
    }
    function paint(t) {
      drawSwarm(ctx, list, t, canvas.width, canvas.height, fit());
    }
    function frame(ts) {
      state.raf = 0;
      if (!state.visible) return;
      var dt = state.last === null ? 16 : Math.min(64, ts - state.last);
      state.last = ts;
      for (var i = 0; i < list.length; i++) stepFirefly(list[i], ts, dt);
      paint(ts);
      state.raf = requestAnimationFrame(frame);
    }
    if (still) {
      paint(5000);
      if (typeof ResizeObserver === "function") new ResizeObserver(function () { paint(5000); }).observe(canvas);
      return;
    }
    if (typeof IntersectionObserver === "function") {
      new IntersectionObserver(function (entries) {
        state.visible = entries[entries.length - 1].isIntersecting;
        state.last = null;
        if (state.visible && !state.raf) state.raf = requestAnimationFrame(frame);
      }).observe(canvas);
    }
    state.raf = requestAnimationFrame(frame);
  }

  function attr(el, name, dflt) {
    var v = el.getAttribute(name);
    return v === null || v === "" ? dflt : v;
  }

  // Wires every element under root that asks for a motif by its attributes (once each).
  function init(root) {
    root = root || document;
    var q = function (sel) { return Array.prototype.slice.call(root.querySelectorAll(sel)); };
    q("canvas[data-fireflies]").forEach(fireflies);
    var wire = function (sel, draw) {
      q(sel).forEach(function (el) {
        if (el.__motif) return;
        el.__motif = true;
        el.setAttribute("aria-hidden", "true");
        el.innerHTML = draw(el);
      });
    };
    wire("[data-splat]", function (el) { return splatSvg(attr(el, "data-splat", "pink"), Number(attr(el, "data-seed", 1))); });
    wire("[data-drips]", function (el) { return dripsSvg(attr(el, "data-drips", "pink"), Number(attr(el, "data-seed", 1)), Number(attr(el, "data-count", 7))); });
    wire("[data-doodle]", function (el) { return doodleSvg(attr(el, "data-doodle", "star"), attr(el, "data-color", "cyan"), Number(attr(el, "data-size", 64))); });
    wire("[data-boom]", function (el) { return boomSvg(attr(el, "data-boom", "lamp"), Number(attr(el, "data-size", 96)), attr(el, "data-word", "BOOM")); });
    wire("[data-rewind]", function (el) { return rewindSvg(Number(attr(el, "data-size", 20)), attr(el, "data-rewind", "")); });
  }

  if (typeof document !== "undefined" && document.addEventListener) {
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", function () { init(); });
    else init();
  }

  return {
    COLORS: COLORS,
    rng: rng,
    swarm: swarm,
    stepFirefly: stepFirefly,
    fireflies: fireflies,
    rewindSvg: rewindSvg,
    sweep: sweep,
    splatSvg: splatSvg,
    dripsSvg: dripsSvg,
    doodleSvg: doodleSvg,
    boomSvg: boomSvg,
    init: init
  };
})();
