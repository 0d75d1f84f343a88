// The answer renderers and the grades panel's helpers: escaped text, the kit's cooldown texts,
// the deaths timeline rows and marks, the carousel and the grades' focus and best.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const ctx = vm.createContext({});
for (const f of ["dom.js", "format.js", "coach-core.js", "kit-state.js", "coach-blocks.js", "coach-answer.js", "notas.js"])
  vm.runInContext(fs.readFileSync(path.join(__dirname, "..", f), "utf8"), ctx, { filename: f });
const { KitState, CoachBlocks, CoachAnswer, Notas } = ctx;

const EVIL = "<script>alert(1)</script>";

test("every site text is escaped", () => {
  const html = [
    KitState.render([{ at: EVIL, side: "enemy", champion: EVIL, spells: [{ slot: "Q", name: EVIL, state: "up" }] }]),
    CoachBlocks.render([{ type: "deaths_timeline", duration_s: 100, deaths: [{ t: 10, why: EVIL, by: [EVIL], clip: EVIL }] },
      { type: "grade_bars", vs: EVIL, areas: [{ label: EVIL, grade: 5, fact: EVIL, area: "x" }], low: "x" }]),
    CoachBlocks.trade({ at: EVIL, you: { champion: EVIL }, enemy: { champion: EVIL }, joined: [EVIL], context: [{ label: EVIL }] }),
    CoachAnswer.clips({ clips: [{ clipId: EVIL, t: EVIL, label: EVIL }, { label: EVIL }], noclip: { label: EVIL, why: EVIL } }, { turn: EVIL }),
    CoachAnswer.sources({ sources: [{ kind: "video", label: EVIL, url: EVIL }] }, { open: true }),
    Notas.html({ match: { championName: EVIL }, grades: { view: { vs: EVIL, tiles: [{ area: "lane", grade: 2, fact: EVIL }] } }, view: { riotId: EVIL + "#" + EVIL } })
  ].join("");
  assert.doesNotMatch(html, /<script/);
  assert.match(html, /&lt;script&gt;/);
});

test("kit cooldowns, labels and rows", () => {
  assert.equal(KitState.left(12.2), "13");
  assert.equal(KitState.left(0.4), "0,4");
  assert.equal(KitState.left(0.01), "0,1");
  assert.equal(KitState.alt({ slot: "W", name: "Zap!", state: "cd", cd_left_s: 0.4, use: "miss" }), "W · Zap! · recarga 0,4 s · não pegou");
  assert.equal(KitState.alt({ slot: "Q", name: "Troca", state: "up", use: "hit" }), "Q · Troca · pronta · acertou");
  assert.equal(KitState.render([{ at: "1:00", side: "me", spells: [{ slot: "Q", state: "cd" }] }]), "");
  const html = KitState.render([
    { at: "1:00", side: "enemy", champion: "Thresh", spells: [{ slot: "Q", state: "up" }] },
    { at: "1:00", side: "me", champion: "Jinx", level: 10.6, gold_diff: -1250, spells: [{ slot: "E", state: "cd", cd_left_s: 12.2, cd_total_s: 20 }],
      cc_taken: [{ by: "item:3070", s: 1.25 }, { by: "Thresh", s: 0 }] }
  ]);
  assert.ok(html.indexOf("Você") < html.indexOf("Thresh"), "the member's row first");
  assert.match(html, /Nv 11/);
  assert.match(html, /\u22121\.250 de ouro/);
  assert.match(html, /--done:39%/);
  assert.match(html, /item · 1,3 s|item · 1,2 s/);
  assert.equal((html.match(/kit-slot is-empty/g) || []).length, 10);
});

test("deaths timeline rows, tally and marks", () => {
  const rows = CoachBlocks.layout([{ t: 100 }, { t: 110 }, { t: 120 }, { t: 1000 }], 2000, false).map((m) => m.row);
  assert.deepEqual(rows, [1, 2, 1, 1]);
  assert.deepEqual([...CoachBlocks.marks(2000)], [600, 1200]);
  assert.deepEqual([...CoachBlocks.marks(1200)], [300, 600, 900]);
  const html = CoachBlocks.deaths({ duration_s: 2000, deaths: [{ t: 100, verdict: "ruim" }, { t: 110, verdict: "valeu", after: [{ kind: "dragon", in_s: 20 }] }] });
  assert.match(html, /2 mortes · 1 valeu · 1 cara · 1 com objetivo deles logo depois/);
  assert.match(html, /depois: Dragão deles 20 s depois/);
  assert.equal(CoachBlocks.deaths({ duration_s: 0, deaths: [{ t: 1 }] }), "");
  assert.equal(CoachBlocks.grades({ areas: [{ label: "Lane", grade: null }] }), "");
  assert.match(CoachBlocks.grades({ areas: [{ label: "Lane", grade: 0.1 }] }), /width:2%/);
  assert.equal(CoachBlocks.trade({ you: { champion: "Jinx" } }), "");
  assert.match(CoachBlocks.trade({ verdict: "lost", you: { champion: "Jinx", hp: { before: 500, after: -50, max: 600 } }, enemy: { champion: "Thresh" } }), /500 → 0 de 600/);
});

test("carousel: missing clips become lines, stepping wraps", () => {
  const answer = { clips: [{ clipId: "a", t: "1:00", label: "A" }, { clipId: "b", t: "2:00", label: "B" }, { clipId: "c", t: "3:00", label: "Luta 3:00" }] };
  const html = CoachAnswer.clips(answer, { missing: (id) => id === "b", position: 0 });
  assert.match(html, /1\/2/);
  assert.equal((html.match(/sem clipe/g) || []).length, 1);
  assert.match(html, /Esse clipe não chegou na nuvem\./);
  assert.equal(CoachAnswer.step(0, -1, 2), 1);
  assert.match(CoachAnswer.clips(answer, { missing: (id) => id === "b", position: 1 }), /3:00 · Luta/);
  assert.match(CoachAnswer.sources({ sources: [{ kind: "match", label: "Luta 3:00", ref: "fight:1" }, { kind: "match", label: "Morte 3:00", ref: "death:2" }] }, {}), /De onde vem <b>1<\/b>/);
  // A death's mark is not the ✕ of the close buttons.
  const death = CoachAnswer.sources({ sources: [{ kind: "match", label: "Morte 3:00", ref: "death:2" }] }, { open: true });
  assert.match(death, /Morte/);
  assert.doesNotMatch(death, /✕/);
});

test("grades panel helpers", () => {
  assert.equal(Notas.fmt(null), "—");
  assert.equal(Notas.fmt(7.06), "7,1");
  assert.equal(Notas.fmt(7.25), "7,3", "the panel rounds as the grade notice does");
  assert.match(CoachBlocks.grades({ overall: 7.25, areas: [{ label: "Lane", grade: 0.15 }] }), /<b>7,3<\/b>[\s\S]*>0,2</);
  assert.deepEqual([null, 3.9, 5.9, 7.9, 8].map(Notas.tone), ["none", "low", "mid", "good", "top"]);
  const tiles = [{ area: "lane", grade: 3 }, { area: "mapa", grade: 3 }, { area: "build", grade: 5.9 }];
  assert.equal(Notas.focus(tiles).area, "lane");
  assert.equal(Notas.best(tiles).sticker, null);
  assert.equal(Notas.best([{ grade: 6 }]).sticker, "SUA MELHOR");
  assert.equal(Notas.best([{ grade: 7 }]).sticker, "BOOM");
  const html = Notas.html({ match: { championName: "Jinx", kills: 1, deaths: 2, assists: 3, durationS: 1830, win: true },
    grades: { set: "gold", view: { overall: 6.4, vs: "vs Ouro", tiles: [{ area: "mapa", grade: 3.1, fact: "Tempo morto: 22%" }, { area: "lutas", state: "replay" }] } },
    view: { riotId: "Lumen Vex#BR1" } });
  assert.match(html, /Treinar mapa/);
  assert.match(html, /Mapa foi sua nota mais baixa: <mark>3,1<\/mark> · Tempo morto: 22%/);
  assert.match(html, /parcial/);
  assert.match(html, /Jinx · 1\/2\/3 · 30:30/);
  assert.equal((html.match(/class="nt-card tone/g) || []).length, 6);
});
