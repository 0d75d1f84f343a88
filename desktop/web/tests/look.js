// What an unfinished look leaves behind, found in a page as it is drawn: controls in the
// browser's own look, bullets on the program's own lists, text drawn outside the box that holds
// it or cut by a box around it, text and controls painted over, bars without a size; and, in the
// files, custom properties that are used but defined nowhere.
"use strict";
const fs = require("node:fs");
const path = require("node:path");

// Runs in the page (its source is sent to the browser): one line per fault. `opts.prose` names
// the containers of written text whose lists keep their bullets (an answer's paragraphs).
function lookFaults(opts) {
  const HOUSE = /^"?(Barlow|Big Shoulders Display|Big Shoulders Stencil Display|Permanent Marker|Rubik Spray Paint)"?(,|$)/;
  const prose = (opts && opts.prose) || null;
  const faults = new Set();

  function describe(e) {
    const parts = [];
    for (let a = e; a && a !== document.body && parts.length < 3; a = a.parentElement) {
      let s = a.tagName.toLowerCase();
      if (a.id) s += "#" + a.id;
      else if (a.classList && a.classList.length) s += "." + [...a.classList].slice(0, 2).join(".");
      parts.unshift(s);
    }
    const t = (e.textContent || (e.getAttribute && e.getAttribute("aria-label")) || "").replace(/\s+/g, " ").trim().slice(0, 40);
    return parts.join(" > ") + (t ? ' "' + t + '"' : "");
  }
  const say = (kind, e, detail) => faults.add(kind + ": " + describe(e) + (detail ? " [" + detail + "]" : ""));

  // Behind an open modal dialog the page is inert: only the dialog is looked at.
  const modal = [...document.querySelectorAll("dialog[open]")].find((d) => d.matches(":modal"));
  const root = modal || document.body;

  function shown(e) {
    if (!e.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return false;
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  }
  // Visually hidden on purpose (text for screen readers only): a clipped box of a pixel or two.
  function screenReaderOnly(e) {
    for (let a = e; a; a = a.parentElement) {
      const r = a.getBoundingClientRect();
      if ((r.width <= 2 || r.height <= 2) && getComputedStyle(a).overflow !== "visible") return true;
    }
    return false;
  }
  const within = (e) => root.contains(e);

  // The browser's own button, drawn where no style sheet of the page reaches (a shadow root).
  const host = document.createElement("div");
  document.body.appendChild(host);
  const shadow = host.attachShadow({ mode: "open" });
  shadow.innerHTML = "<button>x</button>";
  const ref = getComputedStyle(shadow.firstChild);
  const browserBackground = ref.backgroundColor;
  host.remove();

  // The nearest element, this one or one around it, that draws a box (a background or a border)
  // and is not an inline run of text; none past a scroll box, whose content may be scrolled.
  function paintedBox(e) {
    for (let a = e; a && a !== document.body; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (a !== e && (/auto|scroll/.test(cs.overflowX) || /auto|scroll/.test(cs.overflowY))) return null;
      if (cs.display === "inline" || a.closest("svg")) continue;
      const bg = cs.backgroundColor !== "rgba(0, 0, 0, 0)" || cs.backgroundImage !== "none";
      const border = ["Top", "Right", "Bottom", "Left"].some((s) => parseFloat(cs["border" + s + "Width"]) > 0 &&
        cs["border" + s + "Style"] !== "none" && cs["border" + s + "Color"] !== "rgba(0, 0, 0, 0)");
      if (bg || border) return a;
    }
    return null;
  }

  function textRects(node) {
    const range = document.createRange();
    range.selectNodeContents(node);
    return [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
  }
  function lineCount(e) {
    const tops = new Set();
    const walk = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (/\S/.test(n.data)) textRects(n).forEach((r) => tops.add(Math.round(r.top)));
    }
    return tops.size;
  }

  // --- controls in the browser's own look -------------------------------------------------------
  for (const c of root.querySelectorAll("button, input, select, textarea")) {
    if (!shown(c)) continue;
    const cs = getComputedStyle(c);
    const type = c.tagName === "INPUT" ? (c.type || "text").toLowerCase() : c.tagName.toLowerCase();
    if (type === "checkbox" || type === "radio" || type === "range" || type === "select") {
      if (cs.appearance !== "none") say("native " + type + " left visible", c);
      continue;
    }
    const sides = [cs.borderTopStyle, cs.borderRightStyle, cs.borderBottomStyle, cs.borderLeftStyle];
    if (sides.some((s) => s === "outset" || s === "inset")) say("browser border", c, sides.join(" "));
    if (Math.abs(parseFloat(cs.fontSize) - 13.333) < 0.01) say("browser font size", c, cs.fontSize);
    if (!HOUSE.test(cs.fontFamily)) say("browser font", c, cs.fontFamily);
    if (cs.backgroundColor === browserBackground) say("browser background", c, cs.backgroundColor);
    if (type === "select" && c.options.length === 0) say("empty selector", c);
    const r = c.getBoundingClientRect();
    if (type === "button" && r.height > 64 && lineCount(c) <= 1) say("one line of text in a stretched button", c, Math.round(r.height) + " px high");
  }

  // --- bullets on the program's own lists -------------------------------------------------------
  for (const e of root.querySelectorAll("*")) {
    if (prose && e.closest(prose)) continue;
    const cs = getComputedStyle(e);
    if (cs.display === "list-item" && cs.listStyleType !== "none" && shown(e)) say("bullet", e, cs.listStyleType);
  }

  // --- text drawn outside its box, or cut by a box around it -----------------------------------
  const holders = new Map();  // element -> its text rects
  const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (!/\S/.test(n.data)) continue;
    const e = n.parentElement;
    if (!e || e.closest("script, style, title") || !shown(e) || screenReaderOnly(e)) continue;
    const rects = textRects(n);
    if (!rects.length) continue;
    holders.set(e, (holders.get(e) || []).concat(rects));
    const cs = getComputedStyle(e);
    if (!HOUSE.test(cs.fontFamily) && !e.closest("svg")) say("text in a browser font", e, cs.fontFamily);
    const box = e.getBoundingClientRect();
    const ellipsis = cs.textOverflow === "ellipsis" && cs.overflowX !== "visible";
    // Glyphs take less height than their line box: a short overhang up and down is the font's.
    const tall = Math.max(2, 0.3 * parseFloat(cs.fontSize));
    for (const r of rects) {
      if (r.left < box.left - 1.5 || (!ellipsis && r.right > box.right + 1.5)) say("text outside its box", e, "across");
      if (r.top < box.top - tall || r.bottom > box.bottom + tall) say("text outside its box", e, "up or down");
    }
    // The nearest box drawn around the text (a background or a border): the text stays in it.
    const drawn = paintedBox(e);
    if (drawn && drawn !== e) {
      const d = drawn.getBoundingClientRect();
      if (rects.some((r) => r.left < d.left - 1.5 || (!ellipsis && r.right > d.right + 1.5) || r.top < d.top - tall || r.bottom > d.bottom + tall))
        say("text outside the box drawn around it", e, describe(drawn));
    }
    // The boxes around it that cut what leaves them, up to the scroll box (what a scroll box
    // holds can be scrolled to), axis by axis.
    let across = true, upDown = true;
    for (let a = e.parentElement; a && a !== document.documentElement && (across || upDown); a = a.parentElement) {
      const acs = getComputedStyle(a);
      const scrolls = (v) => v === "auto" || v === "scroll";
      const ab = a.getBoundingClientRect();
      const left = ab.left + a.clientLeft, top = ab.top + a.clientTop;
      const right = left + a.clientWidth, bottom = top + a.clientHeight;
      const cutEnd = !ellipsis && acs.textOverflow !== "ellipsis";
      if (across && acs.overflowX !== "visible") {
        if (scrolls(acs.overflowX)) across = false;
        else if (rects.some((r) => r.left < left - 1.5 || (cutEnd && r.right > right + 1.5))) say("text cut by the box around it", e, describe(a));
      }
      if (upDown && acs.overflowY !== "visible") {
        if (scrolls(acs.overflowY)) upDown = false;
        else if (rects.some((r) => r.top < top - tall || r.bottom > bottom + tall)) say("text cut by the box around it", e, describe(a));
      }
    }
  }

  // --- text and controls painted over ------------------------------------------------------------
  // Every element answers the point test, so a drawing that lets the mouse through still counts;
  // the film grain lies over the whole window by design.
  const probe = document.createElement("style");
  probe.textContent = "* { pointer-events: auto !important; } .grain { display: none !important; }";
  document.head.appendChild(probe);
  const onScreen = (x, y, e) => {
    if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return false;
    for (let a = e.parentElement; a; a = a.parentElement) {
      const acs = getComputedStyle(a);
      if (acs.overflowX === "visible" && acs.overflowY === "visible") continue;
      const ab = a.getBoundingClientRect();
      if (x < ab.left || x > ab.right || y < ab.top || y > ab.bottom) return false;
    }
    return true;
  };
  // Pinned and fixed parts (toolbars, toasts) lie over what scrolls beneath them by design.
  const pinned = (e) => {
    for (let a = e; a; a = a.parentElement) {
      const p = getComputedStyle(a).position;
      if (p === "fixed" || p === "sticky") return a;
    }
    return null;
  };
  // Each is tried at its start, its middle and its end.
  const targets = [...holders.entries()].map(([e, rects]) => [e, rects[0], rects[rects.length - 1]]);
  for (const c of root.querySelectorAll("button, input, select, textarea")) if (shown(c)) targets.push([c, c.getBoundingClientRect(), c.getBoundingClientRect()]);
  for (const [e, first, last] of targets) {
    const points = [[first.left + Math.min(first.width / 2, 6), first], [(first.left + first.right) / 2, first], [last.right - Math.min(last.width / 2, 6), last]];
    for (const [x, r] of points) {
      const y = r.top + r.height / 2;
      if (!onScreen(x, y, e)) continue;
      const hit = document.elementFromPoint(x, y);
      if (!hit || hit === e || e.contains(hit) || hit.contains(e)) continue;
      const over = pinned(hit);
      if (over && !over.contains(e)) continue;
      say("painted over", e, describe(hit));
      break;
    }
  }
  probe.remove();

  // --- bars without a size -----------------------------------------------------------------------
  for (const e of root.querySelectorAll("[style*='width']")) {
    if (!e.parentElement || !shown(e.parentElement) || parseFloat(e.style.width) <= 0) continue;
    const r = e.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) say("bar without a size", e, Math.round(r.width) + " × " + Math.round(r.height));
  }

  return [...faults];
}

// The custom properties the pages use (`var(--x)`) that no style sheet or script defines.
function undefinedProperties(dir) {
  const files = fs.readdirSync(dir).filter((f) => /\.(css|js|html)$/.test(f))
    .concat(fs.readdirSync(path.join(dir, "dev")).map((f) => path.join("dev", f)));
  const defined = new Set(), used = new Map();
  for (const f of files) {
    const text = fs.readFileSync(path.join(dir, f), "utf8");
    for (const m of text.matchAll(/(--[A-Za-z0-9_-]+)\s*:/g)) defined.add(m[1]);
    for (const m of text.matchAll(/setProperty\(\s*["'](--[A-Za-z0-9_-]+)/g)) defined.add(m[1]);
    for (const m of text.matchAll(/var\(\s*(--[A-Za-z0-9_-]+)/g)) {
      if (!used.has(m[1])) used.set(m[1], new Set());
      used.get(m[1]).add(f);
    }
  }
  return [...used.entries()].filter(([name]) => !defined.has(name)).map(([name, where]) => name + " in " + [...where].sort().join(", ")).sort();
}

module.exports = { lookFaults, undefinedProperties };
