// KitState: both sides' spells at moments of a fight, as HTML text from the answer's kit rows.
// Pictures wait hidden until the host's loader returns them as data addresses.
// Takes: Dom, Fmt.
var KitState = (function () {
  "use strict";

  var SLOTS = ["Q", "W", "E", "R", "D", "F"];
  var DDRAGON = "https://ddragon.leagueoflegends.com/cdn/";
  var MIRROR = "https://raw.communitydragon.org/";
  var DEFAULT_VERSION = "16.4.1";
  var PIC = /\.(png|jpe?g|webp)$/i;

  var esc = Dom.esc;
  function num(v) { return typeof v === "number" && isFinite(v) ? v : null; }

  function allowed(url) {
    return typeof url === "string" && (url.indexOf(DDRAGON) === 0 || url.indexOf(MIRROR) === 0) && PIC.test(url.split("?")[0]);
  }

  function drawable(sp) {
    if (!sp || SLOTS.indexOf(sp.slot) < 0) return false;
    if (sp.state === "up") return true;
    return sp.state === "cd" && num(sp.cd_left_s) !== null && sp.cd_left_s > 0;
  }

  // Seconds left as shown: under 1 s with one decimal (at least 0,1), else rounded up.
  function left(s) {
    if (s < 1) return Fmt.tenth(Math.max(0.1, s));
    return String(Math.ceil(s));
  }

  function alt(sp) {
    var parts = [sp.slot, sp.name];
    parts.push(sp.state === "cd" && num(sp.cd_left_s) ? "recarga " + left(sp.cd_left_s) + " s" : "pronta");
    if (sp.use === "hit") parts.push("acertou");
    if (sp.use === "miss") parts.push("não pegou");
    return parts.filter(Boolean).join(" · ");
  }

  function versionOf(kit, given) {
    if (given) return given;
    for (var i = 0; i < kit.length; i++) {
      var sp = (kit[i] && kit[i].spells) || [];
      for (var j = 0; j < sp.length; j++) {
        var m = typeof sp[j].icon === "string" && sp[j].icon.match(/\/cdn\/(\d+\.\d+\.\d+)\//);
        if (m) return m[1];
      }
    }
    return DEFAULT_VERSION;
  }

  function iconUrl(icon, version) {
    if (allowed(icon)) return icon;
    if (typeof icon === "string" && /^[A-Za-z0-9_.-]+\.png$/.test(icon)) return DDRAGON + version + "/img/spell/" + icon;
    return null;
  }

  function portraitUrl(row, version) {
    if (allowed(row.portrait)) return row.portrait;
    var key = String(row.champion_key || row.champion || "").replace(/[^A-Za-z0-9]/g, "");
    return key ? DDRAGON + version + "/img/champion/" + key + ".png" : null;
  }

  function spell(sp, version) {
    if (!drawable(sp)) return '<span class="kit-slot is-empty"></span>';
    var pic = iconUrl(sp.icon, version);
    var body = '<span class="kit-letter">' + esc(sp.slot) + "</span>" +
      (pic ? '<img class="kit-pic" alt="" hidden data-kit-src="' + esc(pic) + '">' : "");
    if (sp.state === "cd") {
      var l = sp.cd_left_s, total = num(sp.cd_total_s);
      if (total !== null && total >= l) {
        var done = Math.round((1 - l / total) * 1000) / 10;
        body += '<span class="kit-sweep" style="--done:' + done + '%"></span>';
      } else {
        body += '<span class="kit-dim"></span>';
      }
      body += '<span class="kit-left">' + left(l) + "</span>";
    }
    if (sp.use === "hit") body += '<span class="kit-use is-hit" aria-hidden="true">✓</span>';
    if (sp.use === "miss") body += '<span class="kit-use is-miss" aria-hidden="true">✕</span>';
    return '<span class="kit-slot is-' + esc(sp.state) + '" role="img" aria-label="' + esc(alt(sp)) + '">' + body + "</span>";
  }

  function grouped(n) {
    return String(Math.abs(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ".");
  }

  function row(r, version) {
    var me = r.side === "me";
    var spells = Array.isArray(r.spells) ? r.spells : [];
    var slots = SLOTS.map(function (slot, i) {
      var sp = spells.filter(function (s) { return s && s.slot === slot; })[0];
      return (i === 4 ? '<span class="kit-gap"></span>' : "") + spell(sp, version);
    }).join("");
    var pills = "";
    if (num(r.level) !== null) pills += '<span class="kit-pill">Nv ' + Math.round(r.level) + "</span>";
    var gold = num(r.gold_diff) !== null ? Math.round(r.gold_diff) : 0;
    if (gold !== 0) pills += '<span class="kit-pill">' + (gold > 0 ? "+" : "\u2212") + grouped(gold) + " de ouro</span>";
    var cc = (Array.isArray(r.cc_taken) ? r.cc_taken : []).filter(function (c) { return c && num(c.s) > 0; }).map(function (c) {
      var by = /^item:\d+$/.test(String(c.by)) ? "item" : String(c.by || "");
      return (c.kind ? esc(c.kind) + " · " : "") + esc(by) + " · " + Fmt.tenth(c.s) + " s";
    });
    var name = me ? "Você" : String(r.champion || "Inimigo");
    var pic = portraitUrl(r, version);
    return '<div class="kit-row is-' + esc(r.side) + '">' +
      '<span class="kit-portrait"><span class="kit-initials">' + esc(String(r.champion || "?").slice(0, 2)) + "</span>" +
      (pic ? '<img class="kit-pic" alt="" hidden data-kit-src="' + esc(pic) + '">' : "") + "</span>" +
      '<span class="kit-who"><b>' + esc(name) + "</b>" + (me && r.champion ? "<small>" + esc(r.champion) + "</small>" : "") + "</span>" +
      '<span class="kit-pills">' + pills + "</span>" +
      '<span class="kit-slots">' + slots + "</span>" +
      (cc.length ? '<span class="kit-cc">CC ' + cc.map(function (c) { return "<span>" + c + "</span>"; }).join("") + "</span>" : "") +
      "</div>";
  }

  function render(kit, opts) {
    if (!Array.isArray(kit)) return "";
    var version = versionOf(kit, opts && opts.version);
    var rows = kit.filter(function (r) {
      if (!r || (r.side !== "me" && r.side !== "enemy")) return false;
      var spells = Array.isArray(r.spells) ? r.spells : [];
      return spells.some(drawable) || (Array.isArray(r.cc_taken) && r.cc_taken.length > 0);
    });
    if (!rows.length) return "";
    var groups = [], byAt = {};
    rows.forEach(function (r) {
      var at = String(r.at || "");
      if (!byAt[at]) { byAt[at] = []; groups.push(at); }
      if (r.side === "me") byAt[at].unshift(r); else byAt[at].push(r);
    });
    return '<div class="kit">' + groups.map(function (at) {
      return '<div class="kit-group"><div class="kit-at">' + esc(at) + "</div>" +
        byAt[at].map(function (r) { return row(r, version); }).join("") + "</div>";
    }).join("") + "</div>";
  }

  function hydrate(root, loader) {
    if (!root || typeof loader !== "function") return;
    Array.prototype.forEach.call(root.querySelectorAll("img[data-kit-src]"), function (img) {
      var url = img.getAttribute("data-kit-src");
      if (img.__kitAsked === url) return;
      img.__kitAsked = url;
      Promise.resolve(loader(url)).then(function (data) {
        if (typeof data !== "string" || data.indexOf("data:") !== 0) return;
        img.src = data;
        img.hidden = false;
        img.parentNode.classList.add("has-pic");
      }, function () {});
    });
  }

  return { render: render, hydrate: hydrate, alt: alt, left: left, iconUrl: iconUrl, portraitUrl: portraitUrl, allowed: allowed };
})();
