// The pure page helpers (Fmt, rankBadge, Motifs, Mascots), loaded as the page loads them.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const ctx = vm.createContext({});
for (const f of ["dom.js", "motifs.js", "format.js", "rank.js", "mascots.js"]) {
  vm.runInContext(fs.readFileSync(path.join(__dirname, "..", f), "utf8"), ctx, { filename: f });
}
const { Fmt, rankBadge, Motifs, Mascots } = ctx;
const plain = (v) => JSON.parse(JSON.stringify(v));

function table(name, fn, rows) {
  test(name, () => {
    for (const [args, want] of rows) assert.deepEqual(plain(fn(...args)), want, name + " " + JSON.stringify(args));
  });
}

const NOW = 1_000_000;

test("texts of Fmt", () => {
  const gold = Fmt.rank({ tier: "GOLD", division: "II", lp: 47 });
  const rows = [
    [Fmt.ago(NOW - 59, NOW), "agora"],
    [Fmt.ago(NOW - 60, NOW), "há 1 min"],
    [Fmt.ago(NOW - 3599, NOW), "há 59 min"],
    [Fmt.ago(NOW - 3600, NOW), "há 1 h"],
    [Fmt.ago(NOW - 86399, NOW), "há 23 h"],
    [Fmt.ago(NOW - 86400, NOW), "ontem"],
    [Fmt.ago(NOW - 172799, NOW), "ontem"],
    [Fmt.ago(NOW - 172800, NOW), "há 2 dias"],
    [Fmt.ago(NOW + 500, NOW), "agora"],
    [Fmt.until(NOW + 59, NOW), "em instantes"],
    [Fmt.until(NOW + 61, NOW), "em 2 min"],
    [Fmt.until(NOW + 5400, NOW), "em 2 h"],
    [gold.label, "Ouro II"],
    [gold.color, "#e3b54a"],
    [gold.bar, 0.47],
    [Fmt.lpNote(gold), "faltam 53 LP pro Ouro I"],
    [Fmt.lpNote(Fmt.rank({ tier: "SILVER", division: "IV", lp: 12 })), "faltam 88 LP pro Prata III"],
    [Fmt.lpNote(Fmt.rank({ tier: "PLATINUM", division: "I", lp: 100 })), "faltam 0 LP pra promo"],
    [Fmt.lpNote(Fmt.rank({ tier: "MASTER", lp: 230 })), ""],
    [Fmt.costText(0.021), "~2 % de FPS"],
    [Fmt.costText(-0.3), "~0 % de FPS"],
    [Fmt.costText(null), ""],
    [Fmt.queue(420), "Solo/Duo"],
    [Fmt.queue(440), "Flex"],
    [Fmt.queue(400), "Normal"],
    [Fmt.kda({ kills: 11, deaths: 3, assists: 8 }), "11/3/8"],
    [Fmt.mistakes(null), "em análise"],
    [Fmt.mistakes(0), "nada a melhorar"],
    [Fmt.mistakes(3), "3 a melhorar"],
    [Fmt.cloudNote(true), "Não foi possível carregar seus clipes."],
    [Fmt.cloudNote(false), ""],
    [Fmt.isoToS("2026-03-02T18:00:00Z"), 1772474400],
    [Fmt.isoToS("2026-03-02T18:00:00.900Z"), 1772474400],
    [Fmt.isoToS("ontem"), null],
    [Fmt.recHint("fullscreen"), "Seu League tá em Tela cheia: muda pra Sem bordas (Vídeo › Modo de janela) pra gravar."],
    [Fmt.recHint("noWindow"), "Não achei a janela do jogo: deixa o League em Sem bordas."],
    [Fmt.recHint("noFrames"), "O jogo não mandou imagem: deixa o League em Sem bordas."],
    [Fmt.recHint("encoder"), "A gravação falhou nessa partida: reinicia o app."],
    [Fmt.recHint("gpu lost"), "A gravação parou: reinicia o app."],
    [Fmt.ADMIN_HINT, "O League está rodando como administrador: abre o app como admin ou tira o modo admin do League."],
    [Fmt.REFRESH_DONE_MS, 4000]
  ];
  rows.forEach(([got, want], i) => assert.deepEqual(got, want, "row " + i));
});

table("rank", Fmt.rank, [
  [[{ tier: "GOLD", division: "II", lp: 47 }], { tier: "GOLD", name: "Ouro", color: "#e3b54a", top: false, division: "II", lp: 47, label: "Ouro II", bar: 0.47 }],
  [[{ tier: "MASTER", division: "I", lp: 230 }], { tier: "MASTER", name: "Mestre", color: "#b57cff", top: true, division: "", lp: 230, label: "Mestre", bar: 1 }],
  [[{ tier: "GRANDMASTER", lp: 500 }], { tier: "GRANDMASTER", name: "Grão-Mestre", color: "#ff6b80", top: true, division: "", lp: 500, label: "Grão-Mestre", bar: 1 }],
  [[{ tier: "IRON", division: "IV", lp: -5 }], { tier: "IRON", name: "Ferro", color: "#8d8a84", top: false, division: "IV", lp: 0, label: "Ferro IV", bar: 0 }],
  [[{ tier: "DIAMOND", division: "I", lp: 140 }], { tier: "DIAMOND", name: "Diamante", color: "#7aa9ff", top: false, division: "I", lp: 140, label: "Diamante I", bar: 1 }],
  [[{ tier: "EMERALD", division: "V", lp: 10 }], { tier: "EMERALD", name: "Esmeralda", color: "#36c47a", top: false, division: "", lp: 10, label: "Esmeralda", bar: 0.1 }],
  [[{ tier: "gold", division: "II", lp: 47 }], null],
  [[{ tier: "UNRANKED" }], null],
  [[null], null]
]);

const chip = (text, short, tone) => ({ text, short, tone });
table("clientChip", Fmt.clientChip, [
  [[{ client: "InProgress", rec: { state: "capturing", fps: 60 }, moments: 1 }], chip("Gravando · 1 lance", "gravando", "live")],
  [[{ client: "InProgress", rec: { state: "capturing", fps: 60 }, moments: 2 }], chip("Gravando · 2 lances", "gravando", "live")],
  [[{ client: "InProgress" }], chip("Em jogo", "em jogo", "live")],
  [[{ client: "Reconnect" }], chip("Em jogo", "em jogo", "live")],
  [[{ client: "GameStart" }], chip("Em jogo", "em jogo", "live")],
  [[{ client: "ChampSelect" }], chip("Seleção de campeões", "seleção", "live")],
  [[{ client: "ReadyCheck" }], chip("Na fila", "na fila", "live")],
  [[{ client: "Matchmaking" }], chip("Na fila", "na fila", "live")],
  [[{ client: "EndOfGame" }], chip("Fim de jogo", "fim de jogo", "normal")],
  [[{ client: "WaitingForStats" }], chip("Fim de jogo", "fim de jogo", "normal")],
  [[{ client: "PreEndOfGame" }], chip("Fim de jogo", "fim de jogo", "normal")],
  [[{ client: "admin" }], chip("League como admin", "admin", "off")],
  [[{ client: "riot" }], chip("Riot Client aberto", "riot client", "off")],
  [[{ client: "abrindo" }], chip("Abrindo o League", "abrindo", "normal")],
  [[{ client: "fechado" }], chip("Cliente fechado", "offline", "off")],
  [[{ client: "" }], chip("Cliente fechado", "offline", "off")],
  [[{}], chip("Cliente fechado", "offline", "off")],
  [[{ client: "Lobby" }], chip("Cliente aberto", "no lobby", "normal")]
]);

const rec = (value, on, tone, hint = "") => ({ value, on, tone, hint });
table("recorder", Fmt.recorder, [
  [[{ state: "capturing", fps: 60 }, true], rec("60 fps", true, "live")],
  [[{ state: "capturing", fps: 19 }, true], rec("19 fps", true, "live", "A gravação tá travando (19 fps): deixa o League em Sem bordas (Vídeo › Modo de janela).")],
  [[{ state: "capturing", fps: 20 }, true], rec("20 fps", true, "live")],
  [[{ state: "armed" }, true], rec("ligando", true, "live")],
  [[{ state: "waiting" }, false], rec("pronta", true, "normal")],
  [[{ state: "error", reason: "fullscreen" }, true], rec("parada", true, "bad", "Seu League tá em Tela cheia: muda pra Sem bordas (Vídeo › Modo de janela) pra gravar.")],
  [[{ state: "off" }, true], rec("off", false, "off")],
  [[null, true], rec("pronta", true, "normal")],
  [[null, false], rec("off", false, "off")]
]);

const view = { site: "https://tovrel.test", now: NOW, notLinked: false, lastMatch: null };
const m = { win: true, championName: "Jinx", kills: 11, deaths: 3, assists: 8, playedAt: new Date((NOW - 7200) * 1000).toISOString(), url: "https://tovrel.test/p/1" };
table("heroCta", Fmt.heroCta, [
  [[{ matches: [m] }, { ...view, notLinked: true }], { label: "Vincular Riot ID", reason: "Libera suas partidas no app", url: "https://tovrel.test/", result: null }],
  [[{ matches: [m] }, view], { label: "Ver última partida", reason: "Vitória · Jinx 11/3/8 · há 2 h", url: "https://tovrel.test/p/1", result: "win" }],
  [[{ matches: [{ ...m, win: false, playedAt: "?" }] }, view], { label: "Ver última partida", reason: "Derrota · Jinx 11/3/8", url: "https://tovrel.test/p/1", result: "loss" }],
  [[{ matches: [] }, { ...view, lastMatch: "https://tovrel.test/p/9" }], { label: "Ver última partida", reason: "Sua última ranqueada", url: "https://tovrel.test/p/9", result: null }],
  [[null, view], { label: "Ver no site", reason: "Seu painel completo", url: "https://tovrel.test/", result: null }]
]);

const REPLAY = "Abre o League com a sua conta: a análise dessa partida chega em seguida.";
const notes = (jobs, client, waiting) => ({ jobs, status: { client, clipsWaiting: waiting } });
table("replayNote and momentsNote", (v, lang) => [Fmt.replayNote(v, "BR1_77", lang), Fmt.momentsNote(v, "BR1_77", lang)], [
  [[notes([{ gameId: 77, state: "waiting", needsAccount: true }], "Lobby", []), "pt-BR"], [REPLAY, ""]],
  [[notes([{ gameId: 77, state: "downloading", needsAccount: false }], "fechado", []), "pt-BR"], [REPLAY, ""]],
  [[notes([{ gameId: 77, state: "waiting", needsAccount: false }], "riot", []), "en-US"], ["Open League with your account: this match's analysis arrives right after.", ""]],
  [[notes([{ gameId: 77, state: "waiting", needsAccount: false }], "Lobby", []), "pt-BR"], ["", ""]],
  [[notes([{ gameId: 77, state: "done", needsAccount: true }], "fechado", [{ gameId: 77, clips: 2 }]), "pt-BR"], ["", "Seus clipes já estão prontos. A análise da lane chega em instantes."]],
  [[notes([{ gameId: 77, state: "uploading", needsAccount: false }], "Lobby", [{ gameId: 77, clips: 0 }]), "pt-BR"], ["", "A análise da lane chega em seguida."]],
  [[notes([], "Lobby", [{ gameId: 77, clips: 1 }]), "en"], ["", "Your clips are ready. The lane analysis follows shortly."]],
  [[notes([{ gameId: 77, state: "done" }], "Lobby", [{ gameId: 77, clips: 1 }]), "en-GB"], ["", "Your clips are ready. The lane analysis arrives in a moment."]],
  [[notes([{ gameId: 78, state: "waiting", needsAccount: true }], "Lobby", [{ gameId: 78, clips: 1 }]), "pt-BR"], ["", ""]]
]);

const T = 5_000_000;
const look = (label, enabled, busy) => ({ label, enabled, busy });
table("refreshButton", Fmt.refreshButton, [
  [[{ phase: "idle" }, T], look("Atualizar histórico", true, false)],
  [[{ phase: "running" }, T], look("Atualizando…", false, true)],
  [[{ phase: "retry" }, T], look("Não deu certo · Tentar de novo", true, false)],
  [[{ phase: "cooldown", until: T + 600000, doneAt: T - 3999 }, T], look("Atualizado agora", false, false)],
  [[{ phase: "cooldown", until: T + 600000, doneAt: T - 4000 }, T], look("Pode atualizar de novo em 10 min", false, false)],
  [[{ phase: "cooldown", until: T + 540001, doneAt: null }, T], look("Pode atualizar de novo em 10 min", false, false)],
  [[{ phase: "cooldown", until: T + 1000, doneAt: null }, T], look("Pode atualizar de novo em 1 min", false, false)],
  [[{ phase: "cooldown", until: T - 10, doneAt: null }, T], look("Pode atualizar de novo em 1 min", false, false)]
]);

// The grades' one rounding rule, the grade notice's too (desktop/core/tests/coach/grades_test.cpp): halves up.
table("tenth writes one digit after the decimal comma, halves rounded up", Fmt.tenth, [
  [[7.06], "7,1"], [[10], "10,0"], [[3], "3,0"], [[0], "0,0"], [[7.25], "7,3"], [[7.05], "7,1"],
  [[0.15], "0,2"], [[1.45], "1,5"], [[9.95], "10,0"], [[6.45], "6,5"], [[4.449999], "4,4"]
]);

test("matchGroups keeps the analysed matches apart", () => {
  const g = Fmt.matchGroups({ matches: [{ id: 1, mistakes: 0 }, { id: 2, mistakes: null }, { id: 3, mistakes: 4 }, { id: 4 }] });
  assert.deepEqual(plain(g.all.map((x) => x.id)), [1, 2, 3, 4]);
  assert.deepEqual(plain(g.analysed.map((x) => x.id)), [1, 3]);
  assert.deepEqual(plain(Fmt.matchGroups(null)), { all: [], analysed: [] });
});

test("rankBadge draws the crest in the tier colour with its division", () => {
  const withDiv = rankBadge("#e3b54a", 72, 'Ouro "II"', "II");
  assert.match(withDiv, /^<svg[^>]* width="72" height="72"/);
  assert.match(withDiv, /aria-label="Ouro &quot;II&quot;"/);
  assert.match(withDiv, /stroke="#e3b54a" stroke-width="4"/);
  assert.match(withDiv, /<text[^>]*>II<\/text>/);
  assert.doesNotMatch(rankBadge("#b57cff", 72, "Mestre", ""), /<text/);
  assert.doesNotMatch(rankBadge('"><script>', 72, "x", "<b>"), /<script>|<b>/);
});

test("the Park–Miller generator gives its known sequence", () => {
  const r = Motifs.rng(1);
  assert.equal(r(), 16806 / 2147483646);
  assert.equal(r(), (282475249 - 1) / 2147483646);
  const z = Motifs.rng(0);
  for (let i = 0; i < 5; i++) { const v = z(); assert.ok(v >= 0 && v < 1); }
});

table("seeded drawings repeat for a seed and change with it", (draw) => {
  const [a, b, c] = draw();
  return [a === b, a === c];
}, [
  [[() => [Motifs.splatSvg("pink", 3), Motifs.splatSvg("pink", 3), Motifs.splatSvg("pink", 4)]], [true, false]],
  [[() => [Motifs.dripsSvg("cyan", 7, 6), Motifs.dripsSvg("cyan", 7, 6), Motifs.dripsSvg("cyan", 8, 6)]], [true, false]],
  [[() => [JSON.stringify(Motifs.swarm(26, 11)), JSON.stringify(Motifs.swarm(26, 11)), JSON.stringify(Motifs.swarm(26, 12))]], [true, false]],
  [[() => [Motifs.boomSvg("lamp", 96, "BOOM"), Motifs.boomSvg("lamp", 96, "BOOM"), Motifs.boomSvg("lamp", 92, "BOOM")]], [true, false]]
]);

test("motif shapes follow their parameters", () => {
  const fireflies = Motifs.swarm(14, 7);
  assert.equal(fireflies.length, 14);
  for (const f of fireflies) {
    assert.ok(f.speed >= 0.000012 && f.speed < 0.000032 && f.size >= 1 && f.size < 2.8);
  }
  assert.equal((Motifs.dripsSvg("pink", 1, 9).match(/<ellipse/g) || []).length, 9);
  assert.match(Motifs.dripsSvg("pink", 1, 2), /fill="#ff4fb0"/);
  assert.match(Motifs.splatSvg("#123456", 1), /fill="#123456"/);
  assert.match(Motifs.boomSvg("lamp", 96), /font-size="19"[^>]*>BOOM</);
  assert.match(Motifs.boomSvg("lamp", 96, "BORA!"), /font-size="15"[^>]*>BORA!</);
  assert.match(Motifs.boomSvg("lamp", 96, "<i>"), />&lt;i&gt;</);
  assert.match(Motifs.doodleSvg("boom", "pink", 80), /motif-boom/);
  assert.equal(Motifs.doodleSvg("spiral", "pink", 80), "");
  for (const kind of ["arrow", "x", "circle", "cloud", "balloon", "bubble", "star"]) {
    assert.match(Motifs.doodleSvg(kind, "cyan", 40), /stroke-width="4.5"/, kind);
  }
});

test("the coach mascot draws in two moods and nothing for other names", () => {
  const calm = Mascots.svg(Mascots.COACH, "", 160);
  const cheer = Mascots.svg(Mascots.COACH, "cheer", 160);
  assert.match(calm, /viewBox="0 0 200 220" width="160" height="176"/);
  assert.match(cheer, /is-cheer/);
  assert.doesNotMatch(calm, /is-cheer/);
  assert.equal(Mascots.svg("someone", "", 160), "");
});
