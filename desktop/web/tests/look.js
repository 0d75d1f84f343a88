// What an unfinished look leaves behind, found in a page as it is drawn: controls in the
// browser's own look, bullets on the program's own lists, text drawn outside the box that holds
// it or cut by a box around it, text and controls painted over, bars without a size. Then what
// the eye checks: cards side by side in line, one inset per column of rows, bars of controls on
// one row, no text under 11 px, enough contrast, fields that show their text, a word beside an
// arrow, no emoji, a box's actions together, one look per action, short figures on one line. Then
// what the keyboard and the loading show: a focus ring on every control, cut by nothing; dialogs
// seen whole without scrolling; no empty state or zero count while the data is on its way. And,
// in the files, custom properties that are used but defined nowhere.
"use strict";
const fs = require("node:fs");
const path = require("node:path");

// Runs in the page (its source is sent to the browser): one line per fault. `opts.prose` names
// the containers of written text whose lists keep their bullets (an answer's paragraphs) and whose
// rows keep their own insets; `opts.fixedSize` the parts whose text is sized on purpose;
// `opts.loading` says the page still waits for its data; `opts.focus` false leaves the focus alone.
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
    return (parts.join(" > ") || "body") + (t ? ' "' + t + '"' : "");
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
  const words = new Map();    // element -> its own visible text
  const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (!/\S/.test(n.data)) continue;
    const e = n.parentElement;
    if (!e || e.closest("script, style, title") || !shown(e) || screenReaderOnly(e)) continue;
    const rects = textRects(n);
    if (!rects.length) continue;
    holders.set(e, (holders.get(e) || []).concat(rects));
    words.set(e, (words.get(e) || "") + n.data);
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

  // === What the eye checks ====================================================================
  const CONTROLS = "button, a[href], select, input, textarea, [role='button']";
  const rect = (e) => e.getBoundingClientRect();
  const px = (v) => parseFloat(v) || 0;
  const control = (e) => e.matches(CONTROLS);
  const drawing = (e) => !!e.closest("svg");
  // Inactive controls are exempt from the contrast rule, as WCAG has it.
  const inactive = (e) => !!e.closest(":disabled, [aria-disabled='true']");
  // Text hidden from readers outside any control is decoration (a sticker): exempt too.
  const decoration = (e) => !!e.closest("[aria-hidden='true']") && !e.closest(CONTROLS);
  const centred = (cs) => cs.textAlign === "center" || cs.justifyContent === "center" || cs.justifyItems === "center";
  const kind = (e) => e.tagName + "." + (e.classList[0] || "");
  function linesOf(rects) {  // rects whose heights overlap share a line
    const lines = [];
    for (const r of rects) {
      const line = lines.find((l) => r.top < l.bottom - 1 && l.top < r.bottom - 1);
      if (line) Object.assign(line, { top: Math.min(line.top, r.top), bottom: Math.max(line.bottom, r.bottom) });
      else lines.push({ top: r.top, bottom: r.bottom });
    }
    return lines;
  }

  // --- siblings: cards side by side in a grid put their parts at one height -------------------
  // Cards are a grid's children that draw a box of their own and share a class; those starting at
  // one top are a row. Their title (the first text outside a control), each of their buttons and
  // their row of actions (a box of two controls or more) share their top within 2 px.
  function cardParts(card) {
    const title = [...holders.keys()].find((e) => card.contains(e) && !e.closest(CONTROLS));
    const buttons = [...card.querySelectorAll("button, a[href], [role='button']")].filter(shown);
    const actions = [...card.querySelectorAll("*")].find((e) => [...e.children].filter((c) => control(c) && shown(c)).length > 1);
    return new Map([["title", title], ...buttons.map((b, i) => ["button " + (i + 1), b]), ["action row", actions]]);
  }
  function siblingsInLine() {
    for (const grid of root.querySelectorAll("*")) {
      if (!/grid/.test(getComputedStyle(grid).display) || !shown(grid)) continue;
      const rows = [];
      for (const card of grid.children) {
        if (!shown(card) || control(card) || paintedBox(card) !== card) continue;
        const top = rect(card).top;
        const row = rows.find((r) => r.kind === kind(card) && Math.abs(r.top - top) <= 2);
        if (row) row.cards.push(card); else rows.push({ kind: kind(card), top, cards: [card] });
      }
      for (const { cards } of rows) {
        const [first, ...rest] = cards.map(cardParts);
        for (const parts of rest) {
          for (const [name, e] of parts) {
            const mate = first.get(name);
            if (!e || !mate) continue;
            const off = rect(e).top - rect(mate).top;
            if (Math.abs(off) > 2) say("siblings out of line", e, name + " " + Math.abs(Math.round(off)) + " px " + (off > 0 ? "below" : "above") + " its neighbour's");
          }
        }
      }
    }
  }

  // --- insets: the rows of the lists in one column start their content at one inset ----------
  // A list is a box drawn around rows; its rows are its deepest descendants as wide as its content
  // that hold text. Lists stacked in one column (the same edges, as many lists around them) read
  // as one list: their rows' content starts at one inset. A list nested in a list has its own.
  function rowsOf(list, lists) {
    const cs = getComputedStyle(list), b = rect(list);
    const left = b.left + px(cs.borderLeftWidth) + px(cs.paddingLeft), right = b.right - px(cs.borderRightWidth) - px(cs.paddingRight);
    const isRow = (e) => {
      const r = rect(e);
      return shown(e) && Math.abs(r.left - left) <= 1 && Math.abs(r.right - right) <= 1 && [...holders.keys()].some((t) => e.contains(t));
    };
    const rows = [];
    const walk = (e) => {
      for (const c of e.children) {
        if (lists.has(c) || control(c) || drawing(c) || (prose && c.closest(prose))) continue;
        if (!isRow(c)) { walk(c); continue; }
        const before = rows.length;
        walk(c);
        if (rows.length === before && !centred(getComputedStyle(c))) rows.push(c);
      }
    };
    walk(list);
    return rows;
  }
  function rowInsets() {
    const lists = new Set([...root.querySelectorAll("*")].filter((e) => shown(e) && !control(e) && !drawing(e) && paintedBox(e) === e));
    const columns = new Map();
    for (const list of lists) {
      let depth = 0;
      for (let a = list.parentElement; a; a = a.parentElement) if (lists.has(a)) depth++;
      const b = rect(list), key = [Math.round(b.left), Math.round(b.right), depth].join(" ");
      for (const row of rowsOf(list, lists)) {
        const cs = getComputedStyle(row);
        const inset = rect(row).left + px(cs.borderLeftWidth) + px(cs.paddingLeft) - b.left;
        (columns.get(key) || columns.set(key, []).get(key)).push([row, inset]);
      }
    }
    for (const rows of columns.values()) {
      const usual = mostCommon(rows.map(([, inset]) => Math.round(inset)));
      for (const [row, inset] of rows) {
        if (Math.abs(inset - usual) > 1.5) say("row out of its column's inset", row, Math.round(inset) + " px in, its column's rows " + usual + " px");
      }
    }
  }
  function mostCommon(values) {
    const counts = new Map();
    for (const v of values) counts.set(v, (counts.get(v) || 0) + 1);
    return [...counts.entries()].sort((a, c) => c[1] - a[1])[0][0];
  }

  // --- bars: the controls of one bar stay on one row ------------------------------------------
  // A flex row that wraps its controls onto another line leaves them wherever the width ran out;
  // controls in rows by design are laid out as a grid.
  function barsOnOneRow() {
    for (const bar of root.querySelectorAll("*")) {
      const cs = getComputedStyle(bar);
      if (!/flex/.test(cs.display) || !cs.flexDirection.startsWith("row") || cs.flexWrap === "nowrap" || !shown(bar)) continue;
      const items = [...bar.children].filter((c) => shown(c) && (control(c) || c.querySelector(CONTROLS)));
      if (items.length < 2) continue;
      const rows = linesOf(items.map(rect)).length;
      if (rows > 1) say("a bar of controls breaks onto " + rows + " rows", bar);
    }
  }

  // --- sizes: no text under 11 px, but where a size is fixed on purpose ------------------------
  function sizes() {
    for (const e of holders.keys()) {
      if (drawing(e) || (opts && opts.fixedSize && e.closest(opts.fixedSize))) continue;
      const size = px(getComputedStyle(e).fontSize);
      if (size < 11) say("text under 11 px", e, size + " px");
    }
  }

  // --- contrast: every text against what is painted under it -----------------------------------
  // The colour under a text is the backgrounds of it and its ancestors laid one over another, each
  // faded by the opacity it sits in; a picture or a gradient under it leaves it unjudged. Large
  // text (24 px, or 18.66 px bold) needs 3:1, other text 4.5:1 (WCAG).
  const paint = document.createElement("canvas").getContext("2d");
  function rgba(css) {
    paint.fillStyle = "#000";
    paint.fillStyle = css;  // the canvas answers "#rrggbb" or "rgba(r, g, b, a)"
    const hex = /^#(..)(..)(..)$/.exec(paint.fillStyle);
    if (hex) return [...hex.slice(1).map((h) => parseInt(h, 16)), 1];
    const [r, g, b, a] = paint.fillStyle.replace(/[^\d.,]/g, "").split(",").map(Number);
    return [r, g, b, a];
  }
  const fadeOf = new Map();
  function fade(e) {  // the opacity an element is drawn with: its own times its ancestors'
    if (!e) return 1;
    if (!fadeOf.has(e)) fadeOf.set(e, px(getComputedStyle(e).opacity) * fade(e.parentElement));
    return fadeOf.get(e);
  }
  const blend = ([r, g, b, a], [r2, g2, b2]) => [r * a + r2 * (1 - a), g * a + g2 * (1 - a), b * a + b2 * (1 - a), 1];
  function paintedUnder(e) {
    const layers = [];
    for (let a = e; a; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.backgroundImage !== "none" && a.tagName !== "SELECT") return null;  // a select's image is its arrow
      const c = rgba(cs.backgroundColor);
      c[3] *= fade(a);
      if (c[3] > 0) layers.push(c);
      if (c[3] > 0.999) break;
    }
    return layers.reduceRight((under, c) => blend(c, under), [255, 255, 255, 1]);
  }
  const luminance = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => (v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  // A text drawn transparent with a plain shadow is painted in the shadow's colour: a glyph tinted
  // as one shape (an emoji in the house colour).
  const tinted = (cs) => rgba(cs.color)[3] === 0 && /^rgba?\([^)]*\) 0px 0px 0px$/.test(cs.textShadow);
  const inkOf = (cs) => rgba(tinted(cs) ? cs.textShadow.replace(/\).*$/, ")") : cs.color);
  const ratio = (a, c) => (Math.max(luminance(a), luminance(c)) + 0.05) / (Math.min(luminance(a), luminance(c)) + 0.05);
  function contrast() {
    for (const e of holders.keys()) {
      if (drawing(e) || inactive(e) || decoration(e)) continue;
      const under = paintedUnder(e);
      if (!under) continue;
      const cs = getComputedStyle(e), size = px(cs.fontSize);
      const ink = inkOf(cs);
      ink[3] *= fade(e);
      const need = size >= 24 || (size >= 18.66 && Number(cs.fontWeight) >= 700) ? 3 : 4.5;
      const got = ratio(blend(ink, under), under);
      if (got < need) say("low contrast", e, got.toFixed(2) + ":1, needs " + need + ":1");
    }
  }

  // --- fields: a text field shows all its text, or scrolls with a scroll bar one can see -------
  // The bar is judged by its style (the test browser hides scroll bars): not switched off, and its
  // thumb 3:1 against the field (WCAG's contrast of a control's parts). A field that scrolls shows
  // whole lines under its top padding, not one cut by its edge.
  function fields() {
    for (const f of root.querySelectorAll("textarea, input")) {
      if (!shown(f) || !/^(textarea|text|search)$/.test(f.type) || f.scrollHeight <= f.clientHeight + 1) continue;
      const cs = getComputedStyle(f), under = paintedUnder(f);
      const thumb = cs.scrollbarColor === "auto" ? null : rgba(cs.scrollbarColor.split(/\s(?=rgb|#)/)[0]);
      const seen = cs.scrollbarWidth !== "none" && (!thumb || !under || ratio(blend(thumb, under), under) >= 3);
      if (!/auto|scroll/.test(cs.overflowY) || !seen) {
        say("field cuts its own text", f, Math.round(f.scrollHeight - f.clientHeight) + " px hidden without a scroll bar to see");
      }
      const line = px(cs.lineHeight), cut = line ? (f.clientHeight - px(cs.paddingTop)) % line : 0;
      if (cut > 1 && cut < line - 1) say("field cuts a line at its edge", f, Math.round(cut) + " px of a " + line + " px line");
    }
  }

  // --- words: a button that shows only an arrow shows a word beside it --------------------------
  // A pager's counter ("1/3") between its arrows says what they do.
  const counter = (c) => [...c.parentElement.children].some((s) => /^\s*\d+\s*\/\s*\d+\s*$/.test(s.textContent));
  function wordsBesideArrows() {
    for (const c of root.querySelectorAll("button, [role='button']")) {
      if (!shown(c) || counter(c)) continue;
      const text = [...words.entries()].filter(([e]) => c.contains(e)).map(([, t]) => t).join("").trim();
      if (/[←→‹›↑↓]/.test(text) && !/[\p{L}\p{N}]/u.test(text)) say("an arrow without a word", c, text);
    }
  }

  // --- emoji: drawn by the system in its own colours, beside the house faces (a tinted one is a ---
  // shape in the house colour)
  function noEmoji() {
    for (const [e, text] of words)
      if (/\p{Emoji_Presentation}|\uFE0F/u.test(text) && !tinted(getComputedStyle(e))) say("emoji in the text", e);
  }

  // --- actions: a box's actions read as one group ---------------------------------------------
  // The drawn buttons of one kind that end a box (below its last text) sit on one row or in one
  // grid; the buttons alone on their line share one left edge or one centre, so that the answers
  // to one question stay together.
  const drawnButton = (c) => shown(c) && paintedBox(c) === c;
  function actionsTogether() {
    for (const box of root.querySelectorAll("*")) {
      if (!shown(box) || control(box) || drawing(box) || paintedBox(box) !== box) continue;
      const nearestBox = (e) => { let a = e.parentElement; while (a && (control(a) || paintedBox(a) !== a)) a = a.parentElement; return a; };
      const buttons = [...box.querySelectorAll("button, a[href], [role='button']")].filter((c) => drawnButton(c) && nearestBox(c) === box);
      if (buttons.length < 2) continue;
      const cs = getComputedStyle(box), b = rect(box);
      const left = b.left + px(cs.borderLeftWidth) + px(cs.paddingLeft), right = b.right - px(cs.borderRightWidth) - px(cs.paddingRight);
      const texts = [...holders.keys()].filter((t) => box.contains(t) && !t.closest(CONTROLS));
      const lastText = Math.max(-Infinity, ...texts.map((t) => rect(t).bottom));
      // Buttons as wide as the box are its rows (a list to pick from), not its actions.
      const actions = buttons.filter((c) => rect(c).top >= lastText - 1 && right - left - rect(c).width > 2);
      const kinds = new Map();
      for (const c of actions) (kinds.get(kind(c)) || kinds.set(kind(c), []).get(kind(c))).push(c);
      for (const ends of kinds.values()) {
        const rows = linesOf(ends.map(rect)).length;
        if (rows > 1 && !ends.every((c) => getComputedStyle(c.parentElement).display.includes("grid") && c.parentElement === ends[0].parentElement)) {
          say("a box's actions stack onto " + rows + " rows", box);
        }
      }
      const mine = buttons.map(rect), others = [...texts.map(rect), ...mine];
      const lone = mine.filter((r) => others.every((o) => o === r || !(o.top < r.bottom - 1 && r.top < o.bottom - 1)));
      const place = (r) => Math.abs(r.left - left) <= 2 ? "left" : Math.abs((r.left + r.right) / 2 - (left + right) / 2) <= 2 ? "centre" : "elsewhere";
      const places = new Set(lone.map(place));
      if (lone.length > 1 && (places.size > 1 || places.has("elsewhere"))) say("a box's lone buttons sit apart", box, [...places].join(" and "));
    }
  }

  // --- twins: one action shown twice on a screen is one button ----------------------------------
  // Its case, letter spacing, weight and corners are one; the fill may mark the main copy.
  function twins() {
    const looks = new Map();
    for (const c of root.querySelectorAll("button")) {
      const label = [...words.entries()].filter(([e]) => c.contains(e)).map(([, t]) => t).join("").replace(/[^\p{L}\p{N} ]/gu, "").trim().toLowerCase();
      if (!shown(c) || !/\p{L}{3}/u.test(label)) continue;  // a time or a count is no action's name
      const cs = getComputedStyle(c);
      const spacing = cs.letterSpacing === "normal" ? "normal" : (px(cs.letterSpacing) / px(cs.fontSize)).toFixed(2) + "em";
      const look = [cs.textTransform, spacing, cs.fontWeight, cs.borderTopLeftRadius, cs.clipPath === "none" ? "square" : "cut corner"].join(", ");
      if (looks.has(label) && looks.get(label)[0] !== look) say("one action in two looks", c, look + " here, " + looks.get(label)[0] + " on " + describe(looks.get(label)[1]));
      else if (!looks.has(label)) looks.set(label, [look, c]);
    }
  }

  // --- figures: a short figure (numbers with their unit) is read on one line ------------------
  function figuresOnOneLine() {
    for (const [e, text] of words) {
      const t = text.trim();
      if (!/\d/.test(t) || t.length > 20 || drawing(e)) continue;
      const lines = linesOf(holders.get(e)).length;
      if (lines > 1) say("a figure breaks over " + lines + " lines", e);
    }
  }


  // === What the keyboard and the loading show ==================================================

  // --- dialogs: a dialog, a picker or a confirm box is seen whole, without scrolling ------------
  // One laid over the page (the top layer, or fixed) lies inside the window; one in the page's
  // flow is no taller than the box that scrolls it, so it can be read whole.
  function dialogsFit() {
    for (const d of document.querySelectorAll("dialog[open], [role='dialog'], [role='alertdialog']")) {
      if (!shown(d)) continue;
      const r = rect(d), cs = getComputedStyle(d);
      const over = d.matches(":modal, :popover-open") || cs.position === "fixed";
      if (over) {
        const out = [r.top < -0.5 && "top", r.bottom > innerHeight + 0.5 && "bottom", r.left < -0.5 && "left", r.right > innerWidth + 0.5 && "right"].filter(Boolean);
        if (out.length) say("dialog cut by the window", d, out.join(" and ") + ", " + Math.round(r.width) + " × " + Math.round(r.height) + " in " + innerWidth + " × " + innerHeight);
      } else {
        let box = d.parentElement;
        while (box && !/auto|scroll/.test(getComputedStyle(box).overflowY)) box = box.parentElement;
        const room = box ? box.clientHeight : innerHeight;
        if (r.height > room + 0.5) say("dialog taller than its window", d, Math.round(r.height) + " px in " + room);
      }
      if (d.scrollHeight > d.clientHeight + 1 || d.scrollWidth > d.clientWidth + 1)
        say("dialog scrolls", d, Math.round(Math.max(d.scrollHeight - d.clientHeight, d.scrollWidth - d.clientWidth)) + " px hidden");
    }
  }

  // --- loading: nothing says "empty" or counts zero before the data has come ------------------
  // Empty states are the house's empty blocks (`.empty`); one that says it loads (busy) is not one.
  function nothingEmptyWhileLoading() {
    for (const e of root.querySelectorAll(".empty, [data-empty]")) {
      if (shown(e) && !e.closest("[aria-busy='true']")) say("an empty state while loading", e);
    }
    for (const [e, text] of words) if (/^\s*0\s*$/.test(text) && !decoration(e)) say("a count of zero while loading", e);
  }

  // --- focus: every control shows a ring when it has the keyboard's focus, cut by nothing ------
  // The ring is an outline or a shadow the focus gives the control, or a part drawn for it (the
  // track of a switch, a wrapper): whatever changes beside it when it takes the focus. A clip-path
  // cuts everything drawn outside its shape (the control's own included); a box that hides its
  // overflow cuts the ring past its edge, and a box that scrolls past the end of its content.
  const FOCUSABLE = "button, a[href], input:not([type='hidden']), select, textarea, summary, [tabindex]:not([tabindex='-1'])";
  function ringStyle(e) {
    const cs = getComputedStyle(e);
    return { outline: [cs.outlineStyle, cs.outlineWidth, cs.outlineColor, cs.outlineOffset].join(" "), shadow: cs.boxShadow, border: cs.borderColor };
  }
  // The ring the focus drew on an element (its style before the focus given), as its outer box
  // and whether it lies outside the element; null when the focus drew none there.
  function ringBox(e, was) {
    const cs = getComputedStyle(e), r = rect(e), now = ringStyle(e);
    const grow = (n) => ({ left: r.left - n, top: r.top - n, right: r.right + n, bottom: r.bottom + n });
    if (now.outline !== was.outline && cs.outlineStyle !== "none" && px(cs.outlineWidth) > 0 && rgba(cs.outlineColor)[3] > 0)
      return { box: grow(px(cs.outlineOffset) + px(cs.outlineWidth)), outside: px(cs.outlineOffset) + px(cs.outlineWidth) > 0 };
    if (now.shadow !== was.shadow && cs.boxShadow !== "none") {
      // Each shadow's reach: its offset, its spread and half its blur.
      let reach = 0, outside = false;
      for (const one of cs.boxShadow.split(/,(?![^(]*\))/)) {
        if (/inset/.test(one)) continue;
        const lengths = one.replace(/rgba?\([^)]*\)/, "").match(/-?[\d.]+px/g) || [];
        outside = true;
        reach = Math.max(reach, px(lengths[3]) + px(lengths[2]) / 2 + Math.max(Math.abs(px(lengths[0])), Math.abs(px(lengths[1]))));
      }
      return { box: outside ? grow(reach) : r, outside };
    }
    if (now.border !== was.border && cs.borderStyle !== "none" && px(cs.borderTopWidth) > 0) return { box: r, outside: false };
    return null;
  }
  function ringCut(holder, ring) {
    const hcs = getComputedStyle(holder);
    if (ring.outside && hcs.clipPath !== "none") return "its own clip-path";
    const b = ring.box;
    const inset = 1;
    const points = [[b.left + inset, b.top + inset], [b.right - inset, b.top + inset], [b.left + inset, b.bottom - inset], [b.right - inset, b.bottom - inset],
      [(b.left + b.right) / 2, b.top + inset], [(b.left + b.right) / 2, b.bottom - inset], [b.left + inset, (b.top + b.bottom) / 2], [b.right - inset, (b.top + b.bottom) / 2]];
    // Past a box that scrolls on an axis, what lies beyond its edge on that axis comes into view
    // by scrolling: only its content's ends cut there, and no box around it.
    let acrossCut = true, upDownCut = true;
    const scrolls = (overflow, size, client) => /auto|scroll/.test(overflow) && size > client + 1;
    for (let a = holder.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const cs = getComputedStyle(a), ab = rect(a);
      // Only points on the screen can be hit-tested; the ones off it come into view by scrolling.
      if (cs.clipPath !== "none" && points.some(([x, y]) => x >= 0 && y >= 0 && x < innerWidth && y < innerHeight &&
        !document.elementsFromPoint(x, y).includes(a))) return describe(a) + "'s clip-path";
      const left = ab.left + a.clientLeft, top = ab.top + a.clientTop, right = left + a.clientWidth, bottom = top + a.clientHeight;
      const cut = (overflow, lo, hi, edgeLo, edgeHi, scroll, size, client) => {
        if (overflow === "visible") return false;
        if (scrolls(overflow, size, client)) return lo < edgeLo - scroll - 0.5 || hi > edgeLo - scroll + size + 0.5;
        return lo < edgeLo - 0.5 || hi > edgeHi + 0.5;
      };
      if ((acrossCut && cut(cs.overflowX, b.left, b.right, left, right, a.scrollLeft, a.scrollWidth, a.clientWidth)) ||
          (upDownCut && cut(cs.overflowY, b.top, b.bottom, top, bottom, a.scrollTop, a.scrollHeight, a.clientHeight))) return describe(a) + "'s edge";
      if (scrolls(cs.overflowX, a.scrollWidth, a.clientWidth)) acrossCut = false;
      if (scrolls(cs.overflowY, a.scrollHeight, a.clientHeight)) upDownCut = false;
    }
    if ((acrossCut && (b.left < -0.5 || b.right > innerWidth + 0.5)) || (upDownCut && (b.top < -0.5 || b.bottom > innerHeight + 0.5))) return "the window's edge";
    return null;
  }
  // Whether some of the control lies on this screen: inside the window and every scroll box.
  function partlyOnScreen(c) {
    const r = rect(c);
    if (r.bottom <= 0 || r.right <= 0 || r.top >= innerHeight || r.left >= innerWidth) return false;
    for (let a = c.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.overflowX === "visible" && cs.overflowY === "visible") continue;
      const ab = rect(a);
      if (r.bottom <= ab.top || r.top >= ab.bottom || r.right <= ab.left || r.left >= ab.right) return false;
    }
    return true;
  }
  function focusRings() {
    const was = document.activeElement;
    const probe = document.createElement("style");
    probe.textContent = "* { pointer-events: auto !important; } .grain { display: none !important; }";
    document.head.appendChild(probe);
    for (const c of root.querySelectorAll(FOCUSABLE)) {
      if (c.disabled || c.closest("[inert], [hidden]") || !c.checkVisibility({ visibilityProperty: true }) || !partlyOnScreen(c)) continue;
      const near = [c];
      for (let a = c.parentElement, n = 0; a && a !== document.body && n < 3; a = a.parentElement, n++) near.push(a);
      near.push(...[...c.parentElement.children].filter((s) => s !== c));
      near.push(...c.querySelectorAll("*"));
      if (document.activeElement === c) c.blur();
      const before = near.map(ringStyle);
      c.focus({ preventScroll: true, focusVisible: true });
      if (document.activeElement !== c) continue;
      const holders = near.map((e, i) => [e, shown(e) ? ringBox(e, before[i]) : null]).filter(([, ring]) => ring);
      if (!holders.length) say("no focus ring", c);
      for (const [e, ring] of holders) {
        const cut = ringCut(e, ring);
        if (cut) say("focus ring cut", c, "by " + cut);
      }
    }
    probe.remove();
    if (was && was !== document.body && was.focus) was.focus({ preventScroll: true });
    else if (document.activeElement && document.activeElement.blur) document.activeElement.blur();
  }

  siblingsInLine();
  rowInsets();
  barsOnOneRow();
  sizes();
  contrast();
  fields();
  wordsBesideArrows();
  noEmoji();
  actionsTogether();
  twins();
  figuresOnOneLine();
  dialogsFit();
  if (opts && opts.loading) nothingEmptyWhileLoading();
  if (!opts || opts.focus !== false) focusRings();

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
