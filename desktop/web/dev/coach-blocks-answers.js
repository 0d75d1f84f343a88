// Sample coach answers for the development transport: clips, sources, a kit and answer blocks.
var CoachSampleAnswers = {
  c1: {
    lead: "Você morreu **3 vezes** no rio sem visão.",
    body: ["As mortes vieram depois de ==avançar sem ward==.", "- Compre um controle\n- Espere o jungle aparecer"],
    pills: [{ k: "mortes no rio", v: "3" }, { k: "visão", v: "0,4/min" }],
    kit: [
      { at: "14:02", side: "me", champion: "Jinx", champion_key: "Jinx", level: 11, gold_diff: -1250,
        spells: [{ slot: "Q", name: "Troca", state: "up", use: "hit" }, { slot: "W", name: "Zap!", state: "cd", cd_left_s: 0.4, cd_total_s: 8 },
          { slot: "E", name: "Mordidas", state: "cd", cd_left_s: 12.2, cd_total_s: 20 }, { slot: "R", name: "Super Mega", state: "cd", cd_left_s: 40 },
          { slot: "F", name: "Flash", state: "cd", cd_left_s: 120, cd_total_s: 300 }],
        cc_taken: [{ by: "Thresh", s: 1.5, kind: "puxão" }] },
      { at: "14:02", side: "enemy", champion: "Thresh", level: 10, spells: [{ slot: "Q", name: "Sentença", state: "up", use: "hit" }] }
    ],
    blocks: [
      { type: "deaths_timeline", duration_s: 1860, deaths: [
        { id: "d1", t: 420, verdict: "ruim", by: ["Thresh", "Draven"], why: "sem visão", clip: "clip-1" },
        { id: "d2", t: 840, verdict: "valeu", after: [{ kind: "dragon", in_s: 30 }] },
        { id: "d3", t: 1500, verdict: "neutra" }] },
      { type: "grade_bars", overall: 6.4, vs: "vs Ouro", low: "mapa", areas: [
        { area: "lane", label: "Lane", grade: 7.2 }, { area: "mapa", label: "Mapa", grade: 3.1, fact: "Tempo morto: 22%" }, { area: "build", label: "Build", grade: null }] }
    ],
    clips: [{ id: "k1", clipId: "clip-1", t: "7:00", s: 410, e: 430, label: "Morte 7:00" }, { id: "k2", clipId: "clip-2", t: "14:00", label: "Luta 14:00" }],
    noclip: { t: "25:00", label: "Barão", why: "A gravação parou antes." },
    sources: [
      { id: "s1", kind: "match", label: "Morte 7:00", ref: "death:1" },
      { id: "s2", kind: "match", label: "Luta da morte 7:00", ref: "fight:2" },
      { id: "s3", kind: "video", label: "Visão no rio", url: "https://www.youtube.com/watch?v=abc" }
    ],
    next: { label: "Treinar visão", to: "drills" }
  },
  c2: {
    lead: "Sua troca aos 3:10 foi perdida.",
    body: ["O Thresh acertou o gancho antes da sua **W**."],
    blocks: [{ type: "trade_card", at: "3:10", end: "3:14", verdict: "lost",
      you: { champion: "Jinx", damage: 210, hp: { before: 540, after: -50, max: 600 } },
      enemy: { champion: "Thresh", damage: 480, hp: { before: 600, after: 390, max: 700 } } }],
    sources: [{ id: "g1", kind: "guide", label: "Trocas na lane bot", url: "https://guias.example.com/trocas" }],
    next: { to: "match" }
  }
};
