// A member's journey through the real program in Chromium: sign in through the browser (the link
// opener is a recording xdg-open, the auth service and the site are small fakes on 127.0.0.1),
// see the account on Início, keep the session across a restart, watch and delete clips on
// Clipes, flip a setting and find it in settings.json, sign out. Runs under its own session bus; the caller gives it temporary HOME and
// XDG folders.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");
const path = require("node:path");
const { spawn } = require("node:child_process");
const { chromium } = require("playwright-core");

// Nothing but loopback: a proxy that refuses everything else.
const ARGS = ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
  "--disable-sync", "--no-first-run", "--disable-quic", "--proxy-server=http://127.0.0.1:9"];
const KEY = "sb_publishable_journey-test-key";
const RIOT_ID = "Ana Journey#BR1";
const WAIT_MS = 15000;
const DATA = path.join(process.env.XDG_DATA_HOME, "ai.quellfor.desktop");
const MEDIA = "https://media.tovrel.gg/";  // the site's media host, answered by the test itself
const CLIP_IDS = ["aaaaaaaa-0001", "bbbbbbbb-0002"];

// Polls `check` until it answers something truthy or the limit passes.
async function until(what, check, limit = WAIT_MS) {
  const end = Date.now() + limit;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The keyring daemon forks into the background once its secrets service is on the bus, and ends
// with the bus.
function startKeyring() {
  return new Promise((resolve, reject) => {
    const child = spawn("/usr/bin/gnome-keyring-daemon", ["--unlock", "--components=secrets"],
      { stdio: ["pipe", "ignore", "inherit"] });
    const timer = setTimeout(() => { child.kill(); reject(new Error("keyring did not start")); }, WAIT_MS);
    child.on("exit", (code) => { clearTimeout(timer); code === 0 ? resolve() : reject(new Error("keyring " + code)); });
    child.stdin.end("test-password");
  });
}

function body(req) {
  return new Promise((resolve) => {
    let text = "";
    req.on("data", (d) => { text += d; });
    req.on("end", () => resolve(text));
  });
}

function listen(handler) {
  const server = http.createServer((req, res) => {
    Promise.resolve(handler(req, res)).catch((e) => { res.writeHead(500); res.end(String(e)); });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function json(res, status, value) {
  res.writeHead(status, { "content-type": "application/json" });
  res.end(value === undefined ? "" : JSON.stringify(value));
}

// The hosted auth service: authorize sends the browser straight back with a code; the token
// endpoint checks the key and the PKCE verifier and hands out numbered tokens.
async function fakeAuth() {
  const state = { challenges: new Map(), seen: [], issued: 0, refreshTokens: new Set(), loggedOut: [], deny: 0 };
  const issue = () => {
    const n = ++state.issued;
    state.refreshTokens.add("rt-" + n);
    return { access_token: "at-" + n, refresh_token: "rt-" + n, token_type: "bearer", expires_in: 3600,
      user: { id: "user-1" } };
  };
  const server = await listen(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const text = await body(req);
    state.seen.push(req.method + " " + url.pathname + url.search);
    if (req.method === "GET" && url.pathname === "/auth/v1/authorize") {
      const back = url.searchParams.get("redirect_to");
      if (state.deny > 0) {
        state.deny--;
        res.writeHead(302, { location: back + "&error=access_denied&error_description=The+member+said+no" });
        return res.end();
      }
      const code = "code-" + (state.challenges.size + 1);
      state.challenges.set(code, url.searchParams.get("code_challenge"));
      res.writeHead(302, { location: back + "&code=" + code });
      return res.end();
    }
    if (req.headers.apikey !== KEY) return json(res, 401, { error_code: "no_api_key" });
    if (req.method === "POST" && url.pathname === "/auth/v1/token") {
      const args = JSON.parse(text);
      const grant = url.searchParams.get("grant_type");
      if (grant === "pkce") {
        const want = state.challenges.get(args.auth_code);
        const got = crypto.createHash("sha256").update(String(args.code_verifier)).digest("base64url");
        state.challenges.delete(args.auth_code);
        if (!want || want !== got) return json(res, 400, { error_code: "bad_code_verifier" });
        return json(res, 200, issue());
      }
      if (grant === "refresh_token" && state.refreshTokens.delete(args.refresh_token)) return json(res, 200, issue());
      return json(res, 400, { error_code: "refresh_token_not_found" });
    }
    if (req.method === "POST" && url.pathname === "/auth/v1/logout") {
      state.loggedOut.push(req.headers.authorization);
      res.writeHead(204);
      return res.end();
    }
    json(res, 404, { error: "not found" });
  });
  return { server, state, url: "http://127.0.0.1:" + server.address().port };
}

function siteClip(id, n) {
  return { id, matchId: "BR1_3001700009", kind: "kill", champion: "Jinx", startS: 60 * n, endS: 60 * n + 20, durationS: 20,
    thumbnailUrl: MEDIA + "thumb/" + n + ".svg", playbackUrl: MEDIA + "clip/" + n + ".mp4", moments: [],
    expiresAt: "2099-01-01T00:00:00Z" };
}

// The site: health, the member behind a valid access token, an empty home, two clips that a
// DELETE removes, the sign-out.
async function fakeSite(auth) {
  const state = { seen: [], clips: CLIP_IDS.map((id, i) => siteClip(id, i + 1)) };
  const valid = (req) => {
    const m = /^Bearer at-(\d+)$/.exec(req.headers.authorization || "");
    return m && Number(m[1]) <= auth.state.issued;
  };
  const server = await listen(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    await body(req);
    state.seen.push(req.method + " " + url.pathname + " " + (req.headers.authorization || "-"));
    if (url.pathname === "/api/health") return json(res, 200, { ok: true });
    if (!valid(req)) return json(res, 401, { error: "unauthorized" });
    if (req.method === "GET" && url.pathname === "/api/desktop/me") return json(res, 200, { riotId: RIOT_ID, platform: "BR1" });
    if (req.method === "GET" && url.pathname === "/api/desktop/home") return json(res, 200, { matches: [] });
    if (req.method === "POST" && url.pathname === "/api/desktop/signout") { res.writeHead(204); return res.end(); }
    if (req.method === "GET" && url.pathname === "/api/desktop/clips") {
      return json(res, 200, { clips: state.clips, matches: [{ id: "BR1_3001700009", champion: "Jinx", win: true, clips: state.clips.length }], next: null });
    }
    if (req.method === "DELETE" && url.pathname.startsWith("/api/desktop/clips/")) {
      const id = url.pathname.slice("/api/desktop/clips/".length);
      state.clips = state.clips.filter((c) => c.id !== id);
      res.writeHead(204);
      return res.end();
    }
    json(res, 404, { error: "not found" });
  });
  return { server, state, url: "http://127.0.0.1:" + server.address().port };
}

// A folder for the front of PATH whose xdg-open appends its one argument to `file`.
function recordingOpener(file) {
  const bin = fs.mkdtempSync(path.join(process.env.HOME, "bin-"));
  fs.writeFileSync(path.join(bin, "xdg-open"),
    "#!/bin/sh\n[ \"$#\" -eq 1 ] || exit 2\nprintf '%s\\n' \"$1\" >> '" + file + "'\n", { mode: 0o755 });
  return bin;
}

function startApp(env) {
  const child = spawn(process.env.TVL_APP, [], { env, stdio: ["ignore", "pipe", "inherit"] });
  const ended = new Promise((resolve) => child.on("exit", (code, signal) => resolve(signal || code)));
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("no window address: " + out)), WAIT_MS);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /^window main (\S+)$/m.exec(out);
      if (m) { clearTimeout(timer); resolve({ child, ended, url: m[1] }); }
    });
    ended.then((code) => reject(new Error("tovrel_app ended with " + code)));
  });
}

async function stopApp(app) {
  app.child.kill("SIGTERM");
  let timer;
  const late = new Promise((r) => { timer = setTimeout(() => r("still running"), WAIT_MS); });
  const code = await Promise.race([app.ended, late]);
  clearTimeout(timer);
  if (code === "still running") app.child.kill("SIGKILL");
  return code;
}

async function openWindow(browser, url, errors) {
  const page = await (await browser.newContext()).newPage();
  page.setDefaultTimeout(WAIT_MS);
  page.on("pageerror", (e) => errors.push("page error: " + e.message));
  page.on("console", (m) => { if (m.type() === "error") errors.push("console error: " + m.text()); });
  await page.goto(url);
  return page;
}

// The sign-in listens on a fixed loopback port; another run of the program holding it would make
// the sign-in fail for a reason outside this test.
function portFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once("error", () => resolve(false));
    probe.listen(port, "127.0.0.1", () => probe.close(() => resolve(true)));
  });
}

// The address a launch page goes on to. The program hands xdg-open a private page, never the
// address itself, which holds the sign-in's state and challenge.
function launchTarget(link) {
  assert.match(link, /^file:\/\/\/.*\/launch\/open-[0-9a-f]+\.html$/);
  const page = fs.readFileSync(new URL(link), "utf8");
  const m = /location\.replace\(("[^"]*")\)/.exec(page);
  assert.ok(m, page);
  return JSON.parse(m[1]);
}

// Clicks the sign-in control, checks the authorize address the program gave xdg-open (through
// the `count`th launch page recorded) and plays the browser's part: the auth service sends it
// back to the program's loopback listener. Answers the text of the listener's page.
async function playBrowser(browser, page, button, opened, count, authUrl) {
  await page.click(button);
  const link = await until("the recorded link", () => {
    const lines = fs.existsSync(opened) ? fs.readFileSync(opened, "utf8").trim().split("\n") : [];
    return lines.length >= count && lines;
  });
  assert.equal(link.length, count);
  const authorize = new URL(launchTarget(link[count - 1]));
  assert.equal(authorize.origin + authorize.pathname, authUrl + "/auth/v1/authorize");
  assert.equal(authorize.searchParams.get("provider"), "discord");
  assert.equal(authorize.searchParams.get("scopes"), "identify email");
  assert.equal(authorize.searchParams.get("code_challenge_method"), "s256");
  assert.match(authorize.searchParams.get("code_challenge"), /^[A-Za-z0-9_-]{43}$/);
  assert.match(authorize.searchParams.get("redirect_to"), /^http:\/\/127\.0\.0\.1:47823\/callback\?state=[A-Za-z0-9_-]{22}$/);
  const tab = await (await browser.newContext()).newPage();
  try {
    await tab.goto(authorize.href);
    return await tab.textContent("body");
  } finally {
    await tab.context().close();
  }
}

const signedIn = (page, on) => page.waitForSelector(`body[data-signed-in="${on}"]`);

async function accountOnHome(page) {
  await page.click("#tab-home");
  await page.waitForFunction(() => {
    const p = document.getElementById("panel-home");
    return p && !p.hidden && p.querySelector(".who-name")?.textContent === "Ana Journey";
  });
  assert.equal(await page.textContent("#panel-home .who-tag"), "#BR1");
}

test("sign in through the browser, keep the session, change a setting, sign out", async () => {
  await startKeyring();
  const auth = await fakeAuth();
  const site = await fakeSite(auth);
  const opened = path.join(process.env.HOME, "opened.txt");
  const env = { ...process.env, TVL_SITE_URL: site.url, TVL_SUPABASE_URL: auth.url, TVL_SUPABASE_PUBLISHABLE_KEY: KEY,
    PATH: recordingOpener(opened) + ":" + process.env.PATH };
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ARGS });
  const errors = [];
  let app = await startApp(env);
  try {
    let page = await openWindow(browser, app.url, errors);
    await signedIn(page, false);
    await until("the sign-in port 47823 to be free", () => portFree(47823));

    // The member says no at the provider: the page offers the sign-in again, and the second try
    // goes through.
    auth.state.deny = 1;
    const discord = '#signed-out .signin-btn[data-provider="discord"]';
    assert.match(await playBrowser(browser, page, discord, opened, 1, auth.url), /Não deu pra entrar\./);
    await page.waitForFunction((b) => document.querySelector(b).getAttribute("data-state") === "error", discord);
    assert.equal(await page.textContent(discord + " .signin-label"), "Não deu pra entrar · Tentar de novo");
    assert.equal(await page.textContent("#signin-msg"), "sign-in cancelled (access_denied)");
    assert.match(await playBrowser(browser, page, discord, opened, 2, auth.url), /Pronto!/);
    await signedIn(page, true);
    await accountOnHome(page);
    assert.ok(site.state.seen.includes("GET /api/desktop/me Bearer at-1"), site.state.seen.join("\n"));

    // The refresh token lives in the keyring: a new run is signed in without the browser.
    await page.context().close();
    assert.equal(await stopApp(app), 0);
    app = await startApp(env);
    page = await openWindow(browser, app.url, errors);
    await signedIn(page, true);
    await accountOnHome(page);
    assert.ok(auth.state.seen.includes("POST /auth/v1/token?grant_type=refresh_token"), auth.state.seen.join("\n"));

    // Clipes lists the site's clips and plays one; a deletion undone within the page's 5 s never
    // reaches the site, one left alone does once its wait is over.
    await page.context().route(MEDIA + "**", (r) => /\.svg$/.test(r.request().url())
      ? r.fulfill({ contentType: "image/svg+xml", body: '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="90"/>' })
      : r.fulfill({ status: 200, contentType: "video/mp4", body: "" }));
    await page.click("#tab-clips");
    const cardIds = () => page.locator("#panel-clips .clip-card").evaluateAll((els) => els.map((e) => e.dataset.id));
    await page.waitForSelector("#panel-clips .clip-card");
    assert.deepEqual(await cardIds(), CLIP_IDS);
    await page.click("#panel-clips .clip-card:nth-child(1) .clip-pic");
    await page.waitForSelector("dialog.clip-player[open]");
    assert.equal(await page.getAttribute(".cp-video", "src"), MEDIA + "clip/1.mp4");
    await page.keyboard.press("Escape");
    await page.click("#panel-clips .clip-card:nth-child(1) .clip-del");
    await page.waitForFunction(() => document.querySelectorAll("#panel-clips .clip-card").length === 1);
    await page.click("#undo-toast button");
    await page.waitForFunction(() => document.querySelector("#undo-toast button").textContent === "Voltou");
    assert.deepEqual(await cardIds(), CLIP_IDS);
    await page.click("#panel-clips .clip-card:nth-child(2) .clip-del");
    await page.waitForFunction(() => document.querySelectorAll("#panel-clips .clip-card").length === 1);
    const deletes = () => site.state.seen.filter((s) => s.startsWith("DELETE "));
    await until("the deletion at the site", () => deletes().length > 0);
    assert.deepEqual(deletes().map((s) => s.split(" ")[1]), ["/api/desktop/clips/" + CLIP_IDS[1]]);
    await until("the queue emptied", () => fs.readFileSync(path.join(DATA, "clip-deletes.json"), "utf8") === "[]");

    // A switch on Ajustes reaches settings.json.
    await page.click("#tab-config");
    const sw = '#panel-config button.switch[data-key="closeToTray"]';
    const before = (await page.getAttribute(sw, "aria-checked")) === "true";
    await page.click(sw);
    await until("settings.json with the switch", () => {
      try {
        const s = JSON.parse(fs.readFileSync(path.join(DATA, "settings.json"), "utf8"));
        return s.closeToTray === !before && s;
      } catch { return false; }
    });
    await page.waitForFunction(([s, on]) => document.querySelector(s).getAttribute("aria-checked") === on &&
      document.querySelector(s).closest(".row").querySelector(".row-state").textContent === "", [sw, String(!before)]);

    // Sign out from the account section: the site and the auth service are told, the page goes
    // back to the sign-in screen.
    await page.click('#panel-config .settings-section[data-section="account"] button:has-text("Sair da conta")');
    await signedIn(page, false);
    assert.ok(await page.isVisible("#signed-out .signin-btn"));
    assert.ok(site.state.seen.some((s) => s.startsWith("POST /api/desktop/signout Bearer at-")), site.state.seen.join("\n"));
    assert.equal(auth.state.loggedOut.length, 1);
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    await stopApp(app);
    auth.server.close();
    site.server.close();
  }
});
