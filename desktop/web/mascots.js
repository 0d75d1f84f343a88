// Mascots: the coach mascot, a crow in a cap, drawn on a 200 × 220 grid.
// Takes nothing from the others.
var Mascots = (function () {
  "use strict";

  var COACH = "corvo";
  var uid = 0;

  function svg(name, mood, size) {
    if (name !== COACH) return "";
    var w = Number(size) || 160;
    var cheer = mood === "cheer";
    var id = "tvl-paint-" + (++uid);
    var ink = "#13140f", line = "#0b0c09", feather = "#262720", lamp = "#d2de55", chem = "#2bff10", pink = "#ff4fb0";
    var arms = cheer
      ? '<path d="M52 128C34 110 26 84 30 58" stroke="' + feather + '" stroke-width="16" stroke-linecap="round" fill="none"/>' +
        '<path d="M148 128C166 110 174 84 170 58" stroke="' + feather + '" stroke-width="16" stroke-linecap="round" fill="none"/>' +
        '<circle cx="30" cy="54" r="9" fill="' + lamp + '"/><circle cx="170" cy="54" r="9" fill="' + lamp + '"/>'
      : '<path d="M54 130C40 142 36 160 44 174" stroke="' + feather + '" stroke-width="16" stroke-linecap="round" fill="none"/>' +
        '<path d="M146 130C162 140 168 156 160 168" stroke="' + feather + '" stroke-width="16" stroke-linecap="round" fill="none"/>' +
        '<rect x="150" y="158" width="26" height="18" rx="3" fill="' + lamp + '" transform="rotate(-14 163 167)"/>';
    var eyes = cheer
      ? '<path d="M76 84q8-9 16 0M108 84q8-9 16 0" stroke="' + lamp + '" stroke-width="4.5" stroke-linecap="round" fill="none"/>'
      : '<circle cx="84" cy="84" r="7" fill="' + lamp + '"/><circle cx="116" cy="84" r="7" fill="' + lamp + '"/>' +
        '<circle cx="86" cy="84" r="3" fill="' + line + '"/><circle cx="118" cy="84" r="3" fill="' + line + '"/>';
    var beak = cheer
      ? '<path d="M86 98L100 94L114 98L100 106Z" fill="#ffb547"/><path d="M90 104Q100 122 110 104Z" fill="' + pink + '" stroke="' + line + '" stroke-width="2"/>'
      : '<path d="M86 98L100 94L114 98L100 114Z" fill="#ffb547" stroke="' + line + '" stroke-width="2" stroke-linejoin="round"/>';
    var body =
      '<defs><filter id="' + id + '"><feTurbulence type="fractalNoise" baseFrequency="0.035" numOctaves="2" seed="4"/>' +
      '<feDisplacementMap in="SourceGraphic" scale="2.6"/></filter></defs>' +
      '<g filter="url(#' + id + ')">' +
      '<ellipse cx="100" cy="206" rx="56" ry="8" fill="' + line + '" opacity="0.5"/>' +
      arms +
      '<path d="M56 132C56 100 76 116 100 116C124 116 144 100 144 132C144 176 126 200 100 200C74 200 56 176 56 132Z" fill="' + ink + '" stroke="' + feather + '" stroke-width="4"/>' +
      '<path d="M82 140L100 150L118 140L118 156L100 166L82 156Z" fill="' + chem + '" opacity="0.85"/>' +
      '<circle cx="100" cy="86" r="40" fill="' + ink + '" stroke="' + feather + '" stroke-width="4"/>' +
      '<path d="M60 70C62 40 138 40 140 70Z" fill="' + chem + '"/><path d="M120 66L166 72L140 78Z" fill="' + chem + '"/>' +
      '<path d="M96 44L104 44" stroke="' + line + '" stroke-width="4" stroke-linecap="round"/>' +
      eyes + beak +
      '<path d="M84 198L78 212M116 198L122 212" stroke="#ffb547" stroke-width="5" stroke-linecap="round"/>' +
      "</g>";
    return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 220" width="' + w + '" height="' + Math.round(w * 1.1) +
      '" aria-hidden="true" focusable="false" class="mascot mascot-' + COACH + (cheer ? " is-cheer" : "") + '">' + body + "</svg>";
  }

  return { COACH: COACH, svg: svg };
})();
