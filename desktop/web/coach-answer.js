// CoachAnswer: an answer's clip carousel and its sources line, as HTML text. The host keeps the
// carousel position and whether the sources are open, and wires the marked elements.
// Takes: CoachCore, Dom.
var CoachAnswer = (function () {
  "use strict";

  var esc = Dom.esc;
  var TYPE_NAMES = { partida: "Partida", morte: "Morte", luta: "Luta", lane: "Lane", nota: "Nota", momento: "Momento", video: "Vídeo", guia: "Guia" };
  var ICONS = { partida: "◎", morte: "☠", luta: "⚔", lane: "≡", nota: "★", momento: "◆", video: "▶", guia: "✎" };
  var MISSING = "Esse clipe não chegou na nuvem.";

  function split(answer, opts) {
    var missing = (opts && opts.missing) || function () { return false; };
    var slides = [], lines = [];
    (Array.isArray(answer && answer.clips) ? answer.clips : []).forEach(function (c) {
      if (!c) return;
      if (c.clipId && !missing(c.clipId)) slides.push(c);
      else lines.push({ t: c.t, label: CoachCore.clipLabel(c), why: MISSING });
    });
    var nc = answer && answer.noclip;
    if (nc && typeof nc === "object") lines.push({ t: nc.t, label: nc.label || "Clipe", why: nc.why || "" });
    return { slides: slides, lines: lines };
  }

  function lineList(lines) {
    return '<ul class="ca-noclip">' + lines.map(function (l) {
      return "<li>" + (l.t ? '<span class="ca-t">' + esc(l.t) + "</span> " : "") + esc(l.label) +
        ' <span class="ca-tag">sem clipe</span>' + (l.why ? '<small>' + esc(l.why) + "</small>" : "") + "</li>";
    }).join("") + "</ul>";
  }

  function clips(answer, opts) {
    opts = opts || {};
    var parts = split(answer, opts);
    if (!parts.slides.length && !parts.lines.length) return "";
    if (!parts.slides.length) return '<div class="ca-clips"><p class="ca-head">Momentos sem clipe</p>' + lineList(parts.lines) + "</div>";
    var n = parts.slides.length;
    var pos = Math.max(0, Math.min(n - 1, Number(opts.position) || 0));
    var c = parts.slides[pos];
    var thumb = opts.thumb ? opts.thumb(c.clipId) : null;
    var turn = esc(opts.turn || "");
    var html = '<div class="ca-clips" data-turn="' + turn + '" data-count="' + n + '">' +
      '<button type="button" class="ca-slide" data-clip="' + esc(c.clipId) + '" aria-label="' + esc("Ver o clipe: " + CoachCore.clipText(c)) + '">' +
      (thumb ? '<img class="ca-thumb" alt="" src="' + esc(thumb) + '">' : '<span class="ca-thumb is-empty"></span>') +
      '<span class="ca-play" aria-hidden="true">▶</span><span class="ca-cap">' + esc(CoachCore.clipText(c)) + "</span></button>";
    if (n > 1) {
      html += '<div class="ca-controls">' +
        '<button type="button" class="ca-prev" data-step="-1" aria-label="Clipe anterior" aria-keyshortcuts="ArrowLeft">‹</button>' +
        '<span class="ca-count">' + (pos + 1) + "/" + n + "</span>" +
        '<button type="button" class="ca-next" data-step="1" aria-label="Próximo clipe" aria-keyshortcuts="ArrowRight">›</button>' +
        parts.slides.map(function (s, i) {
          return '<button type="button" class="ca-dot" data-pos="' + i + '" aria-pressed="' + (i === pos) + '" aria-label="' +
            esc("Clipe " + (i + 1) + " de " + n + ": " + CoachCore.clipText(s)) + '">' + esc(s.t || String(i + 1)) + "</button>";
        }).join("") + "</div>";
    }
    if (parts.lines.length) html += lineList(parts.lines);
    return html + "</div>";
  }

  // The position after a step, wrapping at both ends.
  function step(pos, by, count) { return count > 0 ? ((pos + by) % count + count) % count : 0; }

  function sources(answer, opts) {
    opts = opts || {};
    var rows = CoachCore.groupSources(answer && answer.sources);
    if (!rows.length) return "";
    var types = [];
    rows.forEach(function (r) { if (types.indexOf(r.type) < 0) types.push(r.type); });
    var clipTimes = (Array.isArray(answer.clips) ? answer.clips : []).filter(function (c) { return c && c.clipId; }).map(function (c) { return c.t; });
    var head = '<button type="button" class="ca-src-head" data-sources="' + esc(opts.turn || "") + '" aria-expanded="' + !!opts.open + '">' +
      "De onde vem <b>" + rows.length + "</b> " + types.slice(0, 5).map(function (t) { return '<span class="ca-ico" aria-hidden="true">' + ICONS[t] + "</span>"; }).join("") + "</button>";
    if (!opts.open) return '<div class="ca-sources">' + head + "</div>";
    var list = rows.map(function (r) {
      var timed = r.at && r.type !== "video" && r.type !== "guia";
      var label = timed ? CoachCore.clipLabel({ t: r.at, label: r.label }) : r.label;
      var act = r.url ? ' data-link="' + esc(r.url) + '"'
        : r.at && clipTimes.indexOf(r.at) >= 0 ? ' data-seek="' + esc(r.at) + '"' : ' data-match="1"';
      return '<li><button type="button" class="ca-src"' + act + '><span class="ca-ico" aria-hidden="true">' + ICONS[r.type] + "</span>" +
        '<span class="ca-type">' + esc(TYPE_NAMES[r.type]) + '</span><span class="ca-label">' + esc(label) + "</span>" +
        (r.at ? '<span class="ca-t">' + esc(r.at) + "</span>" : "") + "</button></li>";
    }).join("");
    return '<div class="ca-sources is-open">' + head + '<ul class="ca-src-list">' + list + "</ul></div>";
  }

  return { clips: clips, sources: sources, step: step, split: split, TYPE_NAMES: TYPE_NAMES };
})();
