// Each page script says at its top what it takes from the other scripts: a line "Takes:" with the
// globals it reads and, after "TVL:", the frame's services it calls; "Gives TVL:" with the
// services it adds to the frame. Both ways: a name it uses and does not list, or lists and does
// not use, fails.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");

const WEB = path.join(__dirname, "..");
const scripts = (dir) => fs.readdirSync(dir).filter((f) => f.endsWith(".js")).map((f) => path.join(dir, f));
const PAGES = scripts(WEB);

// The code of a script without its comments and with every string and template text emptied, so
// that only names the code uses remain.
function codeOnly(text) {
  let out = "";
  let last = "";  // the last character of code that is not white space
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    const next = text[i + 1];
    if (c === "/" && next === "/") {
      while (i < text.length && text[i] !== "\n") i++;
      out += "\n";
    } else if (c === "/" && next === "*") {
      i = text.indexOf("*/", i + 2) + 1;
      out += " ";
    } else if (c === '"' || c === "'" || c === "`" || (c === "/" && (last === "" || "(,=:[!&|?{};".includes(last)))) {
      // A string, a template or a regular expression: skipped to its unescaped end.
      for (i++; i < text.length && text[i] !== c; i++) if (text[i] === "\\") i++;
      out += '""';
      last = '"';
    } else {
      out += c;
      if (!/\s/.test(c)) last = c;
    }
  }
  return out;
}

// The leading comment lines of a script, joined into one text.
function header(text) {
  const lines = [];
  for (const line of text.split("\n")) {
    if (!line.startsWith("//")) break;
    lines.push(line.replace(/^\/\/\s?/, ""));
  }
  return lines.join(" ");
}

const defined = (file) => {
  const m = fs.readFileSync(file, "utf8").match(/^var (\w+) =/m);
  return m ? m[1] : null;
};
// The globals of the page scripts and of the development scripts a page may load beside them.
const GLOBALS = new Map([...PAGES, ...scripts(path.join(WEB, "dev"))].map((f) => [defined(f), f]).filter(([g]) => g));

// The frame's services: the members of what shell.js returns, and those the other scripts add.
function frameServices() {
  const shell = fs.readFileSync(path.join(WEB, "shell.js"), "utf8");
  const block = shell.slice(shell.lastIndexOf("\n  return {"));
  const own = [...block.matchAll(/^ {4}(\w+):/gm)].map((m) => m[1]);
  const added = PAGES.flatMap((f) => [...codeOnly(fs.readFileSync(f, "utf8")).matchAll(/\bTVL\.(\w+)\s*=[^=]/g)].map((m) => m[1]));
  return new Set([...own, ...added]);
}

function uses(file) {
  const code = codeOnly(fs.readFileSync(file, "utf8"));
  const own = defined(file);
  const globals = new Set();
  for (const g of GLOBALS.keys()) {
    if (g === own) continue;
    const name = new RegExp("(^|[^.\\w$]|window\\.)" + g + "\\b");
    if (name.test(code)) globals.add(g);
  }
  for (const m of code.matchAll(/\bwindow\.(__\w+__)/g)) globals.add(m[1]);
  const reads = new Set();
  const gives = new Set();
  for (const m of code.matchAll(/\bTVL\.(\w+)(\s*=[^=])?/g)) (m[2] ? gives : reads).add(m[1]);
  for (const g of gives) reads.delete(g);
  return { globals, reads, gives };
}

const list = (text) => (text || "").split(",").map((s) => s.trim()).filter(Boolean);
const sorted = (set) => [...set].sort();

function listed(file) {
  const top = header(fs.readFileSync(file, "utf8")).replace(/\([^)]*\)/g, "");
  const takes = top.match(/(?:^|\. )Takes:? ([^.]*)\./);
  assert.ok(takes, path.basename(file) + ": no line \"Takes:\" (or \"Takes nothing\") at its top");
  const globals = new Set();
  let reads = new Set();
  for (const part of takes[1].split(";").map((p) => p.trim())) {
    if (part === "nothing from the others") continue;
    const tvl = part.match(/^TVL: (.*)$/);
    if (tvl) {
      globals.add("TVL");
      reads = new Set(list(tvl[1]));
    } else {
      for (const g of list(part)) globals.add(g);
    }
  }
  const gives = top.match(/Gives TVL: ([^.]*)\./);
  return { globals, reads, gives: new Set(list(gives && gives[1])) };
}

test("every page script names at its top the globals and frame services it takes, and those it gives", () => {
  const services = frameServices();
  assert.ok(services.has("invoke") && services.has("registerTab") && services.has("matchClips"), "frame services found");
  assert.ok(PAGES.length > 15 && GLOBALS.has("Dom") && GLOBALS.has("TVL") && GLOBALS.has("CoachMock"), "scripts found");
  for (const file of PAGES) {
    const name = path.basename(file);
    const used = uses(file);
    const said = listed(file);
    assert.deepEqual(sorted(said.globals), sorted(used.globals), name + ": the globals it takes");
    // The frame may be reached through a local name too (`var t = TVL`), so a listed service need
    // only be one the frame has; a service read by name must be listed.
    for (const r of used.reads) assert.ok(said.reads.has(r), name + ": takes TVL." + r + " without saying so");
    for (const r of said.reads) assert.ok(services.has(r), name + ": TVL." + r + " is no service of the frame");
    assert.deepEqual(sorted(said.gives), sorted(used.gives), name + ": the services it gives the frame");
  }
});
