// The coach's pure page modules, loaded as the page loads them: the chat machine on a scripted
// transport, the markup, the failure lines and the source rows.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const ctx = vm.createContext({});
for (const f of ["dom.js", "coach-core.js"]) vm.runInContext(fs.readFileSync(path.join(__dirname, "..", f), "utf8"), ctx, { filename: f });
const { CoachCore } = ctx;
const plain = (v) => JSON.parse(JSON.stringify(v));
const tick = () => new Promise((r) => setImmediate(r));

// A transport whose ask hands its event handler to the test and settles when told.
function transport(over = {}) {
  const t = {
    asks: [], cancels: [], saves: [],
    ask(req, on) { return new Promise((resolve, reject) => { t.asks.push({ req, on, resolve, reject }); }); },
    cancel(id) { t.cancels.push(id); return Promise.resolve(null); },
    chips: () => Promise.resolve({ greet: "Oi", chips: [{ id: "c1", q: "Por que morri?" }] }),
    threads: () => Promise.resolve({ threads: [{ id: "th-1" }] }),
    thread: () => Promise.resolve({ turns: [{ id: "t1", question: "q1", chip: null, state: "answered", answer: { lead: "a" }, at: "x" }] }),
    saved: () => Promise.resolve(null),
    save(m, copy) { t.saves.push(plain(copy)); return Promise.resolve(null); },
    ...over
  };
  return t;
}

async function ready(over) {
  const t = transport(over);
  const c = CoachCore.createCoach(t, null, () => 0);
  await c.load("EUW1_1");
  return { t, c };
}

test("a question is trimmed and cut to 280 characters; blanks send nothing", async () => {
  const { t, c } = await ready();
  assert.equal(c.state().phase, "ready");
  assert.equal(await c.ask("   ", null), null);
  const p = c.ask(" " + "x".repeat(300) + " ", "c1");
  await tick();
  assert.equal(t.asks.length, 1);
  assert.deepEqual(plain(t.asks[0].req), { match: "EUW1_1", question: "x".repeat(280), locale: "pt-BR", clientId: "desktop", threadId: "th-1", chip: "c1" });
  c.ask("again", null);
  assert.equal(c.state().notice, "busy");
  t.asks[0].on({ event: "delta", data: { part: "body", index: 8, text: "no" } });
  t.asks[0].on({ event: "delta", data: { part: "body", index: 1.5, text: "no" } });
  assert.deepEqual(plain(c.state().turns[1].draft), { lead: "", body: [] });
  t.asks[0].on({ event: "answer", data: { answer: { lead: "ok" } } });
  t.asks[0].on({ event: "done", data: {} });
  t.asks[0].resolve(null);
  const turn = await p;
  assert.equal(turn.state, "answered");
  assert.equal(t.saves.at(-1).turns.length, 2);
});

test("stopping before start cancels at once and sends cancel when start arrives", async () => {
  const { t, c } = await ready();
  const p = c.ask("q", null);
  await tick();
  assert.equal(await c.stop(), true);
  assert.equal(c.state().turns.at(-1).state, "cancelled");
  assert.deepEqual(t.cancels, []);
  t.asks[0].on({ event: "start", data: { turnId: "tu-7", threadId: "th-1" } });
  await tick();
  assert.deepEqual(t.cancels, ["tu-7"]);
  t.asks[0].on({ event: "answer", data: { answer: { lead: "late" } } });
  t.asks[0].resolve(null);
  assert.equal((await p).state, "cancelled");
});

test("a reset keeps the held text until the rewrite is as long", async () => {
  const { t, c } = await ready();
  c.ask("q", null);
  await tick();
  const on = t.asks[0].on;
  on({ event: "delta", data: { part: "lead", text: "abcdef" } });
  on({ event: "reset", data: {} });
  const turn = c.state().turns.at(-1);
  on({ event: "delta", data: { part: "lead", text: "xyz" } });
  assert.equal(c.screen(turn).lead, "abcdef");
  on({ event: "delta", data: { part: "lead", text: "uvwxyz" } });
  assert.equal(c.screen(turn).lead, "uvwxyz");
  assert.equal(turn.held, null);
});

test("refusals: offline blocks the next question, rate limits give their wait, a settled stream without answer drops", async () => {
  const { t, c } = await ready();
  let p = c.ask("q", null);
  await tick();
  t.asks[0].resolve(null);
  let turn = await p;
  assert.deepEqual(plain(turn.error), { code: "dropped", message: "", retryAfterS: null });
  p = c.ask("q2", null);
  await tick();
  t.asks[1].reject("not json at all");
  turn = await p;
  assert.equal(turn.error.code, "offline");
  assert.equal(c.state().online, false);
  assert.equal(await c.ask("q3", null), null);
  assert.equal(c.state().notice, "offline");
});

test("regenerating the second of four turns cuts the thread and names the replaced turn", async () => {
  const turns = [1, 2, 3, 4].map((n) => ({ id: "t" + n, question: "q" + n, chip: null, state: "answered", answer: {}, at: "x" }));
  const { t, c } = await ready({ thread: () => Promise.resolve({ turns }) });
  c.regenerate(c.state().turns[1].local);
  await tick();
  assert.equal(c.state().turns.length, 2);
  assert.equal(t.asks[0].req.replaces, "t2");
  assert.equal(t.asks[0].req.question, "q2");
});

test("a refused load reads the saved copy: 503 unavailable, status 0 offline, signed out", async () => {
  const copy = { threadId: "th-9", greet: "g", chips: [], turns: [{ id: "a", question: "q", chip: null, state: "answered", answer: {}, at: null }] };
  for (const [err, phase, notice] of [
    [JSON.stringify({ status: 503, code: "unavailable", message: "Volta já" }), "unavailable", "Volta já"],
    ["no json", "offline", null],
    [JSON.stringify({ status: 401, code: "signed_out", message: "" }), "signed_out", null]
  ]) {
    const t = transport({ threads: () => Promise.reject(err), saved: () => Promise.resolve(copy) });
    const c = CoachCore.createCoach(t, null, () => 0);
    await c.load("EUW1_1");
    assert.equal(c.state().phase, phase);
    assert.equal(c.state().notice, notice);
    assert.equal(c.state().turns.length, 1);
    assert.equal(c.state().threadId, "th-9");
    assert.deepEqual(t.saves, []);
  }
});

test("failure lines", () => {
  const rows = [
    [{ code: "rate_limited", retryAfterS: 90 }, "Muitas perguntas seguidas. Dá pra perguntar de novo em 2 min.", true],
    [{ code: "rate_limited", retryAfterS: 60 }, "Muitas perguntas seguidas. Dá pra perguntar de novo em 60 s.", true],
    [{ code: "rate_limited", retryAfterS: 45 }, "Muitas perguntas seguidas. Dá pra perguntar de novo em 45 s.", true],
    [{ code: "rate_limited" }, "Muitas perguntas seguidas. Espera um pouco.", true],
    [{ code: "signed_out" }, "Sua sessão acabou. Entra de novo no app.", false],
    [{ code: "weird" }, "A resposta caiu no meio do caminho.", true],
    [{ code: "refused", message: "Não rola" }, "Não rola", false],
    [{ code: "model_error", message: "Tenta já" }, "Tenta já", true]
  ];
  for (const [err, line, retry] of rows) assert.deepEqual(plain(CoachCore.failure(err)), { line, retry }, JSON.stringify(err));
});

test("markup escapes everything first", () => {
  assert.equal(CoachCore.inline("<script>**a** ==b== `c` *d*"), "&lt;script&gt;<strong>a</strong> <mark>b</mark> <code>c</code> <em>d</em>");
  assert.equal(CoachCore.md("- um\n- dois\n\n1. a\n2) b\n\nlinha\n<i>"), "<ul><li>um</li><li>dois</li></ul><ol><li>a</li><li>b</li></ol><p>linha<br>&lt;i&gt;</p>");
  assert.equal(ctx.Dom.esc(`&<>"'`), "&amp;&lt;&gt;&quot;&#39;");
  assert.equal(ctx.Dom.esc(null) + ctx.Dom.esc(undefined), "");
  assert.equal(CoachCore.plain({ lead: "**Oi**", body: ["==b=="], pills: [{ k: "CS", v: "7,1" }], clips: [{ t: "6:51", label: "Luta 6:51" }] }),
    "Oi\nb\nCS: 7,1\n6:51 · Luta");
});

test("clip labels and source rows", () => {
  assert.equal(CoachCore.clipLabel({ t: "6:51", label: "Luta 6:51" }), "Luta");
  assert.equal(CoachCore.clipLabel({ t: "6:51", label: "6:51 — Luta" }), "Luta");
  assert.equal(CoachCore.clipLabel({ t: "6:51", label: "6:51" }), "Clipe");
  assert.equal(CoachCore.clipText({ label: "Luta" }), "Luta");
  const rows = plain(CoachCore.groupSources([
    { kind: "match", label: "Luta da morte 27:49", ref: "fight:9" },
    { kind: "match", label: "Morte 27:49", ref: "death:11" },
    { kind: "video", label: "Guia de wave", url: "https://v.example.com/1" },
    { kind: "video", label: "Guia de wave", id: "v2" },
    { kind: "match", label: "" }
  ]));
  assert.deepEqual(rows, [
    { type: "morte", label: "Morte 27:49", at: "27:49", url: null, refs: ["fight:9", "death:11"], n: 2 },
    { type: "video", label: "Guia de wave", at: null, url: "https://v.example.com/1", refs: ["v2"], n: 2 }
  ]);
});
