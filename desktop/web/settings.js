// The Ajustes tab: switches, recording quality, the experimental champion build, account and
// diagnostics. Feature modules add rows to its sections through TVL.settingsSection.
// Takes: Dom, Fmt; TVL: action, invoke, refreshButton, registerTab, toast.
// Gives TVL: settingsList, settingsSection.
(function () {
  "use strict";

  var el = Dom.el;
  var SAVE_FAILED = "Não deu pra salvar. Tenta de novo.";
  var ICON = '<svg viewBox="0 0 24 24" width="24" height="24"><g fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M4 6h10M18 6h2M4 12h4M12 12h8M4 18h12M20 18h0"/><circle cx="16" cy="6" r="2"/><circle cx="10" cy="12" r="2"/><circle cx="18" cy="18" r="2"/></g></svg>';

  var root = el("div", "settings");
  var sections = {};
  var switches = {};

  function section(id, title) {
    var s = el("section", "settings-section");
    s.setAttribute("data-section", id);
    s.appendChild(el("h3", "settings-title h3", title));
    var rows = el("div", "rows");
    s.appendChild(rows);
    root.appendChild(s);
    sections[id] = rows;
    return rows;
  }

  function row(cls) {
    return el("div", "row" + (cls ? " " + cls : ""));
  }

  // --- switches -------------------------------------------------------------------------

  function paintSwitch(sw, on) {
    sw.btn.setAttribute("aria-checked", on ? "true" : "false");
    if (sw.key === "experimentalChampBuild") experimental.hidden = !on;
  }

  function addSwitch(rows, key, label, chip) {
    var r = row("row-switch");
    var text = el("div", "row-text");
    var head = el("span", "row-label", label);
    if (chip) head.appendChild(el("span", "chip-tag", chip));
    text.appendChild(head);
    var state = el("span", "row-state");
    state.setAttribute("aria-live", "polite");
    text.appendChild(state);
    var btn = el("button", "switch");
    btn.type = "button";
    btn.setAttribute("role", "switch");
    btn.setAttribute("aria-checked", "false");
    btn.setAttribute("aria-label", label);
    btn.setAttribute("data-key", key);
    btn.appendChild(el("span", "knob"));
    r.appendChild(text);
    r.appendChild(btn);
    rows.appendChild(r);
    var sw = { key: key, btn: btn, state: state, saving: 0, row: r };
    switches[key] = sw;
    btn.addEventListener("click", function () {
      var on = btn.getAttribute("aria-checked") !== "true";
      var mine = ++sw.saving;
      paintSwitch(sw, on);
      state.textContent = "salvando…";
      state.removeAttribute("data-tone");
      TVL.invoke("set_setting", { key: key, on: on }).then(function () {
        if (mine !== sw.saving) return;
        sw.saving = 0;
        state.textContent = "";
      }, function () {
        if (mine !== sw.saving) return;
        sw.saving = 0;
        state.textContent = "não salvou";
        state.setAttribute("data-tone", "bad");
        paintSwitch(sw, !on);
        TVL.toast(SAVE_FAILED);
      });
    });
    return sw;
  }

  // --- segmented choices ----------------------------------------------------------------

  function addChoice(rows, label, command, argName, options) {
    var r = row("row-choice");
    r.appendChild(el("span", "row-label", label));
    var seg = el("div", "segment");
    seg.setAttribute("role", "group");
    seg.setAttribute("aria-label", label);
    var buttons = options.map(function (o) {
      var b = el("button", "seg-btn", o[0]);
      b.type = "button";
      b.setAttribute("data-value", o[1]);
      b.setAttribute("aria-pressed", "false");
      b.addEventListener("click", function () {
        mark(o[1]);
        var args = {};
        args[argName] = o[1];
        TVL.invoke(command, args).catch(function () { TVL.toast(SAVE_FAILED); });
      });
      seg.appendChild(b);
      return b;
    });
    function mark(value) {
      buttons.forEach(function (b) { b.setAttribute("aria-pressed", b.getAttribute("data-value") === value ? "true" : "false"); });
    }
    r.appendChild(seg);
    rows.appendChild(r);
    return mark;
  }

  // --- sections -------------------------------------------------------------------------

  var geral = section("general", "Geral");
  addSwitch(geral, "autostart", "Iniciar com o Windows");
  addSwitch(geral, "closeToTray", "Fechar pra bandeja");
  var discord = addSwitch(geral, "discordPresence", "Mostrar no Discord");
  addSwitch(geral, "gradeNotice", "Avisar quando a nota chegar");
  var lang = navigator.language || "";
  if (lang.toLowerCase().indexOf("pt") !== 0) {
    discord.row.querySelector(".row-label").textContent = "Show on Discord";
    discord.btn.setAttribute("aria-label", "Show on Discord");
  }

  var gravacao = section("recording", "Gravação");
  var profile = row("row-profile");
  var profileText = el("span", "profile-text");
  var profileCost = el("span", "profile-cost");
  profile.appendChild(el("span", "profile-dot"));
  profile.appendChild(profileText);
  profile.appendChild(profileCost);
  gravacao.appendChild(profile);
  var markQuality = addChoice(gravacao, "Qualidade da gravação", "set_quality", "quality",
    [["Automático", "auto"], ["720p30", "720p30"], ["540p30", "540p30"], ["Só lances", "off"]]);
  addSwitch(gravacao, "recording", "Gravar meus lances");
  addSwitch(gravacao, "autoClips", "Enviar minhas gravações e clipes automaticamente");
  addSwitch(gravacao, "deleteAfterUpload", "Apagar clipes do PC depois de enviar");
  var refreshRow = row("row-refresh");
  refreshRow.appendChild(TVL.refreshButton());
  gravacao.appendChild(refreshRow);

  var exp = section("experimental", "Experimental");
  addSwitch(exp, "experimentalChampBuild", "Mostrar build do campeão", "Experimental");
  var experimental = el("div", "rows-nested");
  experimental.hidden = true;
  exp.appendChild(experimental);
  addSwitch(experimental, "autoRunes", "Importar runas automaticamente");
  addSwitch(experimental, "pushClient", "Abrir o painel ao lado do cliente");
  var markRank = addChoice(experimental, "Elo dos dados", "set_rank_set", "rank",
    [["Master+", ""], ["Diamante", "diamond"], ["Esmeralda", "emerald"], ["Platina", "platinum"]]);

  // Feature rows of the updates section are appended by updates.js.
  section("updates", "Atualizações").id = "settings-list";

  var conta = section("account", "Conta");
  var verified = el("p", "row row-info");
  verified.hidden = true;
  conta.appendChild(verified);
  var signOutRow = row("row-actions");
  var signOut = el("button", "btn btn-ghost", "Sair da conta");
  signOut.type = "button";
  signOut.addEventListener("click", function () {
    TVL.action(signOut, { loading: "Saindo…", error: "Não deu pra sair · Tentar de novo" }, function () {
      return TVL.invoke("sign_out");
    }).then(function () { window.dispatchEvent(new Event("focus")); });
  });
  signOutRow.appendChild(signOut);
  conta.appendChild(signOutRow);

  var diag = section("diagnostics", "Diagnóstico");
  var diagRow = row("row-actions");
  var copy = el("button", "btn btn-ghost", "Copiar diagnóstico");
  copy.type = "button";
  var diagLine = el("span", "row-state diag-line");
  diagLine.setAttribute("aria-live", "polite");
  copy.addEventListener("click", function () {
    diagLine.textContent = "";
    TVL.action(copy, {
      loading: "Copiando…",
      done: "Copiado! Cola na conversa com a gente",
      error: "Não deu pra copiar · Tentar de novo"
    }, function () {
      return TVL.invoke("diagnostics").then(function (text) {
        var chip = document.getElementById("client").textContent;
        return writeClipboard(String(text) + "\nna tela: " + chip);
      }).catch(function (e) {
        diagLine.textContent = typeof e === "string" ? e : "";
        throw e;
      });
    });
  });
  diagRow.appendChild(copy);
  diagRow.appendChild(diagLine);
  diag.appendChild(diagRow);

  function writeClipboard(text) {
    if (navigator.clipboard && navigator.clipboard.writeText) return navigator.clipboard.writeText(text);
    return Promise.reject("clipboard unavailable");
  }

  // --- every view -----------------------------------------------------------------------

  function paint(view) {
    var settings = view.settings || {};
    var status = view.status || {};
    Object.keys(switches).forEach(function (key) {
      var sw = switches[key];
      if (!sw.saving) paintSwitch(sw, !!settings[key]);
    });
    markQuality(typeof settings.recordQuality === "string" && settings.recordQuality ? settings.recordQuality : "auto");
    markRank(typeof settings.rankSet === "string" ? settings.rankSet : "");
    profileText.textContent = status.encoder || "Detectando seu PC…";
    var cost = Fmt.costText(status.cost);
    profileCost.textContent = cost;
    profileCost.hidden = !cost;
    verified.textContent = status.verifiedAccount ? "Conta verificada: " + status.verifiedAccount : "";
    verified.hidden = !status.verifiedAccount;
  }

  TVL.settingsSection = function (id) { return sections[id] || null; };
  TVL.settingsList = function () { return sections.updates; };

  TVL.registerTab({
    id: "config",
    label: "Ajustes",
    icon: ICON,
    order: 6,
    render: function (panel, view) {
      if (!panel.contains(root)) panel.appendChild(root);
      paint(view);
    }
  });
})();
