// What the page tests give the pages: main views (a member signed out, one signed in with a season
// of matches) and the answers of each page's commands with full data.
"use strict";

const NOW = 1772474400; // 2026-03-02 18:00 UTC
const CDN = "https://ddragon.leagueoflegends.com/cdn/16.4.1/img/champion/";

const SETTINGS = {
  recording: true, segmentBudgetGb: 8, closeToTray: true, autoClips: true, deleteAfterUpload: true, clipKeepDays: 7,
  recordQuality: "auto", autostart: true, discordPresence: true, experimentalChampBuild: false, autoRunes: false,
  pushClient: true, rankSet: "", gradeNotice: true
};

function iso(secondsAgo) {
  return new Date((NOW - secondsAgo) * 1000).toISOString();
}

function match(n, champ, win, k, d, a, ago, mistakes, top, queueId = 420) {
  return {
    id: "BR1_30017" + String(n).padStart(5, "0"), win, championName: champ, iconUrl: CDN + champ + ".png",
    kills: k, deaths: d, assists: a, queueId, playedAt: iso(ago), mistakes, topMistake: top,
    url: "https://tovrel.test/partidas/BR1_30017" + String(n).padStart(5, "0")
  };
}

const MATCHES = [
  match(9, "Jinx", true, 11, 3, 8, 2 * 3600, 2, "farm abaixo de 7 por minuto depois dos 15"),
  match(8, "Caitlyn", false, 4, 7, 5, 5 * 3600, null, null),
  match(7, "Jinx", true, 8, 2, 12, 26 * 3600, 0, null),
  match(6, "Ezreal", false, 3, 6, 9, 30 * 3600, 3, "morreu sem visão no rio duas vezes"),
  match(5, "Ashe", true, 7, 4, 14, 50 * 3600, 1, "trocou mal no nível 2", 440),
  match(4, "Jinx", true, 13, 5, 6, 75 * 3600, 2, "recall atrasado antes do dragão"),
  match(3, "Kaisa", false, 5, 8, 4, 98 * 3600, 4, "posicionamento nas lutas de time"),
  match(2, "Jhin", true, 9, 1, 10, 120 * 3600, 0, null, 400)
];

function signedIn(extra = {}) {
  return {
    signedIn: true, riotId: "Lumen Vex#BR1", notLinked: false, site: "https://tovrel.test",
    settings: { ...SETTINGS, ...(extra.settings || {}) },
    status: {
      client: "Lobby", recordingGame: null, moments: 0, captureError: null, lastSync: NOW - 600, nextSync: NOW + 1200,
      syncing: false, syncHeld: false, rec: { state: "waiting" }, encoder: "NVENC · 1080p60", cost: 0.021,
      verifiedAccount: "Lumen Vex#BR1", clipsTotal: 0, clipsSent: 0, clipsWaiting: [{ gameId: 3001700008, clips: 3 }],
      ...(extra.status || {})
    },
    jobs: [{ gameId: 3001700009, platformId: "BR1", queueId: 420, state: "done", matchUrl: null, needsAccount: false },
      { gameId: 3001700008, platformId: "BR1", queueId: 420, state: "done", matchUrl: null, needsAccount: false }],
    lastMatch: "https://tovrel.test/partidas/BR1_3001700009",
    home: extra.home === undefined ? {
      riotId: "Lumen Vex#BR1",
      hero: { splashUrl: "https://ddragon.leagueoflegends.com/cdn/img/champion/splash/Jinx_4.jpg", championId: "Jinx" },
      rank: { tier: "GOLD", division: "II", lp: 47 },
      matches: MATCHES
    } : extra.home,
    now: NOW,
    homeLoad: { state: "loaded", error: null },
    ...(extra.view || {})
  };
}

const SIGNED_OUT = {
  signedIn: false, riotId: null, notLinked: false, site: "https://tovrel.test", settings: SETTINGS,
  status: { client: "fechado", rec: { state: "off" }, moments: 0, clipsWaiting: [] }, jobs: [], lastMatch: null, home: null, now: NOW,
  homeLoad: { state: "loading", error: null }
};

// --- Clipes: the site's clips, their pictures and videos answered by the test ----------------

const MEDIA = "https://media.tovrel.test/";

function clip(n, kind, champion, startS, extra = {}) {
  return {
    id: "c" + n, matchId: "BR1_3001700009", kind, champion, startS, endS: startS + 20, durationS: 20,
    thumbnailUrl: MEDIA + "thumb/" + n + ".svg", playbackUrl: MEDIA + "clip/" + n + ".mp4",
    expiresAt: "2026-03-02T20:00:00Z", moments: [{ champions: ["Thresh", "Jinx", "Lux"] }, { champions: ["Thresh", "Yasuo", "Ahri"] }],
    matchUrl: "https://tovrel.test/partidas/BR1_3001700009", momentUrl: "https://tovrel.test/partidas/BR1_3001700009#m" + n,
    shareUrl: "https://tovrel.test/c/" + n, ...extra
  };
}
const CLIPS = [
  clip(1, "kill", "Jinx", 75.9),
  clip(2, "death", "Jinx", 310),
  clip(3, "objective", null, 600, { durationS: undefined, endS: 630, thumbnailUrl: undefined, moments: [] }),
  clip(4, "<b>odd</b>", "Jinx", 900),
  clip(5, "assist", "Jinx", 1210)
];
const CLIP_MATCHES = [
  { id: "BR1_3001700009", champion: "Jinx", win: true, clips: 2 },
  { id: "BR1_3001700008", champion: null, win: false, clips: 1 }
];
const CLIP_LIST = { clips: CLIPS, matches: CLIP_MATCHES, next: null };

// Answers the media host in a page's browser context (a page handle's, or the context itself).
async function mediaHost(h) {
  await (h.context || h).route(MEDIA + "**", (r) => /\.svg$/.test(r.request().url())
    ? r.fulfill({ contentType: "image/svg+xml", body: '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="90"><rect width="160" height="90" fill="#3a7d8c"/><circle cx="80" cy="45" r="20" fill="#ff4fb0"/></svg>' })
    : r.fulfill({ status: 200, contentType: "video/mp4", body: "" }));
}

// --- Drills ---------------------------------------------------------------------------------

const target = (value, unit, label) => ({ value, unit, label });
const DRILLS = [
  { armId: null, drillId: "last-hit-5", title: "Last hit até 5:00", rule: "Só last hit, sem trocar dano. Para no 5:00.", params: { minutes: 5 }, target: target(40, "cs", "40 CS aos 5:00"), expiresAt: null },
  { armId: null, drillId: "last-hit-10", title: "Farm até 10:00", rule: "Farma a lane inteira até o 10:00.", params: { minutes: 10 }, target: target(83, "cs", "83 CS aos 10:00"), expiresAt: null },
  { armId: null, drillId: "jungle-clear", title: "Full clear", rule: "Os 6 camps do seu lado, o mais rápido que der.", params: {}, target: target(125, "s", "full clear em 2:05"), expiresAt: null },
  { armId: null, drillId: "combo", title: "Ahri: <b>Charm</b>", rule: "E → Q → R no boneco, 10 vezes.", params: { champion: "Ahri", comboId: "c1" }, target: target(8, "reps", "8 de 10 certos"), expiresAt: null }
];
const drillsView = (extra = {}) => ({
  list: DRILLS, best: { "last-hit-5": { label: "41 CS" } }, armed: null, launch: { state: "idle" }, live: null, current: null,
  result: null, owned: [[266, "Aatrox"], [103, "Ahri"]], ...extra
});

// --- Coach and grades -----------------------------------------------------------------------

const CHIPS = { greet: "Oi, Lumen!", chips: [{ id: "c1", q: "Por que morri?", area: "mapa" }, { id: "c2", q: "E a lane?" }] };
const GRADES = {
  state: "ready", set: "gold",
  view: { overall: 6.4, vs: "vs Ouro", tiles: [
    { area: "lane", label: "Lane", grade: 7.2, fact: "CS 7,8/min" }, { area: "mapa", label: "Mapa", grade: 3.1, fact: "Tempo morto: 22%" },
    { area: "mecanica", label: "Mecânica", grade: 6.0 }, { area: "lutas", label: "Lutas", state: "replay", grade: null },
    { area: "decisoes", label: "Decisões", grade: 5.5 }, { area: "build", label: "Build", grade: 6.8 }] }
};

// --- the update bar and block ---------------------------------------------------------------

function updateView(over = {}) {
  return {
    current: "0.1.45", autoUpdate: true, phase: { kind: "upToDate" }, bar: null, hold: null,
    lastCheck: null, progress: null, error: null, justUpdated: false, ...over
  };
}
const available = (over = {}) => updateView({
  autoUpdate: false, phase: { kind: "available", version: "0.1.46" },
  bar: { version: "0.1.46", phase: { kind: "available", version: "0.1.46" }, hold: null }, ...over
});

// --- the champion-select panel --------------------------------------------------------------

const BUILD = {
  champion: "Ahri", name: "Ahri", role: "MIDDLE", patch: "16.4", dd: "16.4.1", rank: "", title: "Tovrel Ahri Mid",
  runes: null, spells: [4, 14],
  blocks: [
    { kind: "start", title: "Início", items: [{ id: 1056, count: 1 }, { id: 2003, count: 2 }] },
    { kind: "core", title: "Núcleo", items: [{ id: 6655, count: 1 }, { id: 3020, count: 1 }, { id: 4645, count: 1 }] },
    { kind: "parts", of: 6655, title: "Partes", items: [{ id: 3802, count: 1 }, { id: 1026, count: 1 }] },
    { kind: "late", title: "Final", items: [{ id: 3089, count: 1 }, { id: 3157, count: 1 }] }
  ],
  skills: null
};
const imported = (extra = {}) => ({ items: false, runes: false, spells: false, ask: null, missed: [], ...extra });
const panelView = (extra = {}) => ({
  active: true, me: { championId: 103, locked: false, role: "MIDDLE", spell1: 4, spell2: 14 },
  champion: { id: 103, alias: "Ahri" }, enemies: [], slots: [], reads: [], turn: null, buildState: "ready", build: BUILD,
  importing: false, imported: null, rank: "", autoRunes: false, ...extra
});
const PANEL_EMPTY = panelView({ active: false, me: { championId: 0, locked: false, role: "", spell1: 0, spell2: 0 }, champion: null, buildState: "idle", build: null });
const PANEL_ASK = panelView({ imported: imported({ items: true, spells: true, ask: { kind: "ask", id: 12345, name: "Minha página" } }) });

// --- the enemy-pick overlay -----------------------------------------------------------------

const OV_W = 1280, OV_H = 720;
const CY = 0.40925925925925927, R = 0.041666666666666664;
const slot = (m, n, id, alias, extra = {}) => ({ slot: m, of: n, id, alias, role: "", cx: 0.95625, cy: CY + (m - (n - 1) / 2) / 9, r: R, ...extra });
const FIVE = [slot(0, 5, 238, "Zed"), slot(1, 5, 64, "LeeSin"), slot(3, 5, 222, "Jinx"), slot(4, 5, 412, "")];
const overlayView = (extra = {}) => ({ active: true, slots: FIVE, rank: "", ...extra });
const COUNTERS = { name: "Zed", counters: [{ id: 1, name: "Annie", aheadPct: 58, wr: 54 }, { id: 127, name: "Lissandra", outOf10: 6 }] };
const BEST = { mine: [{ id: 61, name: "Orianna", wins: 3, games: 5 }], pool: [], top: null };

module.exports = {
  NOW, SETTINGS, SIGNED_OUT, signedIn,
  MEDIA, clip, CLIPS, CLIP_MATCHES, CLIP_LIST, mediaHost,
  DRILLS, drillsView,
  CHIPS, GRADES,
  updateView, available,
  BUILD, imported, panelView, PANEL_EMPTY, PANEL_ASK,
  OV_W, OV_H, CY, R, slot, FIVE, overlayView, COUNTERS, BEST
};
