// Main views for the page tests: a member signed out, and one signed in with a season of matches.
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
    ...(extra.view || {})
  };
}

const SIGNED_OUT = {
  signedIn: false, riotId: null, notLinked: false, site: "https://tovrel.test", settings: SETTINGS,
  status: { client: "fechado", rec: { state: "off" }, moments: 0, clipsWaiting: [] }, jobs: [], lastMatch: null, home: null, now: NOW
};

module.exports = { NOW, SETTINGS, SIGNED_OUT, signedIn };
