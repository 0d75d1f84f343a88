// The development transport of the Coach tab: two fixed matches answered in the page, each
// answer streamed as start, three status events, word-by-word deltas, the answer and done.
var CoachMock = (function () {
  "use strict";

  var FIRST_MS = 0, SLOW_MS = 300, STEP_MS = 45;
  var MATCHES = {
    BR1_1001: { greet: "E aí! Vi sua Jinx. Pergunta o que quiser.", chips: [{ id: "c1", q: "Por que eu morria tanto?", area: "mapa" }, { id: "c2", q: "Como foi minha troca na lane?", area: "lane" }] },
    BR1_1002: { greet: "Partida difícil. Bora ver o que deu errado?", chips: [{ id: "c1", q: "Onde eu errei?", area: "decisoes" }] }
  };

  function transport(options) {
    options = options || {};
    var threads = {}, saved = {}, seq = 0;
    var refuse = function (op) { return options.refuse && options.refuse[op] ? Promise.reject(options.refuse[op]) : null; };
    var answers = window.CoachSampleAnswers || {};

    function events(req) {
      var a = answers[req.chip] || answers.c1 || { lead: "Sem resposta de exemplo." };
      var turnId = "mock-turn-" + (++seq);
      var threadId = req.threadId || "mock-thread-" + req.match;
      var words = String(a.lead || "").split(" ");
      var list = [{ event: "start", data: { turnId: turnId, threadId: threadId } },
        { event: "status", data: { stage: "reading" } }, { event: "status", data: { stage: "tool", label: "Olhando as mortes" } },
        { event: "status", data: { stage: "writing" } }];
      words.forEach(function (w, i) { list.push({ event: "delta", data: { part: "lead", text: words.slice(0, i + 1).join(" ") } }); });
      list.push({ event: "answer", data: { answer: a } }, { event: "done", data: {} });
      return { list: list, turnId: turnId, threadId: threadId, answer: a };
    }

    return {
      ask: function (req, on) {
        var r = refuse("ask");
        if (r) return r;
        var run = events(req);
        var stopped = false;
        var cancel = function () { stopped = true; };
        (threads[run.threadId] = threads[run.threadId] || { cancels: {} }).cancels[run.turnId] = cancel;
        return new Promise(function (resolve) {
          var i = 0;
          var next = function () {
            if (stopped) { on({ event: "error", data: { code: "cancelled" } }); on({ event: "done", data: {} }); resolve(null); return; }
            if (i >= run.list.length) { resolve(null); return; }
            on(run.list[i++]);
            setTimeout(next, i <= 2 ? SLOW_MS : STEP_MS);
          };
          setTimeout(next, FIRST_MS);
        });
      },
      cancel: function (turnId) {
        Object.keys(threads).forEach(function (k) { var c = threads[k].cancels[turnId]; if (c) c(); });
        return Promise.resolve(null);
      },
      chips: function (m) { return refuse("chips") || Promise.resolve(MATCHES[m] || { greet: "", chips: [] }); },
      threads: function (m) { return refuse("threads") || Promise.resolve({ threads: [] }); },
      thread: function () { return refuse("thread") || Promise.resolve({ turns: [] }); },
      saved: function (m) { return Promise.resolve(saved[m] || null); },
      save: function (m, copy) { saved[m] = JSON.parse(JSON.stringify(copy)); return Promise.resolve(null); }
    };
  }

  return { transport: transport, MATCHES: MATCHES };
})();
