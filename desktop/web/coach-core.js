// CoachCore: the coach chat of one match without the page's document. The thread's state, asking,
// streaming, stopping, regenerating, editing and retrying, the fall-back to the saved copy, the
// answers' small text markup, the failure lines, and the clip and source helpers of the answers.
// Takes: Dom.
var CoachCore = (function () {
  "use strict";

  var MAX_Q = 280;
  var LABEL_MAX = 80;
  var BODY_PARTS = 8;
  var LIVE_PHASES = ["InProgress", "Reconnect", "GameStart"];

  // --- text markup --------------------------------------------------------------------------

  var esc = Dom.esc;

  function inline(s) {
    var out = [];
    String(s === undefined || s === null ? "" : s).split("\n").forEach(function (line) {
      var t = esc(line);
      t = t.replace(/`([^`]+)`/g, "<code>$1</code>");
      t = t.replace(/\*\*([^*]+)\*\*/g, "<strong>$1</strong>");
      t = t.replace(/==([^=]+)==/g, "<mark>$1</mark>");
      t = t.replace(/\*([^*]+)\*/g, "<em>$1</em>");
      out.push(t);
    });
    return out.join("\n");
  }

  function md(s) {
    var text = String(s === undefined || s === null ? "" : s).replace(/\r/g, "");
    var html = "";
    text.split(/\n[ \t]*\n/).forEach(function (block) {
      var lines = block.split("\n").filter(function (l) { return l.trim() !== ""; });
      if (!lines.length) return;
      var bullets = lines.every(function (l) { return /^\s*[-•]\s+/.test(l); });
      var numbers = lines.every(function (l) { return /^\s*\d+[.)]\s+/.test(l); });
      if (bullets || numbers) {
        var tag = bullets ? "ul" : "ol";
        html += "<" + tag + ">" + lines.map(function (l) {
          return "<li>" + inline(l.replace(bullets ? /^\s*[-•]\s+/ : /^\s*\d+[.)]\s+/, "")) + "</li>";
        }).join("") + "</" + tag + ">";
      } else {
        html += "<p>" + lines.map(inline).join("<br>") + "</p>";
      }
    });
    return html;
  }

  function unmark(s) {
    return String(s || "").replace(/==([^=]+)==/g, "$1").replace(/\*\*([^*]+)\*\*/g, "$1").replace(/`([^`]+)`/g, "$1");
  }

  // --- clips and sources --------------------------------------------------------------------

  var SEP = "[·:|\\-–—]";

  function clipLabel(c) {
    var label = String((c && c.label) || "").trim();
    var t = c && typeof c.t === "string" ? c.t.trim() : "";
    if (!t) return label || "Clipe";
    var q = t.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    var rest = label.replace(new RegExp("^" + q + "(\\s*" + SEP + ")?\\s*"), "");
    if (rest === label) rest = label.replace(new RegExp("\\s*(" + SEP + "\\s*)?" + q + "$"), "");
    rest = rest.trim();
    return rest || "Clipe";
  }

  function clipText(c) {
    var t = c && typeof c.t === "string" ? c.t.trim() : "";
    return t ? t + " · " + clipLabel(c) : clipLabel(c);
  }

  var RANK = { morte: 0, luta: 1, momento: 2, lane: 3, nota: 4, partida: 5, video: 6, guia: 7 };

  function sourceType(s) {
    var kind = String(s.kind || "");
    if (kind === "video") return "video";
    if (kind !== "match") return "guia";
    var ref = String(s.ref || s.id || "").toLowerCase();
    var label = String(s.label || "").toLowerCase();
    if (/^death:/.test(ref) || /^morte\b/.test(label)) return "morte";
    if (/^fight:/.test(ref) || /\bluta\b/.test(label)) return "luta";
    if (/^(lane|min):/.test(ref) || /\blane\b/.test(label)) return "lane";
    if (/^(grade|area|nota)/.test(ref) || /\bnota\b/.test(label)) return "nota";
    if (/^(moment|play|best)/.test(ref) || /momento/.test(label)) return "momento";
    return "partida";
  }

  function groupSources(sources) {
    var rows = [], byKey = {};
    (Array.isArray(sources) ? sources : []).forEach(function (s) {
      if (!s || typeof s.label !== "string" || !s.label) return;
      var type = sourceType(s);
      var m = s.kind === "match" ? s.label.match(/(?:^|\s)(\d{1,2}:\d{2})(?=\s|$)/) : null;
      var key = m ? "t:" + m[1] : String(s.kind) + ":" + s.label.toLowerCase();
      var ref = s.ref || s.id;
      var row = byKey[key];
      if (!row) {
        row = { type: type, label: s.label, at: m ? m[1] : (s.at || null), url: s.url || null, refs: ref ? [ref] : [], n: 1 };
        byKey[key] = row;
        rows.push(row);
        return;
      }
      row.n += 1;
      if (ref) row.refs.push(ref);
      if (RANK[type] < RANK[row.type] || (RANK[type] === RANK[row.type] && s.label.length < row.label.length)) {
        row.type = type;
        row.label = s.label;
      }
      if (!row.url && s.url) row.url = s.url;
    });
    return rows;
  }

  function plain(a) {
    if (!a || typeof a !== "object") return "";
    var parts = [];
    if (a.lead) parts.push(unmark(a.lead));
    (Array.isArray(a.body) ? a.body : []).forEach(function (b) { if (b) parts.push(unmark(b)); });
    var pills = (Array.isArray(a.pills) ? a.pills : []).filter(function (p) { return p && p.k; })
      .map(function (p) { return p.k + ": " + p.v; }).join(" · ");
    if (pills) parts.push(pills);
    (Array.isArray(a.clips) ? a.clips : []).forEach(function (c) { parts.push(clipText(c)); });
    return parts.filter(Boolean).join("\n");
  }

  // --- failure lines ------------------------------------------------------------------------

  var LINES = {
    offline: ["Sem internet. A pergunta fica aqui: tenta de novo quando a conexão voltar.", true],
    dropped: ["A resposta caiu no meio do caminho.", true],
    busy: ["Ainda tem uma resposta chegando nessa conversa.", true],
    check_failed: ["Não consegui responder essa agora.", true],
    model_error: ["O coach não respondeu agora.", true],
    unavailable: ["O coach está fora do ar agora.", true],
    signed_out: ["Sua sessão acabou. Entra de novo no app.", false],
    not_found: ["Essa partida ainda não tem análise.", false],
    refused: ["Essa eu não consigo responder.", false]
  };

  function failure(err) {
    var e = err || {};
    var code = e.code || "dropped";
    if (e.message) return { line: String(e.message), retry: code !== "refused" && code !== "not_found" };
    if (code === "rate_limited") {
      var s = e.retryAfterS;
      if (typeof s !== "number" || !isFinite(s)) return { line: "Muitas perguntas seguidas. Espera um pouco.", retry: true };
      var min = Math.ceil(s / 60);
      var wait = min > 1 ? min + " min" : s + " s";
      return { line: "Muitas perguntas seguidas. Dá pra perguntar de novo em " + wait + ".", retry: true };
    }
    var l = LINES[code] || LINES.dropped;
    return { line: l[0], retry: l[1] };
  }

  // --- the chat -----------------------------------------------------------------------------

  function refusal(e) {
    if (e && typeof e === "object" && typeof e.status === "number") return e;
    if (typeof e === "string") {
      try {
        var v = JSON.parse(e);
        if (v && typeof v === "object" && typeof v.status === "number") return v;
      } catch (x) { /* not JSON */ }
    }
    return { status: 0, code: "offline", message: "", retryAfterS: null };
  }

  function createCoach(transport, onChange, now, clientId) {
    now = now || function () { return Date.now(); };
    clientId = clientId || "desktop";
    var counter = 0;
    var st = { match: null, threadId: null, turns: [], chips: [], greet: "", phase: "idle", online: true, live: false, notice: null };
    var running = null; // { turn, stopped, done }
    var loadSeq = 0;

    function changed() { try { if (onChange) onChange(st); } catch (e) { /* the page's redraw */ } }

    function size(d) {
      if (!d) return 0;
      var n = (d.lead || "").length;
      (d.body || []).forEach(function (b) { n += (b || "").length; });
      return n;
    }
    function screen(turn) {
      var d = turn.draft, h = turn.held;
      var shown = size(d) >= size(h) ? d : h;
      return size(shown) ? shown : null;
    }

    function fromSite(t) {
      return {
        local: "s" + (++counter), id: t.id || null, question: String(t.question || ""), chip: t.chip || null,
        state: t.state === "answered" || t.state === "cancelled" || t.state === "failed" ? t.state : "failed",
        answer: t.answer || null, draft: null, held: null, partial: null, stage: null, label: null, error: null, at: t.at || null
      };
    }

    function saved() {
      return {
        threadId: st.threadId,
        turns: st.turns.filter(function (t) { return t.state !== "streaming"; }).map(function (t) {
          return { id: t.id, question: t.question, chip: t.chip, state: t.state, answer: t.state === "answered" ? t.answer : null, at: t.at };
        }),
        chips: st.chips,
        greet: st.greet || ""
      };
    }

    function save() {
      if (!st.match) return Promise.resolve();
      return Promise.resolve().then(function () { return transport.save(st.match, saved()); }).catch(function () {});
    }

    function blocked() {
      if (st.live) return "live";
      if (!st.online || st.phase === "offline") return "offline";
      if (st.phase !== "ready") return st.phase;
      if (running) return "busy";
      return null;
    }

    function endTurn(turn, state, error) {
      var shown = screen(turn);
      turn.state = state;
      turn.partial = shown;
      turn.error = state === "failed" ? error : null;
      turn.draft = null;
      turn.held = null;
    }

    function onEvent(run, ev) {
      var turn = run.turn;
      if (!ev || typeof ev !== "object") return;
      var data = ev.data && typeof ev.data === "object" ? ev.data : {};
      if (ev.event === "start" && run.stopped && !turn.id && typeof data.turnId === "string") {
        turn.id = data.turnId;
        Promise.resolve().then(function () { return transport.cancel(data.turnId); }).catch(function () {});
        return;
      }
      if (run !== running || run.done) return;
      switch (ev.event) {
        case "start":
          if (typeof data.turnId === "string") turn.id = data.turnId;
          if (typeof data.threadId === "string") st.threadId = data.threadId;
          break;
        case "status":
          turn.stage = data.stage || turn.stage;
          turn.label = data.stage === "tool" && typeof data.label === "string" ? data.label.slice(0, LABEL_MAX) : null;
          break;
        case "delta":
          if (data.part === "lead") turn.draft.lead = String(data.text || "");
          else if (data.part === "body" && Number.isInteger(data.index) && data.index >= 0 && data.index < BODY_PARTS)
            turn.draft.body[data.index] = String(data.text || "");
          else return;
          if (size(turn.draft) >= size(turn.held)) turn.held = null;
          turn.stage = "writing";
          turn.label = null;
          break;
        case "reset":
          turn.held = screen(turn);
          turn.draft = { lead: "", body: [] };
          turn.stage = "rewriting";
          break;
        case "answer":
          turn.state = "answered";
          turn.answer = data.answer || null;
          turn.draft = null;
          turn.held = null;
          break;
        case "error":
          if (data.code === "cancelled" || run.stopped) endTurn(turn, "cancelled", null);
          else endTurn(turn, "failed", { code: data.code || "dropped", message: data.message || "", retryAfterS: null });
          break;
        case "done":
          run.done = true;
          break;
        default:
          return;
      }
      changed();
    }

    function send(question, chip, replaces, cut) {
      var q = String(question || "").trim().slice(0, MAX_Q);
      if (!q) return Promise.resolve(null);
      var why = blocked();
      if (why) { st.notice = why; changed(); return Promise.resolve(null); }
      st.notice = null;
      st.turns = st.turns.slice(0, cut === undefined ? st.turns.length : cut);
      var turn = {
        local: "l" + (++counter), id: null, question: q, chip: chip || null, state: "streaming", answer: null,
        draft: { lead: "", body: [] }, held: null, partial: null, stage: "reading", label: null, error: null,
        at: new Date(now()).toISOString()
      };
      st.turns.push(turn);
      var run = { turn: turn, stopped: false, done: false };
      running = run;
      changed();
      var req = { match: st.match, question: q, locale: "pt-BR", clientId: clientId };
      if (st.threadId) req.threadId = st.threadId;
      if (chip) req.chip = chip;
      if (replaces) req.replaces = replaces;
      return Promise.resolve().then(function () {
        return transport.ask(req, function (ev) { onEvent(run, ev); });
      }).then(function () {
        if (turn.state === "streaming") {
          if (run.stopped) endTurn(turn, "cancelled", null);
          else endTurn(turn, "failed", { code: "dropped", message: "", retryAfterS: null });
        }
      }, function (e) {
        var r = refusal(e);
        if (r.status === 0 || r.code === "offline") st.online = false;
        if (turn.state === "streaming") {
          if (run.stopped) endTurn(turn, "cancelled", null);
          else endTurn(turn, "failed", { code: r.code || "dropped", message: r.message || "", retryAfterS: r.retryAfterS == null ? null : r.retryAfterS });
        }
      }).then(function () {
        if (running === run) running = null;
        changed();
        return save().then(function () { return turn; });
      });
    }

    function stop() {
      if (!running) return Promise.resolve(false);
      var run = running;
      running = null;
      run.stopped = true;
      if (run.turn.state === "streaming") endTurn(run.turn, "cancelled", null);
      changed();
      var wait = run.turn.id ? Promise.resolve().then(function () { return transport.cancel(run.turn.id); }).catch(function () {}) : Promise.resolve();
      return wait.then(save).then(function () { return true; });
    }

    function find(local) {
      for (var i = 0; i < st.turns.length; i++) if (st.turns[i].local === local) return i;
      return -1;
    }

    function load(match) {
      var seq = ++loadSeq;
      var first = running ? stop() : Promise.resolve();
      return first.then(function () {
        if (seq !== loadSeq) return;
        st.match = match;
        st.threadId = null;
        st.turns = [];
        st.chips = [];
        st.greet = "";
        st.phase = "loading";
        st.notice = null;
        changed();
        var refused = null;
        var note = function (e) { if (!refused) refused = refusal(e); return null; };
        return Promise.all([
          Promise.resolve().then(function () { return transport.chips(match); }).catch(note),
          Promise.resolve().then(function () { return transport.threads(match); }).catch(note)
        ]).then(function (res) {
          if (seq !== loadSeq) return;
          if (refused) {
            return Promise.resolve().then(function () { return transport.saved(match); }).catch(function () { return null; }).then(function (copy) {
              if (seq !== loadSeq) return;
              if (refused.status === 0) { st.phase = "offline"; st.online = false; }
              else if (refused.code === "signed_out") st.phase = "signed_out";
              else st.phase = "unavailable";
              var c = copy && typeof copy === "object" ? copy : {};
              st.threadId = c.threadId || null;
              st.chips = Array.isArray(c.chips) ? c.chips : [];
              st.greet = typeof c.greet === "string" ? c.greet : "";
              st.turns = (Array.isArray(c.turns) ? c.turns : []).map(fromSite);
              st.notice = refused.message || null;
              changed();
            });
          }
          var chips = res[0] || {}, threads = res[1] || {};
          var list = Array.isArray(threads.threads) ? threads.threads : [];
          var thread = list.length && list[0] && list[0].id ? list[0].id : null;
          var read = thread ? Promise.resolve().then(function () { return transport.thread(thread); }).catch(function () { return null; }) : Promise.resolve(null);
          return read.then(function (t) {
            if (seq !== loadSeq) return;
            st.phase = "ready";
            st.online = true;
            st.chips = Array.isArray(chips.chips) ? chips.chips : [];
            st.greet = typeof chips.greet === "string" ? chips.greet : "";
            st.threadId = thread;
            st.turns = (t && Array.isArray(t.turns) ? t.turns : []).map(fromSite);
            changed();
            return save();
          });
        });
      });
    }

    return {
      state: function () { return st; },
      load: load,
      blocked: blocked,
      ask: function (text, chip) { return send(text, chip, null); },
      stop: stop,
      regenerate: function (local) {
        var i = find(local);
        if (i < 0 || st.turns[i].state === "streaming") return Promise.resolve(null);
        var t = st.turns[i];
        return send(t.question, t.chip, t.id, i);
      },
      edit: function (local, text) {
        var i = find(local);
        if (i < 0 || st.turns[i].state === "streaming" || !String(text || "").trim()) return Promise.resolve(null);
        return send(text, null, st.turns[i].id, i);
      },
      retry: function (local) {
        var i = find(local);
        if (i < 0 || (st.turns[i].state !== "failed" && st.turns[i].state !== "cancelled")) return Promise.resolve(null);
        var t = st.turns[i];
        return send(t.question, t.chip, t.id, i);
      },
      setLive: function (on) {
        on = !!on;
        if (on === st.live) return;
        if (on && running) stop();
        st.live = on;
        changed();
      },
      setOnline: function (on) {
        on = !!on;
        if (on === st.online) return;
        st.online = on;
        if (on && st.phase === "offline") st.phase = "stale";
        changed();
      },
      isStreaming: function () { return !!running; },
      screen: screen
    };
  }

  return {
    MAX_Q: MAX_Q,
    LIVE_PHASES: LIVE_PHASES,
    createCoach: createCoach,
    refusal: refusal,
    md: md,
    inline: inline,
    plain: plain,
    unmark: unmark,
    failure: failure,
    clipLabel: clipLabel,
    clipText: clipText,
    sourceType: sourceType,
    groupSources: groupSources
  };
})();
