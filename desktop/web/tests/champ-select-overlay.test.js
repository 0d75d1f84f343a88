// The enemy-pick overlay: where hotspots and the card go, and the page in Chromium against the
// mock bridge, on Playwright's fake clock.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launch, shots, pageTest } = require("./browser.js");
const OV = require("../champ-select-overlay.js");
const { OV_W: W, OV_H: H, CY, R, slot, FIVE, overlayView: view, COUNTERS, BEST } = require("./fixtures.js");

// --- placement ------------------------------------------------------------------------------

test("spotBox and visPx: a hotspot in page pixels, and an unusable visible part means the whole page", () => {
  assert.deepEqual(OV.spotBox(slot(0, 5, 1, "a"), W, H), { x: 1224, y: (CY - 2 / 9) * H, d: 60 });
  const whole = { x0: 0, y0: 0, x1: W, y1: H };
  const cases = [
    [[0, 0, 0.75, 1], { x0: 0, y0: 0, x1: 960, y1: H }],
    [[0.5, 0, 0.5, 1], whole],
    [[0, 0.5, 1, 0.25], whole],
    [[0, 0, 1], whole],
    [[0, 0, 1, 1, 0], whole],
    [[0, 0, Infinity, 1], whole],
    [[0, 0, null, 1], whole],
    [null, whole]
  ];
  for (const [f, want] of cases) assert.deepEqual(OV.visPx(f, W, H), want, JSON.stringify(f));
});

test("cardPlace: left of the portrait first, right when only that fits, clamped to an 8-pixel margin", () => {
  const card = { w: 300, h: 200 };
  const cases = [
    // Portrait in the client's right column: the card goes to its left.
    ["left", { x: 1224, y: 300, d: 60 }, null, { left: 880, top: 200 }],
    // Near the left edge of the visible part: no room on the left, room on the right.
    ["right", { x: 100, y: 300, d: 60 }, null, { left: 144, top: 200 }],
    // Room on neither side (a narrow visible part): the left position, clamped to the margin.
    ["neither", { x: 500, y: 300, d: 60 }, { x0: 300, y0: 0, x1: 700, y1: H }, { left: 308, top: 200 }],
    // At the bottom the card is pushed up so its bottom stays 8 pixels above the visible part's.
    ["bottom", { x: 1224, y: 700, d: 60 }, null, { left: 880, top: H - 8 - 200 }],
    ["top", { x: 1224, y: 10, d: 60 }, { x0: 0, y0: 100, x1: W, y1: H }, { left: 880, top: 108 }],
    // The right quarter off screen: the card stays inside the left 75 %.
    ["cut", { x: 1224, y: 300, d: 60 }, { x0: 0, y0: 0, x1: 960, y1: H }, { left: 652, top: 200 }]
  ];
  for (const [name, box, vis, want] of cases) assert.deepEqual(OV.cardPlace(box, card, W, H, 14, vis), want, name);
});

// --- the page -------------------------------------------------------------------------------

let b;
test.before(async () => { b = await launch(); });
test.after(async () => { if (b) await b.close(); });

function openOverlay(setup = {}, opts = {}) {
  const answers = { cs_view: [view()], cs_visible: [[0, 0, 1, 1]], cs_counters: [COUNTERS], cs_best: [BEST], ...(setup.answers || {}) };
  return b.open({ ...setup, answers }, { page: "champ-select-overlay.html", ready: "cs_view", size: { width: W, height: H }, ...opts });
}
const text = (page, sel) => page.locator(sel).first().textContent();
const count = (page, command) => page.evaluate((c) => window.__mock.count(c), command);
const lastCard = async (h) => (await h.calls("cs_card")).at(-1);
const cardBox = (page) => page.evaluate(() => {
  const c = document.getElementById("ov-card");
  return c.hidden ? null : c.getBoundingClientRect().toJSON();
});
// The card's box once it has stopped moving (late fonts place it again).
async function settledBox(page) {
  let last = await cardBox(page);
  for (let i = 0; i < 20; i++) {
    await page.waitForTimeout(50);
    const now = await cardBox(page);
    if (JSON.stringify(now) === JSON.stringify(last)) return now;
    last = now;
  }
  return last;
}

pageTest("the overlay page loads the bridge, the panel's text functions, then its own script", () => {
  const html = fs.readFileSync(path.join(__dirname, "..", "champ-select-overlay.html"), "utf8");
  assert.deepEqual([...html.matchAll(/<link rel="stylesheet" href="([^"]+)"/g)].map((m) => m[1]), ["fonts.css", "house-style.css", "champ-select-overlay.css"]);
  assert.deepEqual([...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]), ["/__tvl/bridge.js", "dom.js", "champ-select.js", "champ-select-overlay.js"]);
  assert.doesNotMatch(html, /<script>|\son[a-z]+=/, "no inline scripts or handlers");
});

pageTest("hotspots over the portraits; pointing shows Buscando… then the rows; leaving closes after 250 ms", async () => {
  const h = await openOverlay({ hold: ["cs_counters", "cs_best"] });
  const { page } = h;
  await page.waitForSelector(".ov-spot");
  assert.equal(await page.title(), "Picks inimigos · Tovrel");
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgba(0, 0, 0, 0)");
  const spots = await page.locator(".ov-spot").evaluateAll((els) => els.map((e) => ({
    label: e.getAttribute("aria-label"), n: e.querySelector(".n").textContent, expanded: e.getAttribute("aria-expanded"),
    box: (({ x, y, width }) => [Math.round(x), Math.round(y), Math.round(width)])(e.getBoundingClientRect())
  })));
  assert.deepEqual(spots.map((s) => [s.label, s.n, s.expanded]), [
    ["Ver quem ganha de Zed", "1", "false"], ["Ver quem ganha de LeeSin", "2", "false"],
    ["Ver quem ganha de Jinx", "4", "false"], ["Ver quem ganha de esse pick", "5", "false"]]);
  // Slot 0 of 5 is centred on (1224, 134.67) with a 60-pixel diameter; the empty cell 2 keeps its place.
  assert.deepEqual(spots[0].box, [1194, 105, 60]);
  assert.deepEqual(spots[3].box, [1194, 425, 60]);

  await page.hover(".ov-spot[data-slot='0']");
  assert.equal(await text(page, "#ov-card"), "Buscando…");
  assert.equal(await page.getAttribute(".ov-spot[data-slot='0']", "aria-expanded"), "true");
  assert.deepEqual(await h.calls("cs_counters"), [{ championId: 238 }]);
  assert.deepEqual(await h.calls("cs_best"), [{ championId: 238 }]);
  await page.evaluate(([c, best]) => { window.__mock.resolve("cs_counters", c); window.__mock.resolve("cs_best", best); }, [COUNTERS, BEST]);
  await page.waitForSelector("#ov-card .ov-h");
  assert.equal(await text(page, "#ov-card .ov-h"), "Zed");
  assert.deepEqual(await page.locator("#ov-card .ov-t").allTextContents(), ["Seu melhor pick", "Quem ganha de Zed"]);
  assert.deepEqual(await page.locator("#ov-card .ov-row").evaluateAll((els) => els.map((e) => [e.className, e.title, e.textContent])), [
    ["ov-row you", "Selecionar Orianna no cliente", "Orianna3 vitórias em 5 contra Zed"],
    ["ov-row", "Selecionar Annie no cliente", "Annie58% na frente na lane · 54% de vitória"],
    ["ov-row", "Selecionar Lissandra no cliente", "Lissandralane 6 de 10"]]);
  const card = await cardBox(page);
  assert.ok(card.right <= 1224 - 30 - 14 + 0.5, "the card lies left of the portrait");
  const told = await lastCard(h);
  assert.deepEqual(told.rect.map((x) => Math.round(x * 1000)), [card.x / W, card.y / H, card.width / W, card.height / H].map((x) => Math.round(x * 1000)));
  await page.screenshot({ path: path.join(shots(), "champ-select-overlay-card.png") });

  await page.mouse.move(200, 600);
  await page.clock.runFor(249);
  assert.notEqual(await cardBox(page), null);
  await page.clock.runFor(1);
  assert.equal(await cardBox(page), null);
  assert.deepEqual(await lastCard(h), { rect: null });
  assert.equal(await page.getAttribute(".ov-spot[data-slot='0']", "aria-expanded"), "false");

  // The answers stay for the champion: pointing again asks the site nothing.
  await page.hover(".ov-spot[data-slot='0']");
  await page.waitForSelector("#ov-card .ov-h");
  assert.equal(await count(page, "cs_counters"), 1);
  await b.closePage(h);
});

pageTest("the card stays while the mouse is on it, a click on a champion pins it and says what happened", async () => {
  const cases = [
    { answer: "pick", said: "Annie selecionado · confirma no cliente", ok: true },
    { answer: { error: "turn" }, said: "Ainda não é sua vez de escolher", ok: false },
    { answer: { error: "offline" }, said: "Cliente não respondeu · tenta de novo", ok: false }
  ];
  for (const c of cases) {
    const h = await openOverlay({ answers: { cs_hover: [c.answer] } });
    const { page } = h;
    await page.waitForSelector(".ov-spot");
    await page.hover(".ov-spot[data-slot='0']");
    await page.waitForSelector("#ov-card .ov-h");
    await page.hover("#ov-card .ov-h");
    await page.clock.runFor(1000);
    assert.notEqual(await cardBox(page), null, "the mouse on the card keeps it open");
    await page.click("#ov-card button.ov-row:not(.you)");
    assert.deepEqual(await h.calls("cs_hover"), [{ championId: 1 }]);
    await page.waitForSelector("#ov-card .ov-said:not([hidden])");
    assert.equal(await text(page, "#ov-card .ov-said"), c.said);
    assert.equal(await page.evaluate(() => document.querySelector(".ov-said").classList.contains("ok")), c.ok);
    await page.mouse.move(200, 600);
    await page.clock.runFor(1000);
    assert.notEqual(await cardBox(page), null, "a clicked card stays");
    await page.keyboard.press("Escape");
    assert.equal(await cardBox(page), null);
    assert.deepEqual(await lastCard(h), { rect: null });
    await b.closePage(h);
  }
});

pageTest("placement: 8 pixels above the bottom, inside the visible 75 %, and a narrow visible part narrows the card", async () => {
  const low = [slot(0, 1, 238, "Zed", { cy: 0.97 })];
  const cases = [
    { name: "bottom", slots: low, visible: [0, 0, 1, 1], check: (c) => assert.equal(Math.round(c.bottom), H - 8) },
    { name: "cut", slots: FIVE, visible: [0, 0, 0.75, 1], check: (c) => { assert.ok(c.right <= 0.75 * W - 8 + 0.5, String(c.right)); assert.ok(c.left >= 8); } },
    { name: "narrow", slots: FIVE, visible: [0.8, 0, 0.9172, 1], check: (c) => assert.equal(Math.round(c.width), 200) }
  ];
  for (const c of cases) {
    const h = await openOverlay({ answers: { cs_view: [view({ slots: c.slots })], cs_visible: [c.visible] } });
    const { page } = h;
    await page.waitForSelector(".ov-spot");
    await page.waitForFunction(() => window.__mock.count("cs_visible") > 0);
    await page.keyboard.press("1");
    await page.waitForSelector("#ov-card .ov-h");
    c.check(await settledBox(page));
    if (c.name === "cut") await page.screenshot({ path: path.join(shots(), "champ-select-overlay-cut.png") });
    await b.closePage(h);
  }
});

pageTest("no answers: the alias heads the card and the empty line shows; a new rank set asks again", async () => {
  const h = await openOverlay({ answers: { cs_counters: [{ error: "offline" }], cs_best: [null] } });
  const { page } = h;
  await page.waitForSelector(".ov-spot");
  await page.keyboard.press("2");
  await page.waitForSelector("#ov-card .ov-h");
  assert.equal(await text(page, "#ov-card .ov-h"), "LeeSin");
  assert.deepEqual(await page.locator("#ov-card .ov-t").allTextContents(), ["Quem ganha de LeeSin"]);
  assert.equal(await text(page, "#ov-card .ov-wait"), "Poucos jogos contra esse pick nesse elo");
  await page.keyboard.press("Escape");
  await page.keyboard.press("2");
  await page.waitForSelector("#ov-card .ov-h");
  assert.equal(await count(page, "cs_counters"), 1);
  await page.keyboard.press("Escape");

  const views = await count(page, "cs_view");
  await page.evaluate((v) => { window.__mock.answer("cs_view", [v]); window.__mock.emit("tvl://champ-select"); }, view({ rank: "diamond" }));
  await page.waitForFunction((n) => window.__mock.count("cs_view") > n, views);
  await page.keyboard.press("2");
  await page.waitForSelector("#ov-card .ov-h");
  assert.equal(await count(page, "cs_counters"), 2);
  assert.equal(await count(page, "cs_best"), 2);

  // The champion leaving its slot closes its card.
  await page.evaluate((v) => { window.__mock.answer("cs_view", [v]); window.__mock.emit("tvl://champ-select"); }, view({ rank: "diamond", slots: [FIVE[0]] }));
  await page.waitForFunction(() => document.querySelectorAll(".ov-spot").length === 1);
  assert.equal(await cardBox(page), null);
  await b.closePage(h);
});

pageTest("site texts with markup show as text on the overlay", async () => {
  const evil = "<img src=x onerror=\"document.title='owned'\">";
  const h = await openOverlay({ answers: {
    cs_view: [view({ slots: [slot(0, 1, 238, "<b>Zed</b>")] })],
    cs_counters: [{ name: evil, counters: [{ id: 1, name: "<i>Annie</i>", wr: 50 }, { name: "<u>sem id</u>" }] }],
    cs_best: [{ mine: [], pool: [], top: { id: 61, name: "<s>Ori</s>", role: "MIDDLE", wins: 1, games: 1 } }]
  } });
  const { page } = h;
  await page.waitForSelector(".ov-spot");
  assert.equal(await page.getAttribute(".ov-spot", "aria-label"), "Ver quem ganha de <b>Zed</b>");
  await page.hover(".ov-spot");
  await page.waitForSelector("#ov-card .ov-h");
  assert.equal(await text(page, "#ov-card .ov-h"), evil);
  assert.deepEqual(await page.locator("#ov-card .ov-name").allTextContents(), ["<s>Ori</s>", "<i>Annie</i>", "<u>sem id</u>"]);
  assert.equal(await page.locator("#ov-card div.ov-row").count(), 1, "a row without an id is no button");
  assert.equal(await page.locator("#ov-card img[src=x], #ov-card b, #ov-card i, #ov-card u, #ov-card s").count(), 0);
  assert.equal(await page.title(), "Picks inimigos · Tovrel");
  await b.closePage(h);
});
