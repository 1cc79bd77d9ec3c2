BD.start(
  "time-entries",
  {
    en: {
      entriesTitle: "Time entries",
      total: "Tracked",
      unbilled: "Unbilled",
      entries: "Entries",
      noEntries: "No time entries.",
      noDate: "Without date",
      start: "Start",
      description: "Description",
      duration: "Duration",
      status: "Status",
      dayTotal: "Day total",
      noDescription: "No description",
      billed: "Billed",
      notBillable: "Not billable",
      readyTitle: "Ready to invoice",
      readyHours: "Ready",
      readyAmount: "Amount",
      nothingReady: "No billable time is waiting to be invoiced.",
      byProject: "By project",
      project: "Project",
      amount: "Amount",
      noProject: "No project",
      "rateMissing.one": "1 entry without a rate",
      "rateMissing.other": "{0} entries without a rate",
      "unassigned.one": "1 entry without a client",
      "unassigned.other": "{0} entries without a client",
      "scanned.one": "1 entry checked.",
      "scanned.other": "{0} entries checked.",
      otherTitle: "Items"
    },
    de: {
      entriesTitle: "Zeiteintr\u00e4ge",
      total: "Erfasst",
      unbilled: "Nicht abgerechnet",
      entries: "Eintr\u00e4ge",
      noEntries: "Keine Zeiteintr\u00e4ge.",
      noDate: "Ohne Datum",
      start: "Beginn",
      description: "Beschreibung",
      duration: "Dauer",
      status: "Status",
      dayTotal: "Summe des Tages",
      noDescription: "Ohne Beschreibung",
      billed: "Abgerechnet",
      notBillable: "Nicht abrechenbar",
      readyTitle: "Bereit zur Abrechnung",
      readyHours: "Bereit",
      readyAmount: "Betrag",
      nothingReady: "Keine abrechenbare Zeit wartet auf eine Rechnung.",
      byProject: "Nach Projekt",
      project: "Projekt",
      amount: "Betrag",
      noProject: "Ohne Projekt",
      "rateMissing.one": "1 Eintrag ohne Stundensatz",
      "rateMissing.other": "{0} Eintr\u00e4ge ohne Stundensatz",
      "unassigned.one": "1 Eintrag ohne Kunde",
      "unassigned.other": "{0} Eintr\u00e4ge ohne Kunde",
      "scanned.one": "1 Eintrag gepr\u00fcft.",
      "scanned.other": "{0} Eintr\u00e4ge gepr\u00fcft.",
      otherTitle: "Eintr\u00e4ge"
    }
  },
  function (main, data) {
    var el = BD.el;

    function figures(pairs) {
      return el(
        "dl",
        { class: "figures" },
        pairs.map(function (pair) {
          return el("div", { class: "figure" }, [el("dt", null, pair[0]), el("dd", null, pair[1])]);
        })
      );
    }

    function projectCell(tag, name, client, id) {
      var label = BD.str(name);
      var projectId = BD.str(id);
      if (!label) label = projectId && projectId !== "\u2014" ? projectId : BD.t("noProject");
      var clientName = BD.str(client);
      return el(tag, null, [label, clientName ? el("div", { class: "meta" }, clientName) : null]);
    }

    function statusBadge(status) {
      return status === "billed"
        ? el("span", { class: "badge done" }, "\u2713 " + BD.t("billed"))
        : el("span", { class: "badge" }, BD.t(status));
    }

    function validDate(text) {
      return text !== "" && !isNaN(new Date(text).getTime());
    }

    function timeEntries(nodes) {
      var entries = nodes
        .filter(function (n) {
          return BD.obj(n).type === "timeentry";
        })
        .map(function (node) {
          var n = BD.obj(node);
          var p = BD.obj(n.props);
          var start = BD.str(p.startTime) || (typeof n.timestamp === "string" ? n.timestamp : "");
          var minutes =
            typeof p.durationMinutes === "number" ? BD.int(p.durationMinutes) : BD.int(p.billedMinutes);
          var billable = p.billable === true || p.billable === 1;
          var status = !billable ? "notBillable" : BD.str(p.invoiceRef) ? "billed" : "unbilled";
          return {
            start: start,
            minutes: minutes || 0,
            status: status,
            day: validDate(start) ? BD.date(start, { dateStyle: "full" }) : BD.t("noDate"),
            text: BD.str(p.description) || BD.str(n.title),
            project: n.projectName,
            client: n.client,
            projectId: p.engagementId
          };
        });
      entries.sort(function (a, b) {
        return a.start < b.start ? 1 : a.start > b.start ? -1 : 0;
      });

      var all = 0;
      var open = 0;
      entries.forEach(function (e) {
        all += e.minutes;
        if (e.status === "unbilled") open += e.minutes;
      });
      main.appendChild(el("h1", null, BD.t("entriesTitle")));
      main.appendChild(
        figures([
          [BD.t("total"), BD.hours(all)],
          [BD.t("unbilled"), BD.hours(open)],
          [BD.t("entries"), String(entries.length)]
        ])
      );
      if (!entries.length) {
        main.appendChild(el("p", { class: "empty" }, BD.t("noEntries")));
        return;
      }

      var days = [];
      entries.forEach(function (e) {
        var last = days[days.length - 1];
        if (!last || last.day !== e.day) {
          last = { day: e.day, entries: [] };
          days.push(last);
        }
        last.entries.push(e);
      });
      days.forEach(function (day) {
        var sum = 0;
        main.appendChild(el("h2", null, day.day));
        main.appendChild(
          el("table", null, [
            el(
              "thead",
              null,
              el("tr", null, [
                el("th", null, BD.t("start")),
                el("th", null, BD.t("description")),
                el("th", null, BD.t("project")),
                el("th", { class: "num" }, BD.t("duration")),
                el("th", null, BD.t("status"))
              ])
            ),
            el(
              "tbody",
              null,
              day.entries.map(function (e) {
                sum += e.minutes;
                return el("tr", null, [
                  el("td", { class: "tab" }, validDate(e.start) ? BD.date(e.start, { timeStyle: "short" }) : ""),
                  el("th", { scope: "row" }, e.text || BD.t("noDescription")),
                  projectCell("td", e.project, e.client, e.projectId),
                  el("td", { class: "num" }, BD.hours(e.minutes)),
                  el("td", null, statusBadge(e.status))
                ]);
              })
            ),
            el(
              "tfoot",
              null,
              el("tr", null, [
                el("th", { scope: "row", colspan: "3" }, BD.t("dayTotal")),
                el("td", { class: "num" }, BD.hours(sum)),
                el("td")
              ])
            )
          ])
        );
      });
    }

    function readiness(summary) {
      var s = BD.obj(summary);
      var ready = BD.list(s.ready).filter(function (g) {
        return g !== null && typeof g === "object" && !Array.isArray(g);
      });
      main.appendChild(el("h1", null, BD.t("readyTitle")));
      var minutes = 0;
      var currencies = [];
      var cents = {};
      ready.forEach(function (g) {
        minutes += BD.int(g.readyMinutes) || 0;
        var code = BD.str(g.currency);
        if (!Object.prototype.hasOwnProperty.call(cents, code)) {
          cents[code] = 0;
          currencies.push(code);
        }
        cents[code] += BD.int(g.readyCents) || 0;
      });
      main.appendChild(
        figures(
          [[BD.t("readyHours"), BD.hours(minutes)]].concat(
            currencies.map(function (code) {
              return [BD.t("readyAmount"), BD.money(cents[code], code)];
            })
          )
        )
      );
      if (!ready.length) {
        main.appendChild(el("p", { class: "empty" }, BD.t("nothingReady")));
      } else {
        main.appendChild(el("h2", null, BD.t("byProject")));
        main.appendChild(
          el("table", null, [
            el(
              "thead",
              null,
              el("tr", null, [
                el("th", null, BD.t("project")),
                el("th", { class: "num" }, BD.t("entries")),
                el("th", { class: "num" }, BD.t("duration")),
                el("th", { class: "num" }, BD.t("amount"))
              ])
            ),
            el(
              "tbody",
              null,
              ready.map(function (g) {
                return el("tr", null, [
                  projectCell("th", g.projectName, g.client, g.engagementId),
                  el("td", { class: "num" }, String(BD.int(g.entryCount) || 0)),
                  el("td", { class: "num" }, BD.hours(g.readyMinutes)),
                  el("td", { class: "num" }, BD.money(g.readyCents, g.currency))
                ]);
              })
            )
          ])
        );
      }
      var rateMissing = BD.list(s.rateMissing);
      var unassigned = BD.list(s.unassigned);
      if (rateMissing.length || unassigned.length) {
        main.appendChild(
          el("ul", { class: "warnings", role: "list" }, [
            rateMissing.length
              ? el("li", { class: "badge warn" }, "\u26a0 " + BD.tn("rateMissing", rateMissing.length))
              : null,
            unassigned.length
              ? el("li", { class: "badge warn" }, "\u26a0 " + BD.tn("unassigned", unassigned.length))
              : null
          ])
        );
      }
      main.appendChild(el("p", { class: "meta" }, BD.tn("scanned", BD.int(s.scanned) || 0)));
    }

    if (Array.isArray(data)) {
      var onlyOthers =
        data.length > 0 &&
        !data.some(function (n) {
          return BD.obj(n).type === "timeentry";
        });
      if (onlyOthers) {
        main.appendChild(el("h1", null, BD.t("otherTitle")));
        BD.nodeGroups(main, data);
      } else {
        timeEntries(data);
      }
    } else {
      readiness(data);
    }
  }
);
