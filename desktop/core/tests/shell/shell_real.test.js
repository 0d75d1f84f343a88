// The real program with the viewer off, driven by Debian's Chromium: the page comes from the
// shell with its content security policy, calls reach the dispatcher, events reach the page, and
// sockets without the window's token or from another origin are refused.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");
const { spawn } = require("node:child_process");
const { chromium } = require("playwright-core");

const ARGS = ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
  "--disable-sync", "--no-first-run", "--disable-quic"];
const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https://media.tovrel.gg; " +
  "media-src 'self' https://media.tovrel.gg; script-src 'self'";

function startApp() {
  const child = spawn(process.env.TVL_APP, [], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("no window address: " + out)), 20000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /^window main (\S+)$/m.exec(out);
      if (m) { clearTimeout(timer); resolve({ child, url: m[1] }); }
    });
    child.on("exit", (code) => reject(new Error("tovrel_app ended with " + code)));
  });
}

// Status, headers and body of one request.
function raw(url, method, headers) {
  const u = new URL(url);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: u.hostname, port: u.port, path: u.pathname, method, headers }, (res) => {
      const parts = [];
      res.on("data", (d) => parts.push(d));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts) }));
    });
    req.on("error", reject);
    req.end();
  });
}

// Status of a WebSocket handshake (101 accepted, anything else refused).
function upgrade(url, origin) {
  const u = new URL(url);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: u.hostname, port: u.port, path: u.pathname + u.search, headers: {
      Connection: "Upgrade", Upgrade: "websocket", "Sec-WebSocket-Version": "13",
      "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==", Origin: origin } });
    req.on("upgrade", (res, socket) => { socket.destroy(); resolve(res.statusCode); });
    req.on("response", (res) => { res.resume(); resolve(res.statusCode); });
    req.on("error", reject);
    req.end();
  });
}

test("the shell serves, routes, relays events and refuses strangers", async () => {
  const { child, url } = await startApp();
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ARGS });
  try {
    const page = await (await browser.newContext()).newPage();
    const response = await page.goto(url);
    assert.equal(response.status(), 200);
    assert.equal(response.headers()["content-security-policy"], CSP);
    await page.waitForFunction(() => !!window.__TVL_SHELL__);
    assert.equal(await page.evaluate(() => location.hash), "", "the token leaves the address");
    assert.equal(await page.evaluate(() => window.__TVL_SHELL__.window.label), "main");

    const rejection = (command, args) => page.evaluate(([c, a]) =>
      window.__TVL_SHELL__.invoke(c, a).then(() => "resolved", (e) => e), [command, args]);
    assert.equal(await rejection("View", {}), "Command View not found");
    assert.equal(await rejection("win_action", {}), "command win_action: argument action is missing");
    assert.equal(await page.evaluate(() => window.__TVL_SHELL__.invoke("win_action", { action: "maximize" })), true);
    assert.equal(await page.evaluate(() => window.__TVL_SHELL__.invoke("win_action", { action: "state" })), true);

    // An event sent through the core reaches every page of the program.
    const other = await (await browser.newContext()).newPage();
    await other.goto(url);
    await other.waitForFunction(() => !!window.__TVL_SHELL__);
    const heard = page.evaluate(() => new Promise((resolve) => {
      window.__TVL_SHELL__.listen("tvl://changed", (e) => resolve(e)).then(() => { window.__listening = true; });
    }));
    await page.waitForFunction(() => window.__listening === true);
    await other.evaluate(() => window.__TVL_SHELL__.emit("tvl://changed", null));
    assert.deepEqual(await heard, { event: "tvl://changed", payload: null });

    const u = new URL(url);
    const token = u.hash.slice(1);
    const ws = `http://${u.host}/__tvl/ws?label=main&token=`;
    const origin = `http://${u.host}`;
    assert.equal(await upgrade(ws + token, origin), 101);
    assert.equal(await upgrade(ws, origin), 403);
    assert.equal(await upgrade(ws + "0".repeat(64), origin), 403);
    assert.equal(await upgrade(ws + token, "http://evil.test"), 403);
    assert.equal(await upgrade(ws + token, `http://localhost:${u.port}`), 403);

    // Pages come packed only to a client that takes gzip; HEAD tells the length GET sends.
    const root = `http://${u.host}/`;
    const plain = await raw(root, "GET", {});
    const refused = await raw(root, "GET", { "Accept-Encoding": "gzip;q=0, *" });
    const packed = await raw(root, "GET", { "Accept-Encoding": "br, gzip" });
    const head = await raw(root, "HEAD", { "Accept-Encoding": "gzip" });
    assert.equal(plain.headers["content-encoding"], undefined);
    assert.match(plain.body.toString(), /<html/i);
    assert.equal(refused.headers["content-encoding"], undefined);
    assert.equal(packed.headers["content-encoding"], "gzip");
    assert.equal(require("node:zlib").gunzipSync(packed.body).toString(), plain.body.toString());
    assert.equal(head.status, 200);
    assert.equal(head.body.length, 0);
    assert.equal(Number(head.headers["content-length"]), packed.body.length);
  } finally {
    await browser.close();
    child.kill("SIGTERM");
  }
});
