BD.start(
  "meeting-recap",
  {
    en: {
      attendees: "Attendees",
      summary: "Summary",
      noSummary: "No summary yet.",
      actions: "Action items",
      noActions: "No action items.",
      done: "Done",
      open: "Open",
      transcript: "Transcript",
      "segments.one": "1 segment",
      "segments.other": "{0} segments",
      minutes: "{0} min",
      noAttendees: "No attendees recorded."
    },
    de: {
      attendees: "Teilnehmende",
      summary: "Zusammenfassung",
      noSummary: "Noch keine Zusammenfassung.",
      actions: "Aufgaben",
      noActions: "Keine Aufgaben.",
      done: "Erledigt",
      open: "Offen",
      transcript: "Transkript",
      "segments.one": "1 Abschnitt",
      "segments.other": "{0} Abschnitte",
      minutes: "{0} Min.",
      noAttendees: "Keine Teilnehmenden erfasst."
    }
  },
  function (main, data) {
    var el = BD.el;
    var m = BD.obj(data);

    function clock(ms) {
      var s = Math.max(0, Math.floor((BD.int(ms) || 0) / 1000));
      var two = function (n) {
        return (n < 10 ? "0" : "") + n;
      };
      var minutes = Math.floor(s / 60) % 60;
      var text = two(minutes) + ":" + two(s % 60);
      return s >= 3600 ? Math.floor(s / 3600) + ":" + text : text;
    }

    function summaryBlocks(markdown) {
      var blocks = [];
      var bullets = null;
      BD.str(markdown)
        .split("\n")
        .forEach(function (raw) {
          var line = raw.trim();
          var bullet = /^[-*]\s+(.*)$/.exec(line);
          if (bullet) {
            if (!bullets) {
              bullets = el("ul", { class: "bullets" });
              blocks.push(bullets);
            }
            bullets.appendChild(el("li", null, bullet[1]));
            return;
          }
          bullets = null;
          if (!line) return;
          var heading = /^#{1,6}\s+(.*)$/.exec(line);
          blocks.push(heading ? el("h3", null, heading[1]) : el("p", null, line));
        });
      return blocks;
    }

    main.appendChild(el("h1", null, BD.str(m.title) || BD.t("untitled")));
    var duration = BD.int(m.durationSeconds);
    main.appendChild(
      el("p", { class: "meta" }, [
        BD.app("norv"),
        " \u00b7 ",
        BD.date(m.startedAt, { dateStyle: "full", timeStyle: "short" }),
        duration ? [" \u00b7 ", BD.t("minutes", [Math.round(duration / 60)])] : null
      ])
    );

    main.appendChild(el("h2", null, BD.t("attendees")));
    var attendees = BD.list(m.attendees).filter(function (a) {
      return typeof a === "string" && a !== "";
    });
    main.appendChild(
      attendees.length
        ? el(
            "ul",
            { class: "rows" },
            attendees.map(function (a) {
              return el("li", null, a);
            })
          )
        : el("p", { class: "empty" }, BD.t("noAttendees"))
    );

    main.appendChild(el("h2", null, BD.t("summary")));
    var blocks = summaryBlocks(BD.obj(m.summary).markdown);
    main.appendChild(
      blocks.length ? el("div", { class: "read" }, blocks) : el("p", { class: "empty" }, BD.t("noSummary"))
    );

    main.appendChild(el("h2", null, BD.t("actions")));
    var items = BD.list(m.actionItems).filter(function (i) {
      return i !== null && typeof i === "object" && !Array.isArray(i);
    });
    main.appendChild(
      items.length
        ? el(
            "ul",
            { class: "rows" },
            items.map(function (item) {
              var assignee = BD.str(item.assignee);
              return el("li", null, [
                el("span", { class: "grow" }, [
                  BD.str(item.text),
                  assignee ? el("span", { class: "meta" }, " \u00b7 " + assignee) : null
                ]),
                item.done === true
                  ? el("span", { class: "badge done" }, "\u2713 " + BD.t("done"))
                  : el("span", { class: "badge" }, BD.t("open"))
              ]);
            })
          )
        : el("p", { class: "empty" }, BD.t("noActions"))
    );

    var segments = BD.list(m.transcriptSegments);
    if (segments.length) {
      main.appendChild(
        el("details", null, [
          el("summary", null, [BD.t("transcript"), el("span", { class: "meta" }, BD.tn("segments", segments.length))]),
          el(
            "div",
            { class: "read" },
            segments.map(function (segment) {
              var s = BD.obj(segment);
              return el("p", null, [
                el("span", { class: "meta tab" }, clock(s.startMs)),
                " ",
                BD.str(s.speaker),
                " ",
                BD.str(s.text)
              ]);
            })
          )
        ])
      );
    }
  }
);
