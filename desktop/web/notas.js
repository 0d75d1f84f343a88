// Notas: the post-game grades panel of the Partidas tab, drawn from the site's grades of the
// newest game, and the helpers the coach shares with it (area crests, grade texts, focus, best).
// Takes: Dom, Fmt, rankBadge; TVL: action.
var Notas = (function () {
  "use strict";

  var esc = Dom.esc;
  var num = function (v) { return typeof v === "number" && isFinite(v) ? v : null; };
  var AREAS = [
    { id: "lane", name: "Lane", color: "#22e6ff", glyph: "M4 20L20 4M4 4h6M14 20h6" },
    { id: "mecanica", name: "Mecânica", color: "#ff4fb0", glyph: "M12 3l3 6 6 1-4 4 1 6-6-3-6 3 1-6-4-4 6-1z" },
    { id: "mapa", name: "Mapa", color: "#d2de55", glyph: "M3 6l6-3 6 3 6-3v15l-6 3-6-3-6 3z" },
    { id: "lutas", name: "Lutas", color: "#ff7a3d", glyph: "M5 19L19 5M5 5l14 14" },
    { id: "decisoes", name: "Decisões", color: "#a98bff", glyph: "M12 3v18M5 8h14M7 16h10" },
    { id: "build", name: "Build", color: "#5cffa8", glyph: "M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z" }
  ];
  var SETS = { gold: ["Ouro", "#e3b54a"], platinum: ["Platina", "#4fd1c5"], emerald: ["Esmeralda", "#2ecc71"], diamond: ["Diamante", "#7aa7ff"], "master-plus": ["Master+", "#c77dff"] };
  var DEFAULT_COLOR = "#8a8f98";
  var SPLASH = "https://ddragon.leagueoflegends.com/cdn/img/champion/splash/";

  function fmt(g) { return num(g) === null ? "—" : Fmt.tenth(g); }
  function tone(g) { if (num(g) === null) return "none"; return g < 4 ? "low" : g < 6 ? "mid" : g < 8 ? "good" : "top"; }
  function area(id) { return AREAS.filter(function (a) { return a.id === id; })[0] || null; }

  function crest(id, size) {
    var a = area(id);
    if (!a) return "";
    var s = Number(size) || 20;
    return '<svg class="crest crest-' + a.id + '" viewBox="0 0 24 24" width="' + s + '" height="' + s + '" aria-hidden="true">' +
      '<path d="' + a.glyph + '" fill="none" stroke="' + a.color + '" stroke-width="2" stroke-linejoin="round" stroke-linecap="round"/></svg>';
  }

  function graded(tiles) { return (Array.isArray(tiles) ? tiles : []).filter(function (t) { return t && num(t.grade) !== null; }); }
  function focus(tiles) {
    var best = null;
    graded(tiles).forEach(function (t) { if (!best || t.grade < best.grade) best = t; });
    return best;
  }
  function best(tiles) {
    var top = null;
    graded(tiles).forEach(function (t) { if (!top || t.grade > top.grade) top = t; });
    if (!top) return null;
    return { tile: top, sticker: top.grade >= 7 ? "BOOM" : top.grade >= 6 ? "SUA MELHOR" : null };
  }

  function clock(s) { return Math.floor(s / 60) + ":" + String(Math.round(s) % 60).padStart(2, "0"); }

  function ring(share, color, r, dashed) {
    var c = 2 * Math.PI * r;
    return '<svg class="ring" viewBox="0 0 ' + (2 * r + 8) + " " + (2 * r + 8) + '" aria-hidden="true">' +
      '<circle cx="' + (r + 4) + '" cy="' + (r + 4) + '" r="' + r + '" class="ring-bg"' + (dashed ? ' stroke-dasharray="3 4"' : "") + "/>" +
      (dashed ? "" : '<circle cx="' + (r + 4) + '" cy="' + (r + 4) + '" r="' + r + '" stroke="' + color + '" class="ring-arc" stroke-dasharray="' +
        (c * share).toFixed(1) + " " + c.toFixed(1) + '" transform="rotate(-90 ' + (r + 4) + " " + (r + 4) + ')"/>') + "</svg>";
  }

  function html(o) {
    var g = o.grades || {}, view = g.view || {}, row = o.match || {};
    var tiles = Array.isArray(view.tiles) ? view.tiles : [];
    var set = SETS[g.set] || [null, DEFAULT_COLOR];
    var overall = num(view.overall);
    var partial = tiles.some(function (t) { return t && t.state === "replay"; });
    var f = focus(tiles), b = best(tiles);
    var rid = (o.view && o.view.riotId) || "";
    var name = rid.split("#")[0], tag = rid.indexOf("#") >= 0 ? rid.slice(rid.indexOf("#") + 1) : "";
    var kda = [row.kills, row.deaths, row.assists].map(function (n) { return num(n) === null ? 0 : n; }).join("/");
    // The ring holds the grade alone; the rank set's badge, `vs` and the partial chip sit under it.
    var medal = '<div class="nt-medal" role="img" aria-label="' + esc("Nota da partida " + fmt(overall) + " " + (view.vs || "")) + '">' +
      '<div class="nt-ring">' + ring(Math.max(0.02, (overall || 0) / 10), set[1], 52, false) +
      '<b class="nt-grade tone-' + tone(overall) + '">' + fmt(overall) + "</b></div>" +
      '<div class="nt-set">' + (typeof rankBadge === "function" ? '<span class="nt-badge">' + rankBadge(set[1], 22, set[0] || "") + "</span>" : "") +
      '<span class="nt-vs">' + esc(view.vs || "") + "</span></div>" +
      (partial ? '<span class="chip nt-partial">parcial</span>' : "") + "</div>";
    // The icon keeps its place while its picture is on its way.
    var who = '<div class="nt-who"><img class="nt-icon pic" alt=""' + (o.icon ? ' src="' + esc(o.icon) + '"' : "") + ">" +
      '<span class="nt-name">' + (name ? esc(name) + (tag ? '<small>#' + esc(tag) + "</small>" : "") : "Sua conta") + "</span>" +
      '<span class="nt-result ' + (row.win ? "is-win" : "is-loss") + '">' + (row.win ? "Vitória" : "Derrota") + "</span>" +
      '<span class="nt-line">' + esc((row.championName || "") + " · " + kda + (num(row.durationS) ? " · " + clock(row.durationS) : "")) + "</span>" +
      '<button type="button" class="btn btn-ghost nt-site nt-site-who" data-site="">Ver no site</button></div>';
    var cards = AREAS.map(function (a) {
      var t = tiles.filter(function (x) { return x && x.area === a.id; })[0] || { area: a.id, state: "none", grade: null };
      var gr = num(t.grade);
      var fact = o.loading ? "Carregando a nota…" : t.state === "replay" ? "Chega em instantes" : t.fact ? t.fact : t.state === "none" ? "Sem nota nessa partida" : "";
      var sticker = b && b.tile === t && b.sticker ? '<span class="nt-sticker">' + b.sticker + "</span>" : "";
      var btn = o.loading ? '<button type="button" class="btn btn-ghost" disabled>Ver ' + esc(a.name) + "</button>"
        : t.state === "replay" ? '<button type="button" class="btn btn-ghost" disabled>Chega em instantes</button>'
        : '<button type="button" class="btn btn-ghost nt-site" data-site="#nota-' + a.id + '">Ver ' + esc(a.name) + "</button>";
      return '<article class="nt-card tone-' + tone(gr) + '" data-area="' + a.id + '"><span class="nt-mark">' + crest(a.id, 96) + "</span>" +
        '<header>' + crest(a.id, 18) + "<b>" + esc(a.name) + "</b></header>" +
        '<div class="nt-small">' + ring(Math.max(0.03, (gr || 0) / 10), a.color, 18, gr === null) + "<span>" + fmt(gr) + "</span></div>" +
        '<p class="nt-fact">' + esc(fact) + "</p>" + sticker + btn + "</article>";
    }).join("");
    var fa = f ? area(f.area) : null;
    // While loading, the drill's row holds its place.
    var drill = o.loading ? '<div class="nt-focus"><span class="skeleton nt-focus-wait"></span></div>' : f ? '<div class="nt-focus"><button type="button" class="btn btn-main nt-drill">Treinar ' + esc((fa ? fa.name : f.label || "").toLowerCase()) + "</button>" +
      "<p>" + esc(fa ? fa.name : f.label || "") + " foi sua nota mais baixa: <mark>" + fmt(f.grade) + "</mark>" + (f.fact ? " · " + esc(f.fact) : "") + "</p></div>" : "";
    return '<section class="notas"' + (o.loading ? ' aria-busy="true"' : "") + '><div class="nt-hero"><img class="nt-splash pic" alt="" ' + (o.splash ? 'src="' + esc(o.splash) + '"' : "") + ">" +
      medal + who + '</div><div class="nt-cards">' + cards + "</div>" +
      '<div class="nt-actions"><button type="button" class="btn btn-ghost nt-site nt-site-row" data-site="">Ver no site</button>' + drill + "</div>" +
      '<div class="nt-coach" data-coach-slot></div></section>';
  }

  // Draws the panel into `host`; the host's buttons call the given actions.
  function postGame(host, o) {
    if (!host) return;
    o = o || {};
    host.innerHTML = html(o);
    Array.prototype.forEach.call(host.querySelectorAll("[data-site]"), function (btn) {
      btn.addEventListener("click", function () {
        var url = (o.match && o.match.url) ? o.match.url + btn.getAttribute("data-site") : null;
        if (typeof TVL !== "undefined" && TVL.action && o.onSite) {
          TVL.action(btn, { loading: "Abrindo…", error: "Não abriu · Tentar de novo" }, function () { return o.onSite(url); });
        } else if (o.onSite) o.onSite(url);
      });
    });
    var drill = host.querySelector(".nt-drill");
    if (drill && o.onDrill) drill.addEventListener("click", function () { o.onDrill(); });
    pictures(host, o.splash, o.icon);
  }

  // Puts the splash and the icon into a drawn panel once they came, each fading in.
  function pictures(host, splash, icon) {
    [[".nt-splash", splash], [".nt-icon", icon]].forEach(function (p) {
      var img = host && host.querySelector(p[0]);
      if (!img || !p[1]) return;
      if (img.getAttribute("src") !== p[1]) img.setAttribute("src", p[1]);
      var show = function () { img.classList.add("in"); };
      if (img.decode) img.decode().then(show, show); else show();
    });
  }

  function splashFor(row, hero) {
    if (hero && row && hero.championId === row.championId && hero.splashUrl) return hero.splashUrl;
    var key = row && (row.championKey || row.championName) ? String(row.championKey || row.championName).replace(/[^A-Za-z0-9]/g, "") : null;
    return key ? SPLASH + key + "_0.jpg" : null;
  }

  return { AREAS: AREAS, SETS: SETS, fmt: fmt, tone: tone, focus: focus, best: best, crest: crest, html: html, postGame: postGame, pictures: pictures, splashFor: splashFor };
})();
