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

// What a script's code uses and gives; `own` is the global the script defines itself.
function uses(text, own) {
  const code = codeOnly(text);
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

// What a script's header says it takes and gives; none without a line "Takes".
function listed(text) {
  const top = header(text).replace(/\([^)]*\)/g, "");
  const takes = top.match(/(?:^|\. )Takes:? ([^.]*)\./);
  if (!takes) return null;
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

// Where a script's header and its code disagree, a line each.
function headerFaults(name, text, own, services) {
  const used = uses(text, own);
  const said = listed(text);
  if (!said) return [name + ": no line \"Takes:\" (or \"Takes nothing\") at its top"];
  const faults = [];
  const names = (set) => sorted(set).join(", ") || "none";
  const differ = (a, b) => names(a) !== names(b);
  if (differ(said.globals, used.globals))
    faults.push(name + ": takes the globals " + names(used.globals) + ", says " + names(said.globals));
  // The frame may be reached through a local name too (`var t = TVL`), so a listed service need
  // only be one the frame has; a service read by name must be listed.
  for (const r of used.reads) if (!said.reads.has(r)) faults.push(name + ": takes TVL." + r + " without saying so");
  for (const r of said.reads) if (!services.has(r)) faults.push(name + ": TVL." + r + " is no service of the frame");
  if (differ(said.gives, used.gives))
    faults.push(name + ": gives the frame " + names(used.gives) + ", says " + names(said.gives));
  return faults;
}

test("every page script names at its top the globals and frame services it takes, and those it gives", () => {
  const services = frameServices();
  assert.ok(services.has("invoke") && services.has("registerTab") && services.has("matchClips"), "frame services found");
  assert.ok(PAGES.length > 15 && GLOBALS.has("Dom") && GLOBALS.has("TVL") && GLOBALS.has("CoachMock"), "scripts found");
  for (const file of PAGES) {
    assert.deepEqual(headerFaults(path.basename(file), fs.readFileSync(file, "utf8"), defined(file), services), []);
  }
});

test("the header check catches a script made to break it", () => {
  const broken = [
    "// A made-up tab.",
    "// Takes: Dom; TVL: invoke, nosuchService.",
    "(function () {",
    "  Fmt.when(1);",
    "  TVL.invoke(\"view\");",
    "  TVL.toast(\"oi\");",
    "  TVL.madeUp = function () {};",
    "})();",
  ].join("\n");
  assert.deepEqual(headerFaults("broken.js", broken, null, frameServices()), [
    "broken.js: takes the globals Fmt, TVL, says Dom, TVL",
    "broken.js: takes TVL.toast without saying so",
    "broken.js: TVL.nosuchService is no service of the frame",
    "broken.js: gives the frame madeUp, says none",
  ]);
  assert.deepEqual(headerFaults("bare.js", "(function () {})();", null, frameServices()), [
    "bare.js: no line \"Takes:\" (or \"Takes nothing\") at its top",
  ]);
});
