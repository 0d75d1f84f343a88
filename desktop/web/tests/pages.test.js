// The main window's pages in Chromium against the mock bridge, on Playwright's fake clock.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launch, shots, pageTest, tabKey } = require("./browser.js");
const { SIGNED_OUT, signedIn } = require("./fixtures.js");

let b;
test.before(async () => { b = await launch(); });
test.after(async () => { if (b) await b.close(); });

const text = (page, sel) => page.locator(sel).first().textContent();
const count = (page, command) => page.evaluate((c) => window.__mock.count(c), command);

pageTest("index.html loads the bridge and the shared helpers first, then its sheets and scripts in their fixed order", () => {
  const html = fs.readFileSync(path.join(__dirname, "..", "index.html"), "utf8");
  const sheets = [...html.matchAll(/<link rel="stylesheet" href="([^"]+)"/g)].map((m) => m[1]);
  const scripts = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
  assert.deepEqual(sheets, ["fonts.css", "house-style.css", "style.css", "updates.css", "drills.css", "notas.css", "coach.css", "kit-state.css", "coach-blocks.css", "clips.css"]);
  assert.deepEqual(scripts, ["/__tvl/bridge.js", "dom.js", "motifs.js", "format.js", "rank.js", "button-action.js", "shell.js", "refresh.js", "app.js",
    "clips.js", "settings.js", "drills.js", "updates.js", "mascots.js", "notas.js", "coach-core.js", "kit-state.js", "coach-blocks.js", "coach-answer.js", "coach.js"]);
  assert.doesNotMatch(html, /<script>|<script [^s]|\son[a-z]+=/, "no inline scripts or handlers");
  for (const f of [...sheets, ...scripts.slice(1)]) assert.ok(fs.existsSync(path.join(__dirname, "..", f)), f);
});

pageTest("signed out: only the splash and the two sign-in buttons; a number key signs in, a failure reads as the core tells it, Esc cancels", async () => {
  const cancelled = "sign-in cancelled (in the app)";
  const cases = [
    { key: "2", provider: "google", settle: "resolve", label: "Pronto!", msg: "Pronto!", rest: "Entrar com Google" },
    { key: "1", provider: "discord", settle: "reject", label: "Não deu pra entrar · Tentar de novo", msg: "sign-in timed out", rest: null },
    // Esc asks the core to cancel; the core's cancelled answer puts the button back to rest at once.
    { key: "1", provider: "discord", settle: "escape", label: "Entrar com Discord", msg: "Mesma conta do site", rest: "Entrar com Discord" }
  ];
  for (const c of cases) {
    const h = await b.open({ view: SIGNED_OUT, hold: ["sign_in"] });
    const { page } = h;
    assert.equal(await page.isVisible("#signed-out"), true);
    assert.equal(await page.isVisible("#shell"), false);
    assert.equal(await page.isVisible("#rail"), false);
    const buttons = await page.locator("body > :not(#titlebar) button:visible").allTextContents();
    assert.deepEqual(buttons.map((t) => t.replace(/\s+/g, " ").trim()), ["1 Entrar com Discord", "2 Entrar com Google"]);
    assert.deepEqual((await h.calls("art")).map((a) => a.url), [await page.evaluate(() => TVL.DEFAULT_SPLASH)]);
    assert.equal(await page.title(), "Início · Tovrel");

    const btn = `[data-provider="${c.provider}"]`;
    // The label changes beside the key and the logo, which stay in every state.
    const label = async () => {
      const kept = await page.$eval(btn, (el) => !!el.querySelector(".key-num") && !!el.querySelector(".signin-icon"));
      assert.equal(kept, true, "key and logo kept");
      return (await text(page, btn + " .signin-label")).trim();
    };
    await page.keyboard.press(c.key);
    assert.deepEqual(await h.calls("sign_in"), [{ provider: c.provider }]);
    assert.equal(await text(page, "#signin-msg"), "Continua no navegador e volta aqui");
    assert.equal(await label(), "Abrindo o navegador…");
    assert.equal(await page.isDisabled(btn), true);
    await page.clock.runFor(1499);
    assert.equal(await label(), "Abrindo o navegador…");
    await page.clock.runFor(1);
    assert.equal(await label(), "Entrando…");
    const views = await count(page, "view");
    if (c.settle === "escape") {
      await page.keyboard.press("Escape");
      assert.equal(await count(page, "sign_in_cancel"), 1);
      await page.evaluate((text) => window.__mock.reject("sign_in", text), cancelled);
    } else {
      assert.equal(await count(page, "sign_in_cancel"), 0);
      await page.evaluate(([how]) => how === "resolve" ? window.__mock.resolve("sign_in", null) : window.__mock.reject("sign_in", "sign-in timed out"), [c.settle]);
    }
    await page.waitForFunction((n) => window.__mock.count("view") > n, views);
    assert.equal(await label(), c.label);
    assert.equal(await text(page, "#signin-msg"), c.msg);
    if (c.settle === "escape") {
      assert.equal(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), btn), true, "focus back on the button");
      assert.equal(await page.isDisabled(btn), false);
    }
    await page.clock.runFor(2500);
    const after = (await text(page, btn)).replace(/\s+/g, " ").trim();
    assert.equal(after, c.key + " " + (c.rest || c.label));
    await b.closePage(h);
  }
});

pageTest("signed in: number keys open the tabs, the title follows, arrows walk the rail", async () => {
  const h = await b.open({ view: signedIn() });
  const { page } = h;
  await page.waitForSelector("#panel-home .who-name");
  assert.deepEqual(await page.locator("#rail [role=tab]").evaluateAll((els) => els.map((e) => e.id)),
    ["tab-home", "tab-matches", "tab-clips", "tab-drills", "tab-coach", "tab-config"]);
  const state = () => page.evaluate(() => ({
    tab: TVL.activeTab(), title: document.title, focus: document.activeElement.id,
    shown: [...document.querySelectorAll("#panels > .panel")].filter((p) => !p.hidden).map((p) => p.id),
    stored: localStorage.getItem("tvl.tab")
  }));
  const at = (id, label) => ({ tab: id, title: label + " · Tovrel", focus: "tab-" + id, shown: ["panel-" + id], stored: id });
  const steps = [
    ["2", at("matches", "Partidas")], ["4", at("drills", "Drills")], ["1", at("home", "Início")],
    ["ArrowDown", at("matches", "Partidas")], ["ArrowRight", at("clips", "Clipes")], ["ArrowDown", at("drills", "Drills")],
    ["ArrowDown", at("coach", "Coach")], ["ArrowDown", at("config", "Ajustes")], ["ArrowDown", at("home", "Início")],
    ["ArrowUp", at("config", "Ajustes")], ["ArrowLeft", at("coach", "Coach")], ["ArrowLeft", at("drills", "Drills")],
    ["9", at("drills", "Drills")]
  ];
  for (const [key, want] of steps) {
    await page.keyboard.press(key);
    assert.deepEqual(await state(), want, "after " + key);
  }
  await page.evaluate(() => {
    const input = document.createElement("input");
    input.id = "field";
    document.getElementById("panel-drills").appendChild(input);
    input.focus();
  });
  await page.keyboard.type("3");
  await page.keyboard.press("Control+1");
  assert.equal(await page.inputValue("#field"), "3");
  assert.equal(await page.evaluate(() => TVL.activeTab()), "drills");
  await b.closePage(h);
});

pageTest("a stored tab opens once its module registers; a module re-registering keeps its slot", async () => {
  const h = await b.open({ view: signedIn() }, { storage: { "tvl.tab": "later" } });
  const { page } = h;
  await page.waitForSelector("#panel-home .who-name");
  assert.equal(await page.evaluate(() => TVL.activeTab()), "home");
  const after = await page.evaluate(() => {
    const matchesPanel = document.getElementById("panel-matches");
    TVL.registerTab({ id: "later", label: "Depois", order: 7, icon: "", render: (p, v) => { p.textContent = "later of " + v.riotId; } });
    TVL.registerTab({ id: "matches", label: "Partidas", icon: "", render: (p) => { p.textContent = "new matches"; } });
    return {
      tab: TVL.activeTab(), title: document.title,
      rail: [...document.querySelectorAll("#rail [role=tab]")].map((e) => e.id + ":" + e.title),
      later: document.getElementById("panel-later").textContent,
      samePanel: document.getElementById("panel-matches") === matchesPanel,
      matches: matchesPanel.textContent
    };
  });
  assert.deepEqual(after, {
    tab: "later", title: "Depois · Tovrel",
    rail: ["tab-home:Início (1)", "tab-matches:Partidas (2)", "tab-clips:Clipes (3)", "tab-drills:Drills (4)", "tab-coach:Coach (5)",
      "tab-config:Ajustes (6)", "tab-later:Depois (7)"],
    later: "later of Lumen Vex#BR1", samePanel: true, matches: "new matches"
  });
  await b.closePage(h);
});

pageTest("the view is read again on tvl://changed, on focus and every 15 s", async () => {
  const triggers = [
    ["tvl://changed", (page) => page.evaluate(() => window.__mock.emit("tvl://changed", null))],
    ["focus", (page) => page.evaluate(() => window.dispatchEvent(new Event("focus")))],
    ["timer", (page) => page.clock.runFor(15000)]
  ];
  const h = await b.open({ view: signedIn() });
  const { page } = h;
  await page.waitForSelector("#panel-home .who-name");
  for (const [name, fire] of triggers) {
    const renamed = signedIn({ view: { riotId: "Nome " + name.replace(/\W/g, "") + "#BR2" } });
    await page.evaluate((v) => window.__mock.setView(v), renamed);
    const before = await count(page, "view");
    await fire(page);
    await page.waitForFunction(([n, want]) => window.__mock.count("view") === n + 1 && document.querySelector("#panel-home .who-name").textContent === want,
      [before, renamed.riotId.split("#")[0]]);
    assert.equal(await text(page, "#panel-home .who-tag"), "#BR2", name);
  }
  const pictures = (await h.calls("art")).map((a) => a.url);
  assert.deepEqual(pictures, [...new Set(pictures)], "each picture is asked for once");
  assert.ok(pictures.length >= 7);
  await b.closePage(h);
});

pageTest("Início draws the member's name, rank, tiles and hints from the view, as text", async () => {
  const cases = [
    { view: signedIn(), name: "Lumen Vex", tag: "#BR1", mono: "LU", rank: "Ouro II", lp: "47 LP", note: "faltam 53 LP pro Ouro I", hint: null, sticker: "GG!",
      tiles: ["no lobby", "pronta", "7"], cta: "Ver última partida" },
    { view: signedIn({ view: { riotId: null, notLinked: true }, home: { riotId: "", matches: [] }, status: { client: "admin", rec: { state: "error", reason: "noWindow" } } }),
      name: "Sua conta", tag: "", mono: "T", rank: null, hint: "O League está rodando como administrador: abre o app como admin ou tira o modo admin do League.", sticker: null,
      tiles: ["admin", "parada", "0"], cta: "Vincular Riot ID" },
    { view: signedIn({ status: { client: "InProgress", rec: { state: "capturing", fps: 14 }, moments: 2 } }), name: "Lumen Vex", tag: "#BR1", mono: "LU", rank: "Ouro II",
      hint: "A gravação tá travando (14 fps): deixa o League em Sem bordas (Vídeo › Modo de janela).", sticker: "REC", tiles: ["gravando", "14 fps", "7"], cta: "Ver última partida" }
  ];
  for (const c of cases) {
    const h = await b.open({ view: c.view, noArt: !c.view.home.hero });
    const { page } = h;
    await page.waitForSelector("#panel-home .who-name");
    const got = await page.evaluate(() => {
      const q = (s) => document.querySelector("#panel-home " + s);
      const shown = (s) => (q(s) && !q(s).hidden ? q(s).textContent : null);
      return {
        name: q(".who-name").textContent, tag: q(".who-tag").textContent, mono: q(".avatar-mono").textContent,
        rank: shown(".rank") === null ? null : q(".rank-label").textContent, hint: shown(".hint"),
        sticker: q(".hero-sticker").hidden ? null : q(".hero-sticker").getAttribute("data-word"),
        tiles: [...document.querySelectorAll("#panel-home .tile-text")].map((e) => e.textContent),
        cta: q(".cta-btn").textContent, chip: document.getElementById("client").textContent
      };
    });
    const want = { name: c.name, tag: c.tag, mono: c.mono, rank: c.rank, hint: c.hint, sticker: c.sticker, tiles: c.tiles, cta: c.cta };
    delete got.chip;
    assert.deepEqual(got, want);
    if (c.lp) {
      assert.equal(await text(page, "#panel-home .rank-lp"), c.lp);
      assert.equal(await text(page, "#panel-home .rank-note"), c.note);
    }
    await b.closePage(h);
  }

  const evil = "<img src=x id=injected>";
  const h = await b.open({ view: signedIn({ view: { riotId: evil + "#<b>" }, home: { matches: [{ id: "BR1_1", win: true, championName: evil, topMistake: evil, kills: 1, deaths: 0, assists: 0, queueId: 420, mistakes: 1, url: "https://tovrel.test/p" }] } }) });
  await h.page.waitForSelector("#panel-home .match-champ");
  assert.equal(await text(h.page, "#panel-home .match-champ"), evil);
  assert.equal(await text(h.page, "#panel-home .who-name"), evil);
  assert.equal(await h.page.locator("#injected, b").count(), 0);
  await b.closePage(h);
});

pageTest("pictures: a late answer is dropped, a failed splash falls back once to the default", async () => {
  const X = "https://ddragon.leagueoflegends.com/cdn/img/champion/splash/Jinx_4.jpg";
  const Y = "https://ddragon.leagueoflegends.com/cdn/img/champion/splash/Ashe_2.jpg";
  const withSplash = (url) => signedIn({ home: { riotId: "Lumen Vex#BR1", hero: { splashUrl: url, championId: "Jinx" }, matches: [] } });
  const h = await b.open({ view: withSplash(X), hold: ["art"] });
  const { page } = h;
  await page.waitForSelector("#panel-home .who-name");
  await page.evaluate((v) => { window.__mock.setView(v); window.__mock.emit("tvl://changed"); }, withSplash(Y));
  await page.waitForFunction((y) => window.__mock.of("art").some((a) => a.url === y), Y);
  await page.evaluate((y) => window.__mock.resolveWhere("art", "url", y), Y);
  await page.waitForFunction(() => document.querySelector("#panel-home .hero-img").classList.contains("in"));
  const shown = await page.getAttribute("#panel-home .hero-img", "src");
  await page.evaluate((x) => window.__mock.resolveWhere("art", "url", x), X);
  await page.clock.runFor(1);
  assert.equal(await page.getAttribute("#panel-home .hero-img", "src"), shown);
  assert.match(decodeURIComponent(shown), /Ashe/);
  await b.closePage(h);

  const f = await b.open({ view: withSplash(X), failArt: [X] });
  await f.page.waitForFunction(() => document.querySelector("#panel-home .hero-img").classList.contains("in"));
  const asked = (await f.calls("art")).map((a) => a.url);
  const fallback = await f.page.evaluate(() => TVL.DEFAULT_SPLASH);
  assert.deepEqual(asked.filter((u) => /splash/.test(u)), [X, fallback]);
  assert.match(decodeURIComponent(await f.page.getAttribute("#panel-home .hero-img", "src")), /Jinx/);
  assert.equal(fallback.split("/").pop(), "Jinx_0.jpg");
  await b.closePage(f);
});

pageTest("the shared refresh button walks its states on the site's timings", async () => {
  const labels = (page) => page.evaluate(() => [...document.querySelectorAll(".btn-refresh")].map((x) => x.textContent + (x.disabled ? " [off]" : "")));
  const all = (label, n = 3) => Array(n).fill(label);
  const h = await b.open({ view: signedIn(), answers: {
    refresh_state: [{ state: "idle" }, { state: "running" }, { error: "platform unreachable: timeout" }, { state: "cooldown", retryAfterS: 600, finishedAt: "x" }],
    sync_now: [{ state: "running" }, { error: "platform limit reached, retry in 30 s" }]
  } }, { reducedMotion: "reduce" }); // still motifs: ten minutes of animation frames are not the point here
  const { page } = h;
  await page.waitForSelector("#panel-home .btn-refresh");
  assert.equal(await count(page, "refresh_state"), 1);
  assert.deepEqual(await labels(page), all("Atualizar histórico"));

  await page.evaluate(() => { const x = document.querySelector("#panel-home .btn-refresh"); x.click(); x.click(); });
  assert.equal(await count(page, "sync_now"), 1);
  assert.deepEqual(await labels(page), all("Atualizando… [off]"));
  const steps = [
    [3999, 1, all("Atualizando… [off]")],
    [1, 2, all("Atualizando… [off]")],           // still running: poll again in 4 s
    [4000, 3, all("Atualizando… [off]")],        // failed poll: try again in 8 s
    [7999, 3, all("Atualizando… [off]")],
    [1, 4, all("Atualizado agora [off]")],       // cooldown of a watched run
    [3999, 4, all("Atualizado agora [off]")],
    [1, 4, all("Pode atualizar de novo em 10 min [off]")],
    [536000, 4, all("Pode atualizar de novo em 1 min [off]")],
    [59999 + 50, 4, all("Pode atualizar de novo em 1 min [off]")],
    [1, 4, all("Atualizar histórico")]
  ];
  for (const [ms, polls, want] of steps) {
    await page.clock.runFor(ms);
    assert.equal(await count(page, "refresh_state"), polls, "refresh_state calls after " + ms);
    assert.deepEqual(await labels(page), want, "after " + ms);
  }
  assert.equal(await count(page, "refresh_account"), 1);

  await page.click("#panel-home .btn-refresh");
  assert.deepEqual(await labels(page), all("Não deu certo · Tentar de novo"));
  await b.closePage(h);

  const start = await b.open({ view: signedIn(), answers: { refresh_state: { state: "cooldown", retryAfterS: 600 } } }, { reducedMotion: "reduce" });
  await start.page.waitForSelector("#panel-home .btn-refresh");
  await start.page.waitForFunction(() => document.querySelector(".btn-refresh").textContent !== "Atualizar histórico");
  assert.deepEqual(await labels(start.page), all("Pode atualizar de novo em 10 min [off]"));
  await start.page.click("#panel-home .btn-refresh", { force: true });
  assert.equal(await count(start.page, "sync_now"), 0);
  assert.equal(await count(start.page, "refresh_account"), 0);
  await b.closePage(start);
});

pageTest("a switch flips at once and flips back with the failure texts when saving fails", async () => {
  const cases = [
    { key: "closeToTray", from: true, fail: true, nested: null },
    { key: "experimentalChampBuild", from: false, fail: true, nested: false },
    { key: "experimentalChampBuild", from: false, fail: false, nested: true },
    { key: "autostart", from: true, fail: false, nested: null }
  ];
  for (const c of cases) {
    const h = await b.open({ view: signedIn(), hold: ["set_setting"] });
    const { page } = h;
    await page.keyboard.press(await tabKey(page, "config"));
    const sw = `#panel-config .switch[data-key="${c.key}"]`;
    const line = `#panel-config .row:has(.switch[data-key="${c.key}"]) .row-state`;
    assert.equal(await page.getAttribute(sw, "aria-checked"), String(c.from));
    await page.click(sw);
    assert.equal(await page.getAttribute(sw, "aria-checked"), String(!c.from));
    assert.equal(await text(page, line), "salvando…");
    assert.deepEqual(await h.calls("set_setting"), [{ key: c.key, on: !c.from }]);
    await page.evaluate((fail) => fail ? window.__mock.reject("set_setting", "unknown setting") : window.__mock.resolve("set_setting", null), c.fail);
    await page.waitForFunction((l) => document.querySelector(l).textContent !== "salvando…", line);
    assert.equal(await page.getAttribute(sw, "aria-checked"), String(c.fail ? c.from : !c.from));
    assert.equal(await text(page, line), c.fail ? "não salvou" : "");
    if (c.nested !== null) assert.equal(await page.isVisible("#panel-config .rows-nested"), c.nested);
    assert.equal(await page.isVisible(".toast.show"), c.fail);
    if (c.fail) {
      assert.equal(await text(page, ".toast"), "Não deu pra salvar. Tenta de novo.");
      await page.clock.runFor(3200);
      assert.equal(await page.locator(".toast.show").count(), 0);
    }
    await b.closePage(h);
  }
});

pageTest("window buttons send their actions; resting on maximise opens the snap layouts", async () => {
  const h = await b.open({ view: signedIn(), answers: { win_action: true } });
  const { page } = h;
  const actions = async () => (await h.calls("win_action")).map((a) => a.action);
  await page.click("#win-min");
  await page.click("#win-close");
  assert.deepEqual(await actions(), ["minimize", "close"]);
  await page.mouse.move(300, 500);
  await page.click("#win-max");
  await page.waitForFunction(() => document.getElementById("win-max").title === "Restaurar");
  await page.mouse.move(300, 500);
  await page.clock.runFor(1000);
  await page.hover("#win-max");
  await page.clock.runFor(600);
  await page.mouse.move(300, 500);
  await page.clock.runFor(1000);
  assert.deepEqual(await actions(), ["minimize", "close", "maximize"]);
  await page.hover("#win-max");
  await page.clock.runFor(650);
  await page.clock.runFor(2000);
  assert.deepEqual(await actions(), ["minimize", "close", "maximize", "snap"]);
  const brand = [];
  await page.hover("#brand");
  for (const ms of [45, 90]) { await page.clock.runFor(ms); brand.push(await text(page, ".brand-bold")); }
  await page.mouse.move(300, 500);
  await page.clock.runFor(135);
  brand.push(await text(page, ".brand-bold"));
  assert.deepEqual(brand, ["TOVR", "TOVREL", "TOV"]);
  await page.setViewportSize({ width: 640, height: 900 });
  await page.waitForFunction(() => window.__mock.of("win_action").some((a) => a.action === "state"));
  await page.mouse.move(300, 22);
  await page.mouse.down();
  await page.mouse.up();
  assert.equal(await count(page, "startDragging"), 1);
  await b.closePage(h);
});

pageTest("the button-state routine: loading, done and back to rest, or error until the next click", async () => {
  const h = await b.open({ view: SIGNED_OUT });
  const { page } = h;
  const cases = [
    { labels: { loading: "Abrindo…", done: "Pronto!" }, ok: true, during: "Abrindo…", after: "Pronto!", rest: "Ir <b>já</b>", result: true },
    { labels: { loading: "Abrindo…" }, ok: true, during: "Abrindo…", after: "Ir <b>já</b>", rest: "Ir <b>já</b>", result: true },
    { labels: { loading: "Saindo…", error: "Não deu pra sair · Tentar de novo" }, ok: false, during: "Saindo…", after: "Não deu pra sair · Tentar de novo", rest: "Não deu pra sair · Tentar de novo", result: false },
    { labels: { loading: "Abrindo…" }, ok: false, during: "Abrindo…", after: "Não deu certo · Tentar de novo", rest: "Não deu certo · Tentar de novo", result: false },
    { labels: { loading: "Abrindo…", done: "Pronto!", quiet: true }, ok: true, during: "Ir <b>já</b>", after: "Ir <b>já</b>", rest: "Ir <b>já</b>", result: true }
  ];
  for (const c of cases) {
    const got = await page.evaluate(async (c) => {
      const btn = document.createElement("button");
      btn.innerHTML = "Ir <b>já</b>";
      document.body.appendChild(btn);
      let finish;
      const run = TVL.action(btn, c.labels, () => new Promise((ok, fail) => { finish = c.ok ? ok : fail; }));
      const during = [btn.innerHTML, btn.disabled, btn.getAttribute("aria-busy")];
      const again = await TVL.action(btn, c.labels, () => Promise.resolve());
      finish();
      const result = await run;
      const after = [btn.innerHTML, btn.disabled, btn.getAttribute("aria-busy")];
      window.__btn = btn;
      return { during, again, result, after };
    }, c);
    assert.deepEqual(got, { during: [c.during, true, "true"], again: false, result: c.result, after: [c.after, false, null] });
    await page.clock.runFor(2499);
    assert.equal(await page.evaluate(() => window.__btn.innerHTML), c.labels.quiet ? c.rest : c.after);
    await page.clock.runFor(1);
    assert.equal(await page.evaluate(() => window.__btn.innerHTML), c.rest);
  }
  await b.closePage(h);
});

pageTest("Início and Ajustes buttons send their commands", async () => {
  const h = await b.open({ view: signedIn({ settings: { experimentalChampBuild: true } }),
    hold: ["open_site"], answers: { set_rank_set: { error: "unknown rank set" }, diagnostics: "Tovrel 0.1.0\ncliente: Lobby" } });
  const { page } = h;
  await page.waitForSelector("#panel-home .cta-btn");
  await page.click("#panel-home .cta-btn");
  assert.equal(await text(page, "#panel-home .cta-btn"), "Abrindo…");
  await page.evaluate(() => window.__mock.reject("open_site", "no browser"));
  await page.waitForFunction(() => document.querySelector("#panel-home .cta-btn").textContent === "Não abriu · Tentar de novo");
  await page.click("#panel-home .match-open");
  assert.deepEqual(await h.calls("open_site"), [{ url: "https://tovrel.test/partidas/BR1_3001700009" }, { url: "https://tovrel.test/partidas/BR1_3001700009" }]);

  await page.keyboard.press(await tabKey(page, "config"));
  await page.click('#panel-config .seg-btn[data-value="540p30"]');
  await page.click('#panel-config .seg-btn[data-value="emerald"]');
  assert.deepEqual(await h.calls("set_quality"), [{ quality: "540p30" }]);
  assert.deepEqual(await h.calls("set_rank_set"), [{ rank: "emerald" }]);
  await page.waitForSelector(".toast.show");
  assert.equal(await text(page, ".toast"), "Não deu pra salvar. Tenta de novo.");
  assert.deepEqual(await page.locator("#panel-config .seg-btn[aria-pressed=true]").allTextContents(), ["540p30", "Esmeralda"]);

  await page.evaluate(() => { navigator.clipboard.writeText = (t) => { window.__copied = t; return Promise.resolve(); }; });
  await page.click("#panel-config .btn:text('Copiar diagnóstico')");
  await page.waitForFunction(() => window.__copied);
  assert.equal(await page.evaluate(() => window.__copied), "Tovrel 0.1.0\ncliente: Lobby\nna tela: Cliente aberto");
  assert.equal(await text(page, "#panel-config [data-section=diagnostics] .btn"), "Copiado! Cola na conversa com a gente");

  const views = await count(page, "view");
  await page.click("#panel-config .btn:text('Sair da conta')");
  await page.waitForFunction((n) => window.__mock.count("view") > n, views);
  assert.equal(await count(page, "sign_out"), 1);
  await b.closePage(h);
});

pageTest("Ajustes shows its six headed sections; the signed-out title comes back after sign-out", async () => {
  const h = await b.open({ view: signedIn() });
  const { page } = h;
  await page.waitForSelector("#panel-home .who-name");
  await page.keyboard.press(await tabKey(page, "config"));
  assert.equal(await page.title(), "Ajustes · Tovrel");
  const sections = await page.locator("#panel-config .settings-section").evaluateAll((all) =>
    all.map((s) => [s.dataset.section, s.querySelector(".settings-title").textContent, !!s.offsetParent]));
  assert.deepEqual(sections, [["general", "Geral", true], ["recording", "Gravação", true], ["experimental", "Experimental", true],
    ["updates", "Atualizações", true], ["account", "Conta", true], ["diagnostics", "Diagnóstico", true]]);
  // With no updater rows the updates section is its heading alone.
  assert.equal(await page.locator("#panel-config [data-section=updates] .rows > *").count(), 0);

  await page.evaluate((v) => window.__mock.setView(v), SIGNED_OUT);
  const views = await count(page, "view");
  await page.click("#panel-config .btn:text('Sair da conta')");
  await page.waitForFunction((n) => window.__mock.count("view") > n, views);
  await page.waitForSelector("#signed-out", { state: "visible" });
  assert.equal(await page.title(), "Início · Tovrel");
  await b.closePage(h);
});

pageTest("Partidas at 420 px: the improvement line is read whole, wrapped, and in its title", async () => {
  const long = "Você morreu sozinho no rio sem visão três vezes antes dos quinze minutos de jogo, sempre do mesmo lado do mapa";
  const view = structuredClone(signedIn());
  view.home.matches[0].topMistake = long;
  view.home.matches[0].mistakes = 3;
  const h = await b.open({ view }, { size: { width: 420, height: 720 } });
  const { page } = h;
  await page.waitForSelector("#panel-home .who-name");
  await page.keyboard.press("2");
  const line = page.locator("#panel-matches .match-line3").first();
  const got = await line.evaluate((e) => ({ text: e.textContent, title: e.title, cut: e.scrollHeight > e.clientHeight + 1 || e.scrollWidth > e.clientWidth + 1 }));
  assert.equal(got.text.toLowerCase(), long.toLowerCase());
  assert.equal(got.title, got.text);
  assert.equal(got.cut, false);
  await b.closePage(h);
});

pageTest("the five house faces, with Barlow's italics, load from the embedded fonts", async () => {
  const h = await b.open({ view: SIGNED_OUT }, { clock: false });
  const faces = ['400 16px "Barlow"', '700 16px "Barlow"', 'italic 400 16px "Barlow"', 'italic 600 16px "Barlow"', 'italic 700 16px "Barlow"',
    '900 20px "Big Shoulders Display"', '900 20px "Big Shoulders Stencil Display"', '400 20px "Permanent Marker"', '400 20px "Rubik Spray Paint"'];
  const got = await h.page.evaluate(async (list) => {
    const out = [];
    for (const f of list) {
      const loaded = await document.fonts.load(f);
      // An italic asked for is drawn from an italic face, not the upright one (nothing is synthesised).
      const style = f.startsWith("italic") ? "italic" : "normal";
      out.push([f, loaded.length > 0 && loaded.every((x) => x.status === "loaded" && x.style === style) && document.fonts.check(f)]);
    }
    return out;
  }, faces);
  assert.deepEqual(got, faces.map((f) => [f, true]));
  // The signed-out headline is drawn in the stencil face.
  const headline = await h.page.evaluate(() => getComputedStyle(document.querySelector("#signed-out .stencil")).fontFamily);
  assert.match(headline, /^"Big Shoulders Stencil Display"/);
  await b.closePage(h);
});

// One test per window size, so a loaded machine's slower screenshots stay within a test's minute.
for (const size of [{ width: 1100, height: 720 }, { width: 700, height: 980 }, { width: 420, height: 720 }]) pageTest(`screenshots at ${size.width}x${size.height} of the signed-out screen, Início, Partidas and Ajustes`, async () => {
  const dir = shots();
  const screens = [["signed-out", SIGNED_OUT, null], ["inicio", signedIn(), "1"], ["partidas", signedIn(), "2"], ["ajustes", signedIn(), "config"]];
  for (const [name, view, key] of screens) {
    const h = await b.open({ view }, { size, reducedMotion: "reduce", clock: false });
    const { page } = h;
    if (key) {
      await page.waitForSelector("#panel-home .who-name");
      await page.keyboard.press(/^\d$/.test(key) ? key : await tabKey(page, key));
      await page.locator("#rail").evaluate((r) => r.querySelector("[aria-selected=true]").blur());
    }
    await page.evaluate(() => document.fonts.ready);
    await page.waitForFunction(() => [...document.querySelectorAll("img.pic")].every((i) => !i.__want || i.classList.contains("in") || !i.offsetParent));
    const file = path.join(dir, `${name}-${size.width}x${size.height}.png`);
    await page.screenshot({ path: file });
    assert.ok(fs.statSync(file).size > 10000, file);
    await b.closePage(h);
  }
});
