// The look of the states around the full views, by the rules of look.js, at the window's wide and
// narrow sizes: the recorder on and stopped, a member not linked, the client run as administrator,
// a new account without games, a failed clip list, the drill's setup, the question before
// leaving a lobby and a missed target, signing in and its failure, and an update offered, on its
// way and failed.
"use strict";
const F = require("./fixtures.js");
const { tab, drills, lookScenes } = require("./look-run.js");

const home = (extra) => ({ setup: { view: F.signedIn(extra) }, ready: (page) => page.waitForSelector("#panel-home .tile") });
const NEW_ACCOUNT = { home: { riotId: "Lumen Vex#BR1", hero: null, rank: null, matches: [] }, view: { jobs: [], lastMatch: null } };
const drillNow = (view) => ({ ...drills(F.drillsView(view)), ready: (page) => page.waitForSelector("#panel-drills .drill-now") });
const signIn = (answer) => ({ setup: { view: F.SIGNED_OUT, ...answer }, ready: async (page) => {
  await page.waitForSelector("#signed-out .signin-btn");
  await page.click("#signed-out .signin-btn");
} });
// Ajustes with the update bar above it and the section of updates on the screen.
const update = (view) => ({ setup: { view: F.signedIn(), answers: { update_view: [view] } }, go: tab("config"),
  ready: async (page) => {
    await page.waitForSelector("#panel-config .upd-row");
    await page.evaluate(() => document.querySelector("#panel-config [data-section=updates]").scrollIntoView());
  } });

lookScenes([
  { name: "inicio-recording", ...home({ status: { client: "InProgress", recordingGame: 3001700010, moments: 3, rec: { state: "capturing", fps: 60 } } }) },
  { name: "inicio-recording-error", ...home({ status: { rec: { state: "error", reason: "fullscreen" }, captureError: "fullscreen" } }) },
  { name: "inicio-not-linked", ...home({ view: { notLinked: true, riotId: null, lastMatch: null }, home: null }) },
  { name: "inicio-admin", ...home({ status: { client: "admin" } }) },
  { name: "inicio-new-account", ...home(NEW_ACCOUNT) },
  { name: "partidas-no-games", setup: { view: F.signedIn(NEW_ACCOUNT) }, go: tab("matches"), ready: (page) => page.waitForSelector("#panel-matches .empty") },
  { name: "clipes-error", setup: { view: F.signedIn(), answers: { cloud_clips: [{ error: "platform unreachable" }] } }, go: tab("clips"),
    ready: (page) => page.waitForSelector("#panel-clips .clips-note:not([hidden])") },
  { name: "drills-setup", ...drillNow({ launch: { state: "inDrill" }, live: { state: "setup", missing: ["Ahri", "Lâmina de Doran"] }, current: F.DRILLS[3] }) },
  { name: "drills-confirm-leave", ...drillNow({ launch: { state: "confirmLeave" }, live: { state: "waiting" }, current: F.DRILLS[1] }) },
  { name: "drills-result-miss", ...drills(F.drillsView({ result: { shown: { kind: "farm", cs: 31, ok: false }, stored: { status: "counted" } } })),
    ready: (page) => page.waitForSelector("#panel-drills .drill-now.miss") },
  { name: "signin-pending", ...signIn({ hold: ["sign_in"] }),
    ready: async (page) => { await signIn().ready(page); await page.waitForFunction(() => /Entrando/.test(document.querySelector(".signin-btn").textContent)); } },
  { name: "signin-failed", ...signIn({ answers: { sign_in: [{ error: "cancelled" }] } }),
    ready: async (page) => { await signIn().ready(page); await page.waitForSelector(".signin-btn[data-state=error]"); } },
  { name: "update-available", ...update(F.available()) },
  { name: "update-downloading", ...update(F.available({ phase: { kind: "downloading", version: "0.1.46" }, progress: 40,
    bar: { version: "0.1.46", phase: { kind: "downloading", version: "0.1.46" }, hold: null } })) },
  { name: "update-failed", ...update(F.available({ error: "Não deu pra baixar a v0.1.46" })) }
]);
