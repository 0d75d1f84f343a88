// The look of the states around the full views, by the rules of look.js, at each of the window's
// sizes: the recorder on and stopped, a member not linked, the client run as administrator, a new
// account without games, the home data on its way and failed, a failed clip list, the drill's
// setup, a drill whose keys are not seen, the question before leaving a lobby and a missed target,
// signing in and its failure, and an update offered, on its way and failed, and no update view.
"use strict";
const F = require("./fixtures.js");
const { tab, drills, lookScenes } = require("./look-run.js");

const home = (extra) => ({ setup: { view: F.signedIn(extra) }, ready: (page) => page.waitForSelector("#panel-home .tile") });
// The view of a member whose home data is still on its way, or failed to come.
const HOME_LOADING = F.signedIn({ home: null, view: { homeLoad: { state: "loading", error: null } } });
const HOME_FAILED = F.signedIn({ home: null, view: { homeLoad: { state: "failed", error: "platform unreachable: connection refused" } } });
// The loaded view arrives after the loading one was looked at.
const arriveView = (view) => (page) => page.evaluate((v) => { window.__mock.answer("view", [v]); window.__mock.emit("tvl://changed", null); }, view);
// A failed load says so with the core's reason and offers a retry, in place of an empty list.
const failure = (sel) => async (page) => {
  const got = await page.evaluate((s) => {
    const panel = document.querySelector(s);
    const alert = [...panel.querySelectorAll("[role=alert]")].find((e) => e.checkVisibility());
    return { text: alert ? alert.textContent : "", retry: !!alert && !!alert.querySelector("button"),
      empty: [...panel.querySelectorAll(".empty")].some((e) => e.checkVisibility()) };
  }, sel);
  const out = [];
  if (!/platform unreachable/.test(got.text) || !got.retry) out.push("a failed load shows no reason with a retry in " + sel);
  if (got.empty) out.push("a failed load shows the empty state in " + sel);
  return out;
};
const NEW_ACCOUNT = { home: { riotId: "Lumen Vex#BR1", hero: null, rank: null, matches: [] }, view: { jobs: [], lastMatch: null } };
const drillNow = (view) => {
  const scene = drills(F.drillsView(view));
  // A cancel ends the launch: the next views are idle.
  scene.setup.then = { drills_cancel: { drills_view: [F.drillsView()] } };
  return { ...scene, ready: (page) => page.waitForSelector("#panel-drills .drill-now") };
};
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
  { name: "inicio-not-linked", ...home({ view: { notLinked: true, riotId: null, lastMatch: null }, home: null }),
    // Without the link no game comes by itself: the empty block says what brings them.
    check: async (page) => (await page.evaluate(() => /Riot ID/.test(document.querySelector("#panel-home .home-last").textContent) &&
      !/sozinha/.test(document.querySelector("#panel-home .home-last").textContent)))
      ? [] : ["the not-linked Início promises games that cannot come without the link"] },
  { name: "inicio-admin", ...home({ status: { client: "admin" } }) },
  { name: "inicio-new-account", ...home(NEW_ACCOUNT) },
  { name: "inicio-loading", setup: { view: HOME_LOADING }, loading: (page) => page.waitForSelector("#panel-home .tile"), arrive: arriveView(F.signedIn()),
    ready: (page) => page.waitForSelector("#panel-home .match-card") },
  { name: "inicio-load-failed", setup: { view: HOME_FAILED }, ready: (page) => page.waitForSelector("#panel-home .tile"), check: failure("#panel-home") },
  { name: "partidas-loading", setup: { view: HOME_LOADING }, go: tab("matches"), loading: (page) => page.waitForSelector("#panel-matches .match-list"),
    arrive: arriveView(F.signedIn()), ready: (page) => page.waitForSelector("#panel-matches .match-card") },
  { name: "partidas-load-failed", setup: { view: HOME_FAILED }, go: tab("matches"), ready: (page) => page.waitForSelector("#panel-matches .match-list"),
    check: failure("#panel-matches") },
  { name: "partidas-no-games", setup: { view: F.signedIn(NEW_ACCOUNT) }, go: tab("matches"), ready: (page) => page.waitForSelector("#panel-matches .empty") },
  { name: "clipes-error", setup: { view: F.signedIn(), answers: { cloud_clips: [{ error: "platform unreachable" }] } }, go: tab("clips"),
    ready: (page) => page.waitForSelector("#panel-clips .clips-note:not([hidden])") },
  { name: "drills-setup", ...drillNow({ launch: { state: "inDrill" }, live: { state: "setup", missing: ["Ahri", "Lâmina de Doran"] }, current: F.DRILLS[3] }),
    check: async (page) => (await page.evaluate(() => document.querySelector("#panel-drills .drill-live").textContent.includes("Valendo!")))
      ? ["\"Valendo!\" shows before the clock starts"] : [] },
  { name: "drills-running-no-keys", ...drillNow({ launch: { state: "inDrill" }, current: F.DRILLS[3],
    live: { state: "running", headline: "3/10", progress: 0.3, note: "O app não está vendo suas teclas: os combos não contam." } }),
    check: async (page) => (await page.evaluate(() => document.querySelector("#panel-drills .drill-live").textContent.includes("Valendo!")))
      ? ["\"Valendo! O app está contando.\" shows over a note that nothing counts"] : [] },
  { name: "drills-confirm-leave", ...drillNow({ launch: { state: "confirmLeave" }, live: { state: "waiting" }, current: F.DRILLS[1] }),
    boxes: ["#panel-drills .drill-live"] },
  { name: "drills-result-miss", ...drills(F.drillsView({ result: { shown: { kind: "farm", cs: 31, ok: false }, stored: { status: "counted" } } })),
    ready: (page) => page.waitForSelector("#panel-drills .drill-now.miss") },
  { name: "signin-pending", ...signIn({ hold: ["sign_in"] }),
    ready: async (page) => { await signIn().ready(page); await page.waitForFunction(() => /Entrando/.test(document.querySelector(".signin-btn").textContent)); } },
  { name: "signin-failed", ...signIn({ answers: { sign_in: [{ error: "browser did not open: xdg-open: no method available" }] } }),
    ready: async (page) => { await signIn().ready(page); await page.waitForSelector(".signin-btn[data-state=error]"); },
    check: async (page) => {
      const got = await page.evaluate(() => {
        const btn = document.querySelector(".signin-btn[data-state=error]");
        return { msg: document.getElementById("signin-msg").textContent, key: !!btn.querySelector(".key-num"), logo: !!btn.querySelector(".signin-icon") };
      });
      const out = [];
      if (!got.msg.includes("browser did not open: xdg-open: no method available")) out.push("the failure reads \"" + got.msg + "\", not the core's reason");
      if (!got.key || !got.logo) out.push("the failed button lost its " + (got.key ? "logo" : "key"));
      return out;
    } },
  { name: "update-available", ...update(F.available()) },
  { name: "update-downloading", ...update(F.available({ phase: { kind: "downloading", version: "0.1.46" }, progress: 40,
    bar: { version: "0.1.46", phase: { kind: "downloading", version: "0.1.46" }, hold: null } })) },
  { name: "update-failed", ...update(F.available({ error: "Não deu pra baixar a v0.1.46" })) },
  { name: "update-view-failed", setup: { view: F.signedIn(), answers: { update_view: [{ error: "updater not running" }] } }, go: tab("config"),
    ready: (page) => page.waitForSelector("#panel-config [data-section=updates]"),
    check: async (page) => (await page.evaluate(() => {
      const s = document.querySelector("#panel-config [data-section=updates]");
      return [...s.querySelectorAll("button")].some((b) => b.checkVisibility()) && /\S/.test(s.querySelector(".rows").textContent);
    })) ? [] : ["Atualizações is an empty box when the update view fails"] }
]);
