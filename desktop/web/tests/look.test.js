// The look of every tab and window with full data, at the window's usual, first and narrowest
// sizes, by the rules of look.js, from the first paint (the data held back where it comes late:
// the grades, the clips, the updates, the build), and the few looks that were seen unfinished; no
// custom property that nothing defines. The states around these views are look-states.test.js.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { undefinedProperties } = require("./look.js");
const { PANEL, OVERLAY, shown, box, overlaps, tab, beyondHeading, drills, lookScenes } = require("./look-run.js");
const F = require("./fixtures.js");

const WEB = path.join(__dirname, "..");

const sample = vm.createContext({});
vm.runInContext(fs.readFileSync(path.join(WEB, "dev", "coach-blocks-answers.js"), "utf8"), sample);
const ANSWERS = vm.runInContext("CoachSampleAnswers", sample);

test("every custom property the pages use is defined by a style sheet or a script", () => {
  assert.deepEqual(undefinedProperties(WEB), []);
});

// --- the views ----------------------------------------------------------------------------------

const thread = {
  threads: [{ threads: [{ id: "th-1" }] }],
  thread: [{ turns: [
    { id: "t1", question: "Por que eu morri tanto no rio?", chip: "c1", state: "answered", answer: ANSWERS.c1, at: "x" },
    { id: "t2", question: "E a troca dos 3:10?", chip: null, state: "answered", answer: ANSWERS.c2, at: "y" }] }]
};
const coachClips = { clips: [F.clip(1, "death", "Jinx", 410, { id: "clip-1" }), F.clip(2, "kill", "Jinx", 840, { id: "clip-2" })], matches: [], next: null };
const coachSetup = (answers = {}, view = F.signedIn()) => ({ view, answers: {
  coach_chips: [F.CHIPS], coach_threads: [{ threads: [] }], coach_saved: [null], match_grades: [null], cloud_clips: [coachClips], ...answers } });
const SCENES = [
  { name: "boot", setup: { view: F.signedIn(), hold: ["view"] },
    check: async (page) => (await page.evaluate(() => {
      const hit = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
      return !hit || hit === document.body || hit === document.documentElement;
    })) ? ["the window is blank until the first view arrives"] : [] },
  { name: "signed-out", setup: { view: F.SIGNED_OUT } },
  // Offline the splash never comes: something of the first screen's art stands in for it.
  { name: "signed-out-offline", setup: { view: F.SIGNED_OUT, failArt: ["https://ddragon.leagueoflegends.com/cdn/img/champion/splash/Jinx_0.jpg"] },
    check: async (page) => (await page.evaluate(() => getComputedStyle(document.querySelector("#signed-out .splash")).backgroundImage !== "none"))
      ? [] : ["offline the first screen's art is a flat colour with nothing in its place"] },
  { name: "inicio", setup: { view: F.signedIn() }, ready: (page) => page.waitForSelector("#panel-home .who-name"),
    check: async (page) => {
      const sizes = await page.evaluate(() => [...document.querySelectorAll("#rail .rail-icon svg")].map((s) => s.closest(".rail-btn").id + " " + s.getAttribute("width") + "×" + s.getAttribute("height")));
      return sizes.filter((s) => !s.endsWith(" 24×24")).map((s) => "rail icon not 24 px: " + s);
    } },
  { name: "inicio-no-picture", setup: { view: F.signedIn(), failArt: ["https://ddragon.leagueoflegends.com/cdn/16.4.1/img/champion/Jinx.png"] },
    ready: (page) => page.waitForSelector("#panel-home .who-name"),
    check: async (page) => (await shown(page, "#panel-home .avatar-mono")) ? [] : ["the avatar is an empty frame when its picture fails"] },
  { name: "partidas", setup: coachSetup({ match_grades: [F.GRADES] }), go: tab("matches"), loads: ["match_grades"],
    loading: (page) => page.waitForSelector("#panel-matches .match-card"), ready: (page) => page.waitForSelector("#postgame .coach-post"),
    check: async (page) => {
      const out = [];
      const [panel, bar] = [await box(page, "#panel-matches"), await box(page, "#panel-matches .toolbar")];
      if (bar.top - panel.top > 1) out.push("the Partidas toolbar is " + Math.round(bar.top - panel.top) + " px down, not pinned at the top");
      const ring = await box(page, "#postgame .nt-medal .ring");
      for (const sel of ["#postgame .nt-partial", "#postgame .nt-badge"]) if (overlaps(ring, await box(page, sel))) out.push(sel + " sits on the score ring");
      return out;
    } },
  { name: "clipes", setup: { view: F.signedIn(), answers: { cloud_clips: [F.CLIP_LIST] } }, media: true, go: tab("clips"), loads: ["cloud_clips"],
    loading: (page) => page.waitForSelector("#panel-clips .clips-empty"), ready: (page) => page.waitForSelector("#panel-clips .clip-card"),
    // Laid out as a grid, the event filters fill each of their rows.
    check: (page) => page.evaluate(() => {
      const bar = document.querySelector("#panel-clips .clips-kinds");
      if (getComputedStyle(bar).display !== "grid") return [];
      const end = bar.getBoundingClientRect().right, rows = {};
      for (const b of bar.children) {
        const r = b.getBoundingClientRect(), top = Math.round(r.top);
        rows[top] = Math.max(rows[top] || 0, r.right);
      }
      return Object.values(rows).some((right) => end - right > 4) ? ["the event filters leave an empty cell in their grid"] : [];
    }) },
  { name: "clipes-player", setup: { view: F.signedIn(), answers: { cloud_clips: [F.CLIP_LIST] } }, media: true, go: tab("clips"),
    ready: async (page) => { await page.click("#panel-clips .clip-card .clip-pic"); await page.waitForSelector("dialog.clip-player[open]"); } },
  ...[["clipes-empty", [], { clips: [], matches: [] }], ["clipes-loading", ["cloud_clips"], null]].map(([name, hold, answer]) => ({
    name, setup: { view: F.signedIn(), hold, answers: answer ? { cloud_clips: [answer] } : {} }, go: tab("clips"),
    ready: (page) => page.waitForSelector("#panel-clips .clips-empty"),
    check: async (page) => {
      const [art, line] = await page.evaluate(() => [...document.querySelectorAll("#panel-clips .clips-empty > *")].slice(0, 2).map((e) => {
        const r = e.firstElementChild && e.firstElementChild.tagName === "svg" ? e.firstElementChild.getBoundingClientRect() : e.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(e);
        const t = e.textContent.trim() ? range.getBoundingClientRect() : r;
        return (t.left + t.right) / 2;
      }));
      return Math.abs(art - line) > 2 ? ["the empty bubble sits " + Math.round(line - art) + " px left of its centred text"] : [];
    } })),
  { name: "drills-armed", ...drills(F.drillsView({ armed: { drillId: "last-hit-10" } })),
    check: async (page) => (await page.evaluate(() => /\S/.test([...document.querySelectorAll("#panel-drills .drill.armed .drill-armed")].map((e) => e.checkVisibility() ? e.textContent : "").join(""))))
      ? [] : ["the armed drill is told only by the colour of its edge"] },
  { name: "drills-running", ...drills(F.drillsView({ launch: { state: "inDrill" }, live: { state: "running", headline: "31 CS", progress: 0.62 }, current: F.DRILLS[0] })),
    ready: (page) => page.waitForSelector("#panel-drills .drill-now") },
  { name: "drills-picker", ...drills(F.drillsView()), boxes: ["#panel-drills .drill-pick"],
    ready: async (page) => { await page.waitForSelector("#panel-drills .go-btn"); await page.click("#panel-drills li:nth-child(4) .go-btn"); },
    check: async (page) => (await page.evaluate(() => document.querySelector("#panel-drills .drill-pick").textContent.includes("Ahri: <b>Charm</b>")))
      ? [] : ["the picker does not name the drill it starts"] },
  { name: "drills-result", ...drills(F.drillsView({ result: { shown: { kind: "jungle", clearS: 119.6, ok: true }, stored: { status: "late", reason: "Enviado depois do prazo do treino" } } })),
    ready: (page) => page.waitForSelector("#panel-drills .drill-now.done"),
    check: async (page) => (await page.evaluate(() => document.querySelector("#panel-drills .drill-now.done").textContent.includes("Enviado depois do prazo do treino")))
      ? [] : ["\"não conta\" gives no reason"] },
  { name: "drills-loading", setup: { view: F.signedIn(), hold: ["drills_view"] }, go: tab("drills"), ready: (page) => page.waitForSelector("#panel-drills #drills"),
    check: beyondHeading("#panel-drills #drills") },
  { name: "drills-empty", setup: { view: F.signedIn(), answers: { drills_view: [F.drillsView({ list: [] })] } }, go: tab("drills"),
    ready: (page) => page.waitForFunction(() => window.__mock.count("drills_view") > 0 && !document.querySelector("#panel-drills .is-loading")),
    check: beyondHeading("#panel-drills #drills") },
  { name: "coach", setup: coachSetup({ coach_threads: thread.threads, coach_thread: thread.thread }), media: true, go: tab("coach"),
    ready: async (page) => {
      await page.waitForSelector("#panel-coach .coach-card .gb-row");
      await page.fill("#panel-coach .coach-input", "E nas lutas do meio do jogo, o que eu devia ter feito diferente quando o dragão nasceu e o time inimigo estava todo no rio esperando a gente chegar?");
    },
    check: async (page) => {
      const out = [];
      const head = await page.evaluate(() => document.querySelector("#panel-coach .gb-overall").innerText.replace(/\s+/g, " "));
      if (!/Nota geral vs Ouro/.test(head)) out.push("the overall grade reads \"" + head + "\"");
      const grades = await page.evaluate(() => [...document.querySelectorAll("#panel-coach .gb-grade")].map((g) => {
        const r = document.createRange();
        r.selectNodeContents(g);
        return [g.textContent, new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size];
      }));
      for (const [t, lines] of grades) if (lines > 1) out.push("\"" + t + "\" wraps onto " + lines + " lines");
      // A spell slot without its picture says which spell it is, on cooldown too.
      const unnamed = await page.evaluate(() => [...document.querySelectorAll("#panel-coach .kit-slot:not(.is-empty):not(.has-pic)")]
        .filter((s) => s.checkVisibility() && !(s.querySelector(".kit-letter") || { checkVisibility: () => false }).checkVisibility({ visibilityProperty: true })).length);
      if (unnamed) out.push(unnamed + " spell slots show no letter");
      return out;
    } },
  { name: "coach-streaming", setup: { ...coachSetup(), hold: ["coach_ask"] }, go: tab("coach"),
    ready: async (page) => {
      await page.waitForSelector("#panel-coach .coach-chip[data-chip=c1]");
      await page.click("#panel-coach .coach-chip[data-chip=c1]");
      await page.waitForFunction(() => window.__mock.count("coach_ask") === 1);
      const id = await page.evaluate(() => window.__mock.of("coach_ask")[0].onEvent.channel);
      await page.evaluate((c) => {
        window.__mock.send(c, { event: "start", data: { turnId: "tu-1", threadId: "th-1" } });
        window.__mock.send(c, { event: "delta", data: { part: "lead", text: "Você morreu 3 vezes no rio sem visão, quase sempre depois de avançar sozinho." } });
        window.__mock.send(c, { event: "delta", data: { part: "body", index: 0, text: "As mortes vieram depois de avançar sem ward e sem saber onde estava o caçador deles." } });
      }, id);
      await page.waitForSelector("#panel-coach .is-growing");
    } },
  { name: "coach-new-thread", setup: coachSetup(), go: tab("coach"), ready: (page) => page.waitForSelector("#panel-coach .coach-chip"),
    check: async (page) => {
      // The longest stretch of the thread with nothing in it, between its parts and its edges.
      const gap = await page.evaluate(() => {
        const t = document.querySelector("#panel-coach .coach-thread"), box = t.getBoundingClientRect();
        const parts = [...t.querySelectorAll(".coach-top > *, .coach-turns > *")].filter((e) => e.checkVisibility())
          .map((e) => e.getBoundingClientRect()).sort((a, c) => a.top - c.top);
        let at = box.top, most = 0;
        for (const r of parts) { most = Math.max(most, r.top - at); at = Math.max(at, r.bottom); }
        return Math.max(most, box.bottom - at);
      });
      return gap > 240 ? ["a new thread is " + Math.round(gap) + " px of nothing"] : [];
    } },
  { name: "coach-no-game", setup: coachSetup({}, F.signedIn({ home: { riotId: "Lumen Vex#BR1", matches: [] } })), go: tab("coach"),
    ready: (page) => page.waitForSelector("#panel-coach .coach-empty") },
  { name: "ajustes", setup: { view: F.signedIn({ settings: { experimentalChampBuild: true } }), answers: { update_view: [F.updateView()] } }, go: tab("config"),
    loads: ["update_view"], loading: (page) => page.waitForSelector("#panel-config [data-section=updates]"), checkLoading: beyondHeading("#panel-config [data-section=updates]"),
    ready: (page) => page.waitForSelector("#panel-config .upd-row") },
  { name: "panel-build", page: "champ-select.html", sizes: PANEL,
    setup: { answers: { cs_view: [F.panelView({ reads: [{ side: "mine", text: "Seu time escala bem depois dos 25 minutos" }, { side: "theirs", text: "Eles têm muito controle de grupo" }],
      imported: F.imported({ items: true, spells: true, ask: { kind: "ask", id: 12345, name: "Minha página de runas para a rota do meio" } }) })] } },
    ready: (page) => page.waitForSelector("#cs-blocks .cs-block"),
    // A problem is not told in the colour of what went well.
    check: (page) => page.evaluate(() => {
      const green = getComputedStyle(document.querySelector(".cs-rank button[aria-checked='true']")).backgroundColor;
      const walker = document.createTreeWalker(document.getElementById("cs-why"), NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (/runas estão cheias/.test(n.data) && getComputedStyle(n.parentElement).color === green) return ["a problem shown in the success green"];
      }
      return [];
    }) },
  { name: "panel-empty", page: "champ-select.html", sizes: PANEL, setup: { answers: { cs_view: [F.PANEL_EMPTY] } } },
  { name: "panel-loading", page: "champ-select.html", sizes: PANEL, setup: { answers: { cs_view: [F.panelView({ buildState: "loading", build: null })] } },
    loading: (page) => page.waitForFunction(() => /Buscando/.test(document.getElementById("cs-import").textContent)),
    checkLoading: async (page) => (await page.evaluate(() => [...document.querySelectorAll("#cs-blocks *")].some((e) => e.checkVisibility() && e.getBoundingClientRect().height > 8)))
      ? [] : ["the build area is blank while the build loads"],
    arrive: (page) => page.evaluate((v) => { window.__mock.answer("cs_view", [v]); window.__mock.emit("tvl://champ-select", null); }, F.panelView()),
    ready: (page) => page.waitForSelector("#cs-blocks .cs-block") },
  { name: "overlay-card", page: "champ-select-overlay.html", sizes: OVERLAY,
    setup: { answers: { cs_view: [F.overlayView()], cs_visible: [[0, 0, 1, 1]], cs_counters: [F.COUNTERS], cs_best: [F.BEST] } },
    ready: async (page) => { await page.waitForSelector(".ov-spot"); await page.click(".ov-spot[data-slot='0']"); await page.waitForSelector("#ov-card .ov-h"); } }
];

lookScenes(SCENES);
