// Serves the pages on 127.0.0.1 (random port) the way the shell does: the mock bridge at
// /__tvl/bridge.js and the pages' content security policy on every answer.
"use strict";
const http = require("node:http");
const fs = require("node:fs");
const path = require("node:path");

const WEB = path.resolve(__dirname, "..");
const MEDIA_HOST = "https://media.tovrel.test";
const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: " + MEDIA_HOST +
  "; media-src 'self' " + MEDIA_HOST + "; script-src 'self'";
const TYPES = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2", ".svg": "image/svg+xml", ".png": "image/png", ".jpg": "image/jpeg"
};

function fileFor(urlPath) {
  if (urlPath === "/__tvl/bridge.js") return path.join(__dirname, "mock-bridge.js");
  if (urlPath === "/") urlPath = "/index.html";
  const file = path.resolve(WEB, "." + decodeURIComponent(urlPath));
  const rel = path.relative(WEB, file);
  if (rel.startsWith("..") || path.isAbsolute(rel) || rel.split(path.sep)[0] === "node_modules") return null;
  return file;
}

function start() {
  const server = http.createServer((req, res) => {
    const file = fileFor(new URL(req.url, "http://127.0.0.1").pathname);
    fs.readFile(file || "", (err, body) => {
      if (err || !file) {
        res.writeHead(404, { "content-security-policy": CSP });
        res.end();
        return;
      }
      res.writeHead(200, {
        "content-type": TYPES[path.extname(file)] || "application/octet-stream",
        "content-security-policy": CSP,
        "cache-control": "no-store"
      });
      res.end(body);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({ url: "http://127.0.0.1:" + server.address().port + "/", close: () => new Promise((r) => server.close(r)) });
    });
  });
}

module.exports = { start, CSP };
