// The champion-select side panel: its text functions as the overlay shares them, and the page
// in Chromium against the mock bridge, on Playwright's fake clock.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launch, shots, pageTest } = require("./browser.js");
const CS = require("../champ-select.js");
const { BUILD, imported, panelView: view, PANEL_EMPTY: EMPTY, PANEL_ASK: ASK } = require("./fixtures.js");

// --- text functions -------------------------------------------------------------------------

test("cta: the main button for each state of the view, first matching row", () => {
  const cases = [
    [EMPTY, "Importar build", "A build aparece quando você escolher", true, false],
    [view({ importing: true }), "Importando…", "Mandando pro cliente", true, false],
    [view({ buildState: "loading", build: null }), "Buscando build…", "Só um instante", true, false],
    [view({ buildState: "none", build: null }), "Sem build ainda", "Poucos jogos nesse elo · troca o elo ali em cima", true, false],
    [view({ buildState: "limited", build: null }), "Importar build", "Muitos pedidos agora · tenta em um minuto", true, false],
    [view({ buildState: "offline", build: null }), "Importar build", "Sem conexão com o site agora", true, false],
    [view({ buildState: "idle", build: null }), "Importar build", "Passa o mouse num campeão", true, false],
    [view({ buildState: "ready", build: null }), "Importar build", "Passa o mouse num campeão", true, false],
    [view({ imported: imported({ items: true }) }), "Importar runas", "Itens no cliente · runas e feitiços com um clique", false, false],
    [view({ imported: imported({ items: true }), autoRunes: true }), "Importar de novo", "Itens no cliente", false, true],
    [view({ imported: imported({ runes: true, items: true, missed: ["feitiços"] }) }), "Importar de novo", "Runas · Itens no cliente · faltou feitiços", false, true],
    [ASK, "Importar de novo", "Itens · Feitiços no cliente", false, true],
    [view(), "Importar runas", "Ahri Mid · runas e feitiços · itens entram ao travar", false, false],
    [view({ build: { ...BUILD, role: "ARAM" } }), "Importar runas", "Ahri · runas e feitiços · itens entram ao travar", false, false],
    [view({ autoRunes: true }), "Importar build", "Ahri Mid · runas, itens e feitiços", false, false],
    [view({ autoRunes: true, build: { ...BUILD, role: "" } }), "Importar build", "Ahri · runas, itens e feitiços", false, false]
  ];
  for (const [v, label, why, disabled, done] of cases) {
    assert.deepEqual({ ...CS.cta(v) }, { label, why, disabled, done }, label + " / " + why);
  }
});

test("importedLine and swap: what the last import wrote, and the full-pages choice", () => {
  const cases = [
    [null, ""],
    [imported({ runes: true, items: true, missed: ["feitiços"] }), "Runas · Itens no cliente · faltou feitiços"],
    [imported({ runes: true, items: true, spells: true }), "Runas · Itens · Feitiços no cliente"],
    [imported({ missed: ["runas", "feitiços"] }), "Não entrou · faltou runas e feitiços"],
    [imported(), "Nada pra importar"]
  ];
  for (const [done, line] of cases) assert.equal(CS.importedLine(done), line);
  assert.deepEqual({ ...CS.swap(ASK) }, { id: 12345, label: "Trocar a página “Minha página” →", why: "Suas páginas de runas estão cheias" });
  assert.equal(CS.swap(view({ imported: imported({ ask: { kind: "update", id: 7 } }) })), null);
  assert.equal(CS.swap(view()), null);
});

test("bestLine, counterLine, hoverLine and reads: the overlay's card texts", () => {
  const bests = [
    [{ mine: [{ id: 1, name: "Annie", wins: 1, games: 2 }], pool: [{ id: 2, name: "Lux", outOf10: 7 }] }, { id: 1, name: "Annie", title: "Seu melhor pick", text: "1 vitória em 2 contra Zed" }],
    [{ mine: [], pool: [{ id: 2, name: "Lux", outOf10: 7 }] }, { id: 2, name: "Lux", title: "Seu melhor pick", text: "ganha a lane em 7 de 10" }],
    [{ mine: [], pool: [], top: { id: 3, name: "Orianna", role: "MIDDLE", wins: 12, games: 20 } }, { id: 3, name: "Orianna", title: "Seu mais forte no Mid", text: "12 vitórias em 20 jogos" }],
    [{ top: { id: 3, name: "Orianna", role: "", wins: 0, games: 1 } }, { id: 3, name: "Orianna", title: "Seu mais forte", text: "0 vitórias em 1 jogos" }],
    [{ mine: [], pool: [] }, null],
    [null, null]
  ];
  for (const [best, line] of bests) assert.deepEqual(CS.bestLine(best, "Zed") && { ...CS.bestLine(best, "Zed") }, line);

  const counters = [
    [{ aheadPct: 58, outOf10: 6, wr: 54 }, "58% na frente na lane · 54% de vitória"],
    [{ outOf10: 6 }, "lane 6 de 10"],
    [{ wr: 0 }, "0% de vitória"],
    [{ aheadPct: 52.5, wr: 49.75 }, "52,5% na frente na lane · 49,75% de vitória"],
    [{ outOf10: 6.5 }, "lane 6,5 de 10"],
    [{ aheadPct: null, outOf10: null, wr: null }, ""]
  ];
  for (const [c, line] of counters) assert.equal(CS.counterLine(c), line);

  const hovers = [
    ["pick", undefined, true, "Lux selecionado · confirma no cliente"],
    ["ban", undefined, true, "Lux marcado pro ban · confirma no cliente"],
    [null, "turn", false, "Ainda não é sua vez de escolher"],
    [null, "unavailable", false, "Lux não está disponível pra você agora"],
    [null, "offline", false, "Cliente não respondeu · tenta de novo"]
  ];
  for (const [kind, why, ok, text] of hovers) assert.deepEqual({ ...CS.hoverLine("Lux", kind, why) }, { ok, text });

  const four = [{ side: "mine", text: "a" }, { side: "theirs", text: "" }, { side: "theirs", text: "b" }, { side: "x", text: "c" }, { side: "mine", text: "d" }];
  assert.deepEqual(CS.reads(four).map((r) => ({ ...r })), [{ mine: true, text: "a" }, { mine: false, text: "b" }, { mine: false, text: "c" }]);
  assert.deepEqual(CS.ROLE, { TOP: "Top", JUNGLE: "Jungle", MIDDLE: "Mid", BOTTOM: "Bot", UTILITY: "Sup" });
});

test("rows: a core block carries the parts of its items, in its own order; parts blocks are no rows", () => {
  const out = CS.rows([
    { kind: "parts", of: 3020, title: "p2", items: [{ id: 1001, count: 1 }] },
    ...BUILD.blocks,
    { title: "sem tipo", items: [] }
  ]);
  assert.deepEqual(JSON.parse(JSON.stringify(out)), [
    { kind: "start", title: "Início", items: BUILD.blocks[0].items, parts: null },
    { kind: "core", title: "Núcleo", items: BUILD.blocks[1].items, parts: [
      { of: 6655, items: [{ id: 3802, count: 1 }, { id: 1026, count: 1 }] }, { of: 3020, items: [{ id: 1001, count: 1 }] }] },
    { kind: "late", title: "Final", items: BUILD.blocks[3].items, parts: null },
    { kind: "", title: "sem tipo", items: [], parts: null }
  ]);
});

// --- the page -------------------------------------------------------------------------------

let b;
test.before(async () => { b = await launch(); });
test.after(async () => { if (b) await b.close(); });

const SIZE = { width: 331, height: 720 };
function openPanel(views, setup = {}, opts = {}) {
  return b.open({ ...setup, answers: { cs_view: views, ...(setup.answers || {}) } }, { page: "champ-select.html", ready: "cs_view", size: SIZE, ...opts });
}
const text = (page, sel) => page.locator(sel).first().textContent();
const count = (page, command) => page.evaluate((c) => window.__mock.count(c), command);
// Answers the next cs_view with v and tells the page that the view changed.
async function next(page, v) {
  const n = await count(page, "cs_view");
  await page.evaluate((x) => { window.__mock.answer("cs_view", [x]); window.__mock.emit("tvl://champ-select"); }, v);
  await page.waitForFunction((k) => window.__mock.count("cs_view") > k, n);
}

pageTest("the panel page loads the bridge, the house sheets and its own files", () => {
  const html = fs.readFileSync(path.join(__dirname, "..", "champ-select.html"), "utf8");
  assert.deepEqual([...html.matchAll(/<link rel="stylesheet" href="([^"]+)"/g)].map((m) => m[1]), ["fonts.css", "house-style.css", "champ-select.css"]);
  assert.deepEqual([...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]), ["/__tvl/bridge.js", "dom.js", "champ-select.js"]);
  assert.doesNotMatch(html, /<script>|\son[a-z]+=/, "no inline scripts or handlers");
});

pageTest("no champion, then a ready build: hero, blocks, key 1 imports and Ctrl+1 does nothing", async () => {
  const h = await openPanel([EMPTY]);
  const { page } = h;
  assert.equal(await page.title(), "Seleção de campeões · Tovrel");
  assert.equal(await text(page, "#cs-name"), "Escolha seu campeão");
  assert.equal(await text(page, "#cs-import-label"), "Importar build");
  assert.equal(await text(page, "#cs-why"), "A build aparece quando você escolher");
  assert.equal(await page.isDisabled("#cs-import"), true);
  assert.equal(await page.isVisible("#cs-icon"), false);
  await page.keyboard.press("1");
  assert.equal(await count(page, "cs_import"), 0);

  await next(page, view({ me: { championId: 103, locked: true, role: "MIDDLE", spell1: 4, spell2: 14 }, reads: [{ side: "mine", text: "Seu time escala bem" }, { side: "theirs", text: "Eles têm muito CC" }] }));
  await page.waitForSelector("#cs-blocks .cs-block");
  assert.equal(await text(page, "#cs-name"), "Ahri");
  assert.equal(await text(page, "#cs-sub"), "Mid · patch 16.4 · travado");
  assert.equal(await text(page, "#cs-import-label"), "Importar runas");
  assert.equal(await text(page, "#cs-why"), "Ahri Mid · runas e feitiços · itens entram ao travar");
  assert.deepEqual(await page.locator("#cs-reads .cs-read").evaluateAll((els) => els.map((e) => [e.textContent, e.classList.contains("mine")])),
    [["Seu time escala bem", true], ["Eles têm muito CC", false]]);
  // Three rows (the parts block rides on the core row); the core row has its parts line and the rest.
  assert.deepEqual(await page.locator("#cs-blocks .cs-block").evaluateAll((els) => els.map((e) => e.className)), ["cs-block k-start", "cs-block k-core", "cs-block k-late"]);
  assert.equal(await page.locator(".k-core .cs-line").count(), 2);
  assert.equal(await page.locator(".k-core .cs-parts .cs-item.part").count(), 2);
  assert.equal(await text(page, ".k-start .cs-count"), "×2");
  const arts = (await h.calls("art")).map((a) => a.url);
  assert.ok(arts.includes("https://raw.communitydragon.org/latest/plugins/rcp-be-lol-game-data/global/default/v1/champion-icons/103.png"));
  assert.ok(arts.includes("https://ddragon.leagueoflegends.com/cdn/16.4.1/img/item/6655.png"));
  assert.equal(new Set(arts).size, arts.length, "each picture is asked for once");
  await page.waitForFunction(() => !document.getElementById("cs-icon").hidden);

  // The same build title keeps the drawn blocks: nothing is rebuilt or fetched again.
  await page.evaluate(() => { document.querySelector("#cs-blocks .cs-block").__mark = 1; });
  await next(page, view({ autoRunes: true }));
  assert.equal(await text(page, "#cs-import-label"), "Importar build");
  assert.equal(await page.evaluate(() => document.querySelector("#cs-blocks .cs-block").__mark), 1);
  assert.equal((await h.calls("art")).length, arts.length);
  await page.screenshot({ path: path.join(shots(), "champ-select-build.png") });

  await page.keyboard.press("Control+1");
  assert.equal(await count(page, "cs_import"), 0);
  const views = await count(page, "cs_view");
  await page.keyboard.press("1");
  assert.deepEqual(await h.calls("cs_import"), [{ replacePage: null }]);
  await page.waitForFunction((n) => window.__mock.count("cs_view") > n, views);
  await b.closePage(h);
});

pageTest("no build in this rank set: a disabled Sem build ainda; the rank buttons follow the view and call set_rank_set", async () => {
  const h = await openPanel([view({ buildState: "none", build: null, rank: "emerald" })]);
  const { page } = h;
  await page.waitForFunction(() => document.getElementById("cs-import-label").textContent === "Sem build ainda");
  assert.equal(await page.isDisabled("#cs-import"), true);
  assert.equal(await text(page, "#cs-why"), "Poucos jogos nesse elo · troca o elo ali em cima");
  assert.equal(await text(page, "#cs-name"), "Ahri");
  assert.equal(await page.locator("#cs-blocks > *").count(), 0);
  assert.equal(await page.getAttribute("#cs-rank", "aria-label"), "Elo dos dados");
  assert.deepEqual(await page.locator("#cs-rank button").evaluateAll((els) => els.map((e) => [e.textContent, e.dataset.rank, e.getAttribute("aria-checked"), e.getAttribute("aria-pressed")])), [
    ["Master+", "", "false", "false"], ["Diamante", "diamond", "false", "false"], ["Esmeralda", "emerald", "true", "true"], ["Platina", "platinum", "false", "false"]]);
  await page.click("#cs-rank [data-rank=diamond]");
  assert.deepEqual(await h.calls("set_rank_set"), [{ rank: "diamond" }]);
  await b.closePage(h);
});

pageTest("full rune pages: the swap button names the page, the reason says why, a click imports over it", async () => {
  const h = await openPanel([ASK]);
  const { page } = h;
  await page.waitForSelector("#cs-swap:not([hidden])");
  assert.equal(await text(page, "#cs-swap"), "Trocar a página “Minha página” →");
  assert.equal(await text(page, "#cs-why"), "Itens · Feitiços no cliente · Suas páginas de runas estão cheias");
  assert.equal(await page.evaluate(() => document.getElementById("cs-import").classList.contains("done")), true);
  await page.screenshot({ path: path.join(shots(), "champ-select-swap.png") });
  await page.click("#cs-swap");
  assert.deepEqual(await h.calls("cs_import"), [{ replacePage: 12345 }]);
  await next(page, view());
  assert.equal(await page.isVisible("#cs-swap"), false);
  await b.closePage(h);
});

pageTest("site texts with markup show as text: build name, block titles, reads, the page name", async () => {
  const evil = "<img src=x onerror=\"document.title='owned'\"><b>Ahri</b>";
  const v = view({
    build: { ...BUILD, name: evil, title: "t", blocks: [{ kind: "core <i>x</i>", title: "<b>Núcleo</b>", items: [{ id: 1, count: 1 }] }] },
    reads: [{ side: "mine", text: "<script>alert(1)</script>" }],
    imported: imported({ items: true, ask: { kind: "ask", id: 5, name: "<u>P</u>" } })
  });
  const h = await openPanel([v]);
  const { page } = h;
  await page.waitForSelector("#cs-blocks .cs-block");
  assert.equal(await text(page, "#cs-name"), evil);
  assert.equal(await text(page, "#cs-blocks h3"), "<b>Núcleo</b>");
  assert.equal(await text(page, "#cs-reads .cs-read"), "<script>alert(1)</script>");
  assert.equal(await text(page, "#cs-swap"), "Trocar a página “<u>P</u>” →");
  assert.equal(await page.locator("#cs-hero b, #cs-hero u, #cs-hero img[src=x], #cs-blocks b, #cs-blocks i, #cs-reads script").count(), 0);
  assert.equal(await page.getAttribute("#cs-blocks .cs-block", "class"), "cs-block k-");
  assert.equal(await page.title(), "Seleção de campeões · Tovrel");
  await b.closePage(h);
});

pageTest("the switch calls set_setting and flips back when that fails", async () => {
  const cases = [
    { answer: null, checked: true },
    { answer: { error: "settings not saved" }, checked: false }
  ];
  for (const c of cases) {
    const h = await openPanel([view()], { answers: { set_setting: [c.answer] } });
    const { page } = h;
    await page.waitForSelector("#cs-blocks .cs-block");
    assert.equal(await page.isChecked("#cs-auto"), false);
    assert.equal(await text(page, ".cs-auto-text"), "Importar runas automaticamente");
    await page.click(".cs-auto-row");
    assert.deepEqual(await h.calls("set_setting"), [{ key: "autoRunes", on: true }]);
    await page.waitForFunction((want) => document.getElementById("cs-auto").checked === want, c.checked);
    await b.closePage(h);
  }
});

pageTest("a window 600 pixels high gets the compact layout; reduced motion turns the transitions off", async () => {
  const cases = [
    { size: { width: 331, height: 720 }, brand: true, name: "26px", button: 48, moving: true },
    { size: { width: 331, height: 600 }, brand: false, name: "20px", button: 40, moving: false }
  ];
  for (const c of cases) {
    const h = await openPanel([view({ reads: [{ side: "mine", text: "Seu time escala bem" }] })], {},
      { size: c.size, reducedMotion: c.moving ? "no-preference" : "reduce" });
    const { page } = h;
    await page.waitForSelector("#cs-blocks .cs-block");
    const got = await page.evaluate(() => ({
      brand: getComputedStyle(document.getElementById("cs-brand")).display !== "none",
      boom: getComputedStyle(document.querySelector(".cs-boom")).display !== "none",
      name: getComputedStyle(document.getElementById("cs-name")).fontSize,
      button: document.getElementById("cs-import").getBoundingClientRect().height,
      transition: getComputedStyle(document.getElementById("cs-import")).transitionDuration,
      knob: getComputedStyle(document.querySelector(".cs-knob")).transitionDuration,
      scrolls: document.documentElement.scrollHeight > innerHeight,
      blocksBottom: Math.max(...[...document.querySelectorAll(".cs-block")].map((e) => e.getBoundingClientRect().bottom)),
      footTop: document.querySelector(".cs-foot").getBoundingClientRect().top
    }));
    assert.equal(got.brand, c.brand);
    assert.equal(got.boom, c.brand);
    assert.equal(got.name, c.name);
    assert.equal(Math.round(got.button), c.button);
    assert.equal(got.transition.split(",").every((d) => d.trim() === "0s"), !c.moving, got.transition);
    assert.equal(got.knob === "0s", !c.moving);
    assert.equal(got.scrolls, false);
    assert.ok(got.blocksBottom <= got.footTop, "every block stays visible above the switch");
    await page.screenshot({ path: path.join(shots(), `champ-select-${c.size.width}x${c.size.height}.png`) });
    await b.closePage(h);
  }
});
