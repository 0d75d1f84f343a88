// Fmt: turns the core's values into the Portuguese texts and numbers the window shows.
// Pure functions only; nothing here touches the page.
// Takes nothing from the others.
var Fmt = (function () {
  "use strict";

  var TIERS = {
    IRON: { name: "Ferro", color: "#8d8a84" },
    BRONZE: { name: "Bronze", color: "#b0703f" },
    SILVER: { name: "Prata", color: "#b9c6cf" },
    GOLD: { name: "Ouro", color: "#e3b54a" },
    PLATINUM: { name: "Platina", color: "#4fc3b5" },
    EMERALD: { name: "Esmeralda", color: "#36c47a" },
    DIAMOND: { name: "Diamante", color: "#7aa9ff" },
    MASTER: { name: "Mestre", color: "#b57cff", top: true },
    GRANDMASTER: { name: "Grão-Mestre", color: "#ff6b80", top: true },
    CHALLENGER: { name: "Desafiante", color: "#4fd8ea", top: true }
  };
  var DIVISIONS = ["I", "II", "III", "IV"];

  var ADMIN_HINT = "O League está rodando como administrador: abre o app como admin ou tira o modo admin do League.";
  var REFRESH_DONE_MS = 4000;

  function num(v) {
    var n = Number(v);
    return isFinite(n) ? n : 0;
  }

  function rank(r) {
    if (!r || typeof r.tier !== "string" || !Object.prototype.hasOwnProperty.call(TIERS, r.tier)) return null;
    var t = TIERS[r.tier];
    var division = !t.top && DIVISIONS.indexOf(r.division) >= 0 ? r.division : "";
    var lp = Math.max(0, Math.floor(num(r.lp)));
    return {
      tier: r.tier,
      name: t.name,
      color: t.color,
      top: !!t.top,
      division: division,
      lp: lp,
      label: division ? t.name + " " + division : t.name,
      bar: t.top ? 1 : Math.min(lp / 100, 1)
    };
  }

  function lpNote(rk) {
    if (!rk || !rk.division) return "";
    var left = Math.max(0, 100 - rk.lp);
    if (rk.division === "I") return "faltam " + left + " LP pra promo";
    var next = DIVISIONS[DIVISIONS.indexOf(rk.division) - 1];
    return "faltam " + left + " LP pro " + rk.name + " " + next;
  }

  function queue(id) {
    if (id === 440) return "Flex";
    if (id === 420) return "Solo/Duo";
    return "Normal";
  }

  function kda(m) {
    return num(m && m.kills) + "/" + num(m && m.deaths) + "/" + num(m && m.assists);
  }

  function ago(then, now) {
    var d = Math.max(0, num(now) - num(then));
    if (d < 60) return "agora";
    if (d < 3600) return "há " + Math.floor(d / 60) + " min";
    if (d < 86400) return "há " + Math.floor(d / 3600) + " h";
    if (d < 172800) return "ontem";
    return "há " + Math.floor(d / 86400) + " dias";
  }

  function until(t, now) {
    var d = num(t) - num(now);
    if (d < 60) return "em instantes";
    if (d < 3600) return "em " + Math.ceil(d / 60) + " min";
    return "em " + Math.round(d / 3600) + " h";
  }

  function isoToS(text) {
    if (typeof text !== "string" || !text) return null;
    var ms = Date.parse(text);
    return isNaN(ms) ? null : Math.floor(ms / 1000);
  }

  function firstMatch(home) {
    return home && Array.isArray(home.matches) && home.matches.length ? home.matches[0] : null;
  }

  function heroCta(home, view) {
    view = view || {};
    var site = view.site || "";
    if (view.notLinked) {
      return { label: "Vincular Riot ID", reason: "Libera suas partidas no app", url: site + "/", result: null };
    }
    var m = firstMatch(home);
    if (m) {
      var result = m.win ? "win" : "loss";
      var reason = (m.win ? "Vitória" : "Derrota") + " · " + (m.championName || "") + " " + kda(m);
      var played = isoToS(m.playedAt);
      if (played !== null) reason += " · " + ago(played, view.now);
      return { label: "Ver última partida", reason: reason, url: m.url || site + "/", result: result };
    }
    if (view.lastMatch) {
      return { label: "Ver última partida", reason: "Sua última ranqueada", url: view.lastMatch, result: null };
    }
    return { label: "Ver no site", reason: "Seu painel completo", url: site + "/", result: null };
  }

  var PHASES = [
    [["InProgress", "Reconnect", "GameStart"], "Em jogo", "em jogo", "live"],
    [["ChampSelect"], "Seleção de campeões", "seleção", "live"],
    [["ReadyCheck", "Matchmaking"], "Na fila", "na fila", "live"],
    [["WaitingForStats", "PreEndOfGame", "EndOfGame"], "Fim de jogo", "fim de jogo", "normal"],
    [["admin"], "League como admin", "admin", "off"],
    [["riot"], "Riot Client aberto", "riot client", "off"],
    [["abrindo"], "Abrindo o League", "abrindo", "normal"],
    [["fechado", ""], "Cliente fechado", "offline", "off"]
  ];

  function clientChip(status) {
    status = status || {};
    if (status.rec && status.rec.state === "capturing") {
      var n = num(status.moments);
      return { text: "Gravando · " + n + " lance" + (n === 1 ? "" : "s"), short: "gravando", tone: "live" };
    }
    var client = typeof status.client === "string" ? status.client : "fechado";
    for (var i = 0; i < PHASES.length; i++) {
      if (PHASES[i][0].indexOf(client) >= 0) return { text: PHASES[i][1], short: PHASES[i][2], tone: PHASES[i][3] };
    }
    return { text: "Cliente aberto", short: "no lobby", tone: "normal" };
  }

  function recHint(reason) {
    switch (reason) {
      case "fullscreen": return "Seu League tá em Tela cheia: muda pra Sem bordas (Vídeo › Modo de janela) pra gravar.";
      case "noWindow": return "Não achei a janela do jogo: deixa o League em Sem bordas.";
      case "noFrames": return "O jogo não mandou imagem: deixa o League em Sem bordas.";
      case "encoder": return "A gravação falhou nessa partida: reinicia o app.";
      default: return "A gravação parou: reinicia o app.";
    }
  }

  function recorder(rec, recording) {
    var state = rec && rec.state ? rec.state : recording ? "waiting" : "off";
    switch (state) {
      case "capturing":
        var fps = num(rec.fps);
        return {
          value: fps + " fps", on: true, tone: "live",
          hint: fps < 20 ? "A gravação tá travando (" + fps + " fps): deixa o League em Sem bordas (Vídeo › Modo de janela)." : ""
        };
      case "armed": return { value: "ligando", on: true, tone: "live", hint: "" };
      case "waiting": return { value: "pronta", on: true, tone: "normal", hint: "" };
      case "error": return { value: "parada", on: true, tone: "bad", hint: recHint(rec && rec.reason) };
      default: return { value: "off", on: false, tone: "off", hint: "" };
    }
  }

  function matchGroups(home) {
    var all = home && Array.isArray(home.matches) ? home.matches : [];
    return { all: all, analysed: all.filter(function (m) { return m && m.mistakes !== null && m.mistakes !== undefined; }) };
  }

  function costText(cost) {
    if (cost === null || cost === undefined || !isFinite(Number(cost))) return "";
    return "~" + Math.max(0, Math.round(Number(cost) * 100)) + " % de FPS";
  }

  // One digit after the decimal comma, halves rounded up (the tenths are Math.round of ten
  // times the number): the one rule of the grades, here and in the grade notice; 7.25 gives 7,3.
  function tenth(n) {
    var t = Math.round(Number(n) * 10) + 0;
    return (t / 10).toFixed(1).replace(".", ",");
  }

  function cloudNote(failed) {
    return failed ? "Não foi possível carregar seus clipes." : "";
  }

  function mistakes(n) {
    if (n === null || n === undefined) return "em análise";
    if (n === 0) return "nada a melhorar";
    return n + " a melhorar";
  }

  function gameIdOf(matchId) {
    var s = String(matchId === undefined || matchId === null ? "" : matchId);
    var n = Number(s.slice(s.lastIndexOf("_") + 1));
    return s && isFinite(n) ? n : null;
  }

  function jobOf(view, gid) {
    var jobs = view && Array.isArray(view.jobs) ? view.jobs : [];
    for (var i = 0; i < jobs.length; i++) if (jobs[i] && jobs[i].gameId === gid) return jobs[i];
    return null;
  }

  function english(lang) {
    return typeof lang === "string" && lang.toLowerCase().indexOf("en") === 0;
  }

  function replayNote(view, matchId, lang) {
    var gid = gameIdOf(matchId);
    if (gid === null) return "";
    var job = jobOf(view, gid);
    if (!job || (job.state !== "waiting" && job.state !== "downloading")) return "";
    var client = view.status && typeof view.status.client === "string" ? view.status.client : "fechado";
    if (!job.needsAccount && client !== "fechado" && client !== "riot") return "";
    return english(lang)
      ? "Open League with your account: this match's analysis arrives right after."
      : "Abre o League com a sua conta: a análise dessa partida chega em seguida.";
  }

  function momentsNote(view, matchId, lang) {
    var gid = gameIdOf(matchId);
    if (gid === null) return "";
    var waiting = view && view.status && Array.isArray(view.status.clipsWaiting) ? view.status.clipsWaiting : [];
    var entry = null;
    for (var i = 0; i < waiting.length; i++) if (waiting[i] && waiting[i].gameId === gid) entry = entry || waiting[i];
    if (!entry) return "";
    var job = jobOf(view, gid);
    var done = !!job && job.state === "done";
    var en = english(lang);
    var note = num(entry.clips) > 0 ? (en ? "Your clips are ready. " : "Seus clipes já estão prontos. ") : "";
    if (en) return note + (done ? "The lane analysis arrives in a moment." : "The lane analysis follows shortly.");
    return note + (done ? "A análise da lane chega em instantes." : "A análise da lane chega em seguida.");
  }

  // Label of the shared "Atualizar histórico" button for a refresh state at a local time (ms).
  function refreshButton(state, nowMs) {
    state = state || {};
    switch (state.phase) {
      case "running": return { label: "Atualizando…", enabled: false, busy: true };
      case "retry": return { label: "Não deu certo · Tentar de novo", enabled: true, busy: false };
      case "cooldown":
        if (state.doneAt !== null && state.doneAt !== undefined && nowMs - state.doneAt < REFRESH_DONE_MS) {
          return { label: "Atualizado agora", enabled: false, busy: false };
        }
        var mins = Math.max(1, Math.ceil((num(state.until) - nowMs) / 60000));
        return { label: "Pode atualizar de novo em " + mins + " min", enabled: false, busy: false };
      default: return { label: "Atualizar histórico", enabled: true, busy: false };
    }
  }

  return {
    TIERS: TIERS,
    ADMIN_HINT: ADMIN_HINT,
    REFRESH_DONE_MS: REFRESH_DONE_MS,
    rank: rank,
    lpNote: lpNote,
    queue: queue,
    kda: kda,
    ago: ago,
    until: until,
    isoToS: isoToS,
    heroCta: heroCta,
    clientChip: clientChip,
    recorder: recorder,
    recHint: recHint,
    matchGroups: matchGroups,
    costText: costText,
    tenth: tenth,
    cloudNote: cloudNote,
    mistakes: mistakes,
    gameIdOf: gameIdOf,
    replayNote: replayNote,
    momentsNote: momentsNote,
    refreshButton: refreshButton
  };
})();
