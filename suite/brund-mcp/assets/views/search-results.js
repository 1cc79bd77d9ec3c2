BD.start(
  "search-results",
  {
    en: { title: "Search results", "count.one": "1 result", "count.other": "{0} results", none: "Nothing found." },
    de: { title: "Suchergebnisse", "count.one": "1 Treffer", "count.other": "{0} Treffer", none: "Nichts gefunden." }
  },
  function (main, data) {
    var nodes = BD.list(data);
    main.appendChild(BD.el("h1", null, BD.t("title")));
    main.appendChild(BD.el("p", { class: "meta" }, BD.tn("count", nodes.length)));
    if (!nodes.length) {
      main.appendChild(BD.el("p", { class: "empty" }, BD.t("none")));
      return;
    }
    BD.nodeGroups(main, nodes);
  }
);
