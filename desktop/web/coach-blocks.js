// CoachBlocks: the answer pictures as HTML text: the deaths timeline, the grade bars and the
// trade card. Only the first two blocks of an answer are drawn; unknown types draw nothing.
// Takes: Dom, Fmt, KitState.
var CoachBlocks = (function () {
  "use strict";

  var esc = Dom.esc;
  var num = function (v) { return typeof v === "number" && isFinite(v) ? v : null; };
  var OBJECTIVES = { dragon: "Dragão", baron: "Barão", herald: "Arauto", grubs: "larvas", tower: "torre", inhibitor: "inibidor" };
  var VERDICT = { valeu: ["valeu", "valeram"], ruim: ["cara", "caras"], neutra: ["empatada", "empatadas"] };
  var TRADE = { won: "troca ganha", lost: "troca perdida", even: "empate", pokeIn: "poke tomado", pokeOut: "poke dado" };
  var ROW_GAP = 0.065, TIME_GAP = 0.075, NARROW_TIME_GAP = 0.14, RIGHT_EDGE = 0.85;

  function clock(s) {
    s = Math.max(0, Math.round(s));
    return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
  }
  var one = function (n) { return Fmt.tenth(n); };
  function word(n, pair) { return n + " " + (n === 1 ? pair[0] : pair[1]); }

  // Rows and printed times of the markers; `kept` marks the times a narrow strip keeps as well.
  function layout(deaths, length) {
    var last = [null, null], lastTime = [null, null], lastKept = [null, null];
    return deaths.map(function (d) {
      var x = d.t / length;
      var free = function (r) { return last[r] === null || x - last[r] >= ROW_GAP; };
      var row = free(0) ? 0 : free(1) ? 1 : (last[0] <= last[1] ? 0 : 1);
      last[row] = x;
      var printed = lastTime[row] === null || x - lastTime[row] >= TIME_GAP;
      if (printed) lastTime[row] = x;
      var kept = printed && (lastKept[row] === null || x - lastKept[row] >= NARROW_TIME_GAP);
      if (kept) lastKept[row] = x;
      return { d: d, x: x, row: row + 1, printed: printed, kept: kept };
    });
  }

  function marks(length) {
    var step = length > 1500 ? 600 : 300, out = [];
    for (var t = step; t <= length - 0.6 * step; t += step) out.push(t);
    return out;
  }

  function deaths(b) {
    var list = (Array.isArray(b.deaths) ? b.deaths : []).filter(function (d) { return d && num(d.t) !== null && d.t >= 0; })
      .sort(function (a, c) { return a.t - c.t; });
    var dur = num(b.duration_s);
    if (!list.length || !(dur > 0)) return "";
    var length = Math.max(dur, list[list.length - 1].t);
    var count = function (v) { return list.filter(function (d) { return d.verdict === v; }).length; };
    var tally = [word(list.length, ["morte", "mortes"])];
    Object.keys(VERDICT).forEach(function (v) { if (count(v)) tally.push(word(count(v), VERDICT[v])); });
    var objs = list.filter(function (d) { return Array.isArray(d.after) && d.after.length; }).length;
    if (objs) tally.push(objs + " com objetivo deles logo depois");
    var items = layout(list, length).map(function (m) {
      var d = m.d, at = d.at || clock(d.t);
      var vw = VERDICT[d.verdict] ? VERDICT[d.verdict][0] : null;
      var after = (Array.isArray(d.after) ? d.after : []).filter(function (o) { return o && OBJECTIVES[o.kind]; });
      var label = [at, vw ? "morte " + vw : "morte", d.why,
        Array.isArray(d.by) && d.by.length ? "por " + d.by.join(" + ") : null,
        after.length ? "depois: " + after.map(function (o) { return OBJECTIVES[o.kind] + " deles " + o.in_s + " s depois"; }).join(", ") : null]
        .filter(Boolean).join(" · ") + (d.clip ? " · ver o clipe" : "");
      var act = d.clip ? ' data-clip="' + esc(d.clip) + '"' : ' data-match-at="' + esc(at) + '"';
      return '<button type="button" class="dt-death row-' + m.row + (vw ? " is-" + esc(d.verdict) : "") + (m.x > RIGHT_EDGE ? " is-left" : "") +
        '" style="--x:' + (m.x * 100).toFixed(2) + '%"' + act + ' aria-label="' + esc(label) + '" data-row="' + m.row + '">' +
        '<span class="dt-dot"></span>' +
        (m.printed ? '<span class="dt-time' + (m.kept ? "" : " is-wide-only") + '">' + esc(at) + "</span>" : "") +
        after.slice(0, 3).map(function (o) { return '<span class="dt-obj" title="' + esc(OBJECTIVES[o.kind]) + '">' + esc(OBJECTIVES[o.kind]) + "</span>"; }).join("") +
        "</button>";
    }).join("");
    var ticks = ['<span class="dt-mark" style="--x:0%">0:00</span>'].concat(marks(length).map(function (t) {
      return '<span class="dt-mark" style="--x:' + (t / length * 100).toFixed(2) + '%">' + clock(t) + "</span>";
    }), ['<span class="dt-mark is-end" style="--x:100%">' + clock(length) + "</span>"]).join("");
    return '<figure class="cb cb-deaths"><figcaption class="dt-tally">' + esc(tally.join(" · ")) + "</figcaption>" +
      '<div class="dt-strip">' + items + '</div><div class="dt-marks">' + ticks + "</div></figure>";
  }

  function grades(b) {
    var areas = (Array.isArray(b.areas) ? b.areas : []).filter(function (a) { return a && a.label; });
    if (!areas.some(function (a) { return num(a.grade) !== null; })) return "";
    var ov = num(b.overall);
    var tone = ov === null ? "" : ov >= 7 ? "high" : ov >= 5 ? "mid" : "low";
    var head = ov === null ? "" : '<div class="gb-overall is-' + tone + '"><b>' + one(ov) + '</b><span class="gb-what">Nota geral' +
      (b.vs ? " <small>" + esc(b.vs) + "</small>" : "") + "</span></div>";
    var rows = areas.map(function (a) {
      var g = num(a.grade), low = a.area === b.low;
      var sr = g === null ? a.label + ": sem nota" : a.label + ": " + one(g) + " de 10" + (low ? ", a que mais pesou" + (a.fact ? ". " + a.fact : "") : "");
      return '<div class="gb-row' + (low ? " is-low" : "") + '" aria-label="' + esc(sr) + '"><span class="gb-label">' + esc(a.label) + "</span>" +
        '<span class="gb-bar"><span style="width:' + (g === null ? 0 : Math.max(2, Math.min(100, g * 10))) + '%"></span></span>' +
        '<span class="gb-grade">' + (g === null ? "sem nota" : one(g)) + "</span>" +
        (low ? '<span class="gb-low">mais pesou' + (a.fact ? " · " + esc(a.fact) : "") + "</span>" : "") + "</div>";
    }).join("");
    return '<figure class="cb cb-grades">' + head + rows + "</figure>";
  }

  function side(s, me, eager) {
    if (!s || !s.champion) return "";
    var hp = s.hp || {};
    var life = num(hp.before) !== null && num(hp.after) !== null && num(hp.max) > 0
      ? '<span class="tc-hp"><span class="tc-left" style="width:' + (Math.max(0, hp.after) / hp.max * 100).toFixed(1) + '%"></span>' +
        '<span class="tc-lost" style="width:' + (Math.max(0, hp.before - Math.max(0, hp.after)) / hp.max * 100).toFixed(1) + '%"></span></span>' +
        '<span class="tc-life">' + Math.round(hp.before) + " → " + (hp.after <= 0 ? "0" : Math.round(hp.after)) + " de " + Math.round(hp.max) + "</span>"
      : '<span class="tc-life">vida sem leitura</span>';
    var pic = KitState.portraitUrl(s, null);
    return '<div class="tc-side is-' + (me ? "me" : "enemy") + '">' +
      (pic ? '<img class="tc-pic" alt=""' + (eager ? ' src="' + esc(pic) + '"' : ' hidden data-kit-src="' + esc(pic) + '"') + ">" : "") +
      "<b>" + esc(me ? "Você" : s.champion) + "</b>" + (me ? "<small>" + esc(s.champion) + "</small>" : "") +
      '<span class="tc-dmg">' + esc(num(s.damage) !== null ? Math.round(s.damage) : 0) + " de dano</span>" + life + "</div>";
  }

  function trade(b, eager) {
    if (!b.you || !b.enemy) return "";
    var verdict = TRADE[b.verdict] || "troca";
    var label = "Troca dos " + (b.at || "") + (b.end ? " aos " + b.end : "") + ": " + verdict;
    var joined = Array.isArray(b.joined) && b.joined.length ? " · com gank: " + b.joined.join(", ") : "";
    var ctx = (Array.isArray(b.context) ? b.context : []).filter(function (c) { return c && c.label; }).slice(0, 4).map(function (c) {
      return '<span class="tc-ctx">' + (KitState.allowed(c.icon) ? '<img alt="" hidden data-kit-src="' + esc(c.icon) + '">' : "") + esc(c.label) + "</span>";
    }).join("");
    return '<figure class="cb cb-trade" aria-label="' + esc(label) + '"><figcaption>' + esc((b.at || "") + " · " + verdict + joined) + "</figcaption>" +
      '<div class="tc-sides">' + side(b.you, true, eager) + side(b.enemy, false, eager) + "</div>" + (ctx ? '<div class="tc-context">' + ctx + "</div>" : "") + "</figure>";
  }

  function render(blocks, opts) {
    if (!Array.isArray(blocks)) return "";
    var eager = !!(opts && opts.eager);
    return blocks.slice(0, 2).map(function (b) {
      if (!b || typeof b !== "object") return "";
      if (b.type === "deaths_timeline") return deaths(b);
      if (b.type === "grade_bars") return grades(b);
      if (b.type === "trade_card") return trade(b, eager);
      return "";
    }).join("");
  }

  return { render: render, deaths: deaths, grades: grades, trade: trade, layout: layout, marks: marks };
})();
