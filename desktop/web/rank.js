// rankBadge: the rank crest as an inline vector drawing on a 120 × 120 grid.
// Takes: Dom.
var rankBadge = (function () {
  "use strict";

  var uid = 0;

  var esc = Dom.esc;

  return function rankBadge(color, size, label, division) {
    var c = esc(color || "#9c987f");
    var s = Number(size) || 72;
    var id = "tvl-rank-" + (++uid);
    var div = division ? String(division) : "";
    return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 120" width="' + s + '" height="' + s + '" role="img" aria-label="' + esc(label || "") + '" class="rank-badge">' +
      '<defs><linearGradient id="' + id + '" x1="0" y1="0" x2="0" y2="1">' +
      '<stop offset="0" stop-color="' + c + '"/><stop offset="1" stop-color="' + c + '" stop-opacity="0.45"/></linearGradient></defs>' +
      // wings
      '<path d="M16 44L2 36L8 58L16 62Z" fill="' + c + '"/><path d="M104 44L118 36L112 58L104 62Z" fill="' + c + '"/>' +
      // outer and inner shield
      '<path d="M60 6L104 30L104 74L60 114L16 74L16 30Z" fill="#13140f" stroke="' + c + '" stroke-width="4" stroke-linejoin="round"/>' +
      '<path d="M60 18L94 36L94 70L60 102L26 70L26 36Z" fill="url(#' + id + ')" opacity="0.9"/>' +
      // chevrons
      '<path d="M42 78L60 90L78 78L78 84L60 96L42 84Z" fill="#13140f" opacity="0.78"/>' +
      '<path d="M47 70L60 79L73 70L73 75L60 84L47 75Z" fill="#13140f" opacity="0.55"/>' +
      // gems
      '<path d="M60 24L68 32L60 40L52 32Z" fill="#13140f" opacity="0.7"/>' +
      '<path d="M60 27L65 32L60 37Z" fill="#eeebdd" opacity="0.85"/>' +
      // spray dots
      '<circle cx="100" cy="14" r="4" fill="#ff4fb0"/><circle cx="110" cy="22" r="2.4" fill="#ff4fb0"/><circle cx="108" cy="8" r="2" fill="#22e6ff"/>' +
      (div ? '<text x="60" y="56" dy="6.5" text-anchor="middle" font-size="18" font-weight="900" class="rank-div" fill="#0b0c09">' + esc(div) + "</text>" : "") +
      "</svg>";
  };
})();
