"use strict";
var BD = (function () {
  var PROTOCOL = "2026-01-26";
  var nextId = 1;
  var pending = {};
  var context = {};
  var result = null;
  var render = null;
  var viewName = "";
  var strings = { en: {}, de: {} };

  var APPS = { wesk: "Wesk", norv: "norv", sorle: "sorle", quav: "Quav" };
  var BASE = {
    en: {
      loading: "Waiting for the result\u2026",
      noData: "No data.",
      untitled: "Untitled",
      hidden: "Details hidden",
      "kind.meeting": "Meetings",
      "kind.timeentry": "Time entries",
      "kind.invoice": "Invoices",
      "kind.offer": "Offers",
      "kind.expense": "Receipts",
      "kind.asset": "Fixed assets",
      "kind.call": "Calls",
      "kind.task": "Tasks",
      "kind.decision": "Decisions",
      "kind.other": "Other"
    },
    de: {
      loading: "Warte auf das Ergebnis \u2026",
      noData: "Keine Daten.",
      untitled: "Ohne Titel",
      hidden: "Details verborgen",
      "kind.meeting": "Meetings",
      "kind.timeentry": "Zeiteintr\u00e4ge",
      "kind.invoice": "Rechnungen",
      "kind.offer": "Angebote",
      "kind.expense": "Belege",
      "kind.asset": "Anlagen",
      "kind.call": "Anrufe",
      "kind.task": "Aufgaben",
      "kind.decision": "Entscheidungen",
      "kind.other": "Sonstiges"
    }
  };

  function has(object, key) {
    return Object.prototype.hasOwnProperty.call(object, key);
  }

  function str(v) {
    return typeof v === "string" ? v : "";
  }
  function int(v) {
    return typeof v === "number" && isFinite(v) ? Math.round(v) : null;
  }
  function list(v) {
    return Array.isArray(v) ? v : [];
  }
  function obj(v) {
    return v !== null && typeof v === "object" && !Array.isArray(v) ? v : {};
  }

  function lang() {
    return typeof context.locale === "string" && context.locale.toLowerCase().indexOf("de") === 0 ? "de" : "en";
  }

  function t(key, args) {
    var table = strings[lang()] || {};
    var text = has(table, key) ? table[key] : has(strings.en, key) ? strings.en[key] : key;
    var values = list(args);
    return String(text).replace(/\{(\d+)\}/g, function (whole, index) {
      var i = Number(index);
      return i < values.length ? String(values[i]) : whole;
    });
  }
  function tn(key, count) {
    return t(key + (count === 1 ? ".one" : ".other"), [count]);
  }

  function append(node, child) {
    if (child === undefined || child === null || child === false) return;
    if (Array.isArray(child)) {
      for (var i = 0; i < child.length; i++) append(node, child[i]);
    } else if (typeof child === "string" || typeof child === "number") {
      node.appendChild(document.createTextNode(String(child)));
    } else {
      node.appendChild(child);
    }
  }
  function el(tag, attributes, children) {
    var node = document.createElement(tag);
    var attrs = obj(attributes);
    for (var name in attrs) {
      if (has(attrs, name)) node.setAttribute(name, String(attrs[name]));
    }
    append(node, children);
    return node;
  }

  function hours(minutes) {
    var m = Math.max(0, int(minutes) || 0);
    var rest = m % 60;
    return Math.floor(m / 60) + ":" + (rest < 10 ? "0" : "") + rest + " h";
  }

  function locale() {
    var wanted = typeof context.locale === "string" ? context.locale : "en";
    try {
      return Intl.DateTimeFormat.supportedLocalesOf([wanted]).length ? wanted : "en";
    } catch (e) {
      return "en";
    }
  }

  function date(text, options) {
    var d = new Date(str(text));
    if (isNaN(d.getTime())) return "";
    var opts = {};
    var given = obj(options);
    for (var key in given) {
      if (has(given, key)) opts[key] = given[key];
    }
    if (typeof context.timeZone === "string") opts.timeZone = context.timeZone;
    try {
      return new Intl.DateTimeFormat(locale(), opts).format(d);
    } catch (e) {
      return d.toISOString().slice(0, 10);
    }
  }

  function money(cents, currency) {
    var amount = (int(cents) || 0) / 100;
    var code = str(currency) || "EUR";
    try {
      return new Intl.NumberFormat(locale(), { style: "currency", currency: code }).format(amount);
    } catch (e) {
      return amount.toFixed(2) + " " + code;
    }
  }

  function app(name) {
    var key = str(name);
    var known = has(APPS, key);
    return el("span", { class: "meta" }, [
      el("span", { class: known ? "dot " + key : "dot other", "aria-hidden": "true" }),
      known ? APPS[key] : key
    ]);
  }

  function nodeGroups(main, nodes) {
    var groups = [];
    var byType = {};
    list(nodes).forEach(function (node) {
      var n = obj(node);
      var type = str(n.type) || "other";
      if (!has(byType, type)) {
        byType[type] = { type: type, nodes: [] };
        groups.push(byType[type]);
      }
      byType[type].nodes.push(n);
    });
    groups.forEach(function (group) {
      var key = "kind." + group.type;
      var label = has(strings[lang()] || {}, key) || has(strings.en, key) ? t(key) : group.type;
      append(main, el("h2", null, [label, " ", el("span", { class: "meta" }, "(" + group.nodes.length + ")")]));
      append(
        main,
        el(
          "ul",
          { class: "rows" },
          group.nodes.map(function (n) {
            return el("li", null, [
              el("span", { class: "grow" }, [
                str(n.title) || t("untitled"),
                str(n.subtitle) ? el("span", { class: "meta" }, " \u00b7 " + str(n.subtitle)) : null,
                has(n, "redacted") ? [" ", el("span", { class: "badge" }, t("hidden"))] : null
              ]),
              n.timestamp ? el("span", { class: "meta num" }, date(n.timestamp, { dateStyle: "medium" })) : null,
              app(n.app)
            ]);
          })
        )
      );
    });
  }

  function post(message) {
    if (window.parent && window.parent !== window) window.parent.postMessage(message, "*");
  }
  function request(method, params) {
    var id = nextId++;
    return new Promise(function (resolve, reject) {
      pending[id] = { resolve: resolve, reject: reject };
      post({ jsonrpc: "2.0", id: id, method: method, params: params });
    });
  }
  function notify(method, params) {
    post({ jsonrpc: "2.0", method: method, params: params });
  }

  function reportSize() {
    var root = document.documentElement;
    notify("ui/notifications/size-changed", {
      width: Math.ceil(root.scrollWidth),
      height: Math.ceil(root.scrollHeight)
    });
  }

  var SAFE_NAME = /^--[a-z0-9-]+$/;
  var UNSAFE_VALUE = /url\s*\(|@\s*import/i;
  function applyContext(partial) {
    if (partial === null || typeof partial !== "object" || Array.isArray(partial)) return;
    for (var key in partial) {
      if (has(partial, key)) context[key] = partial[key];
    }
    var root = document.documentElement;
    if (partial.theme === "light" || partial.theme === "dark") root.setAttribute("data-theme", partial.theme);
    var variables = obj(obj(partial.styles).variables);
    for (var name in variables) {
      if (!has(variables, name)) continue;
      var value = variables[name];
      if (SAFE_NAME.test(name) && typeof value === "string" && !UNSAFE_VALUE.test(value)) {
        root.style.setProperty(name, value);
      }
    }
    root.setAttribute("lang", lang());
    draw();
  }

  function payload(toolResult) {
    var r = obj(toolResult);
    var item = list(r.content).filter(function (c) {
      var o = obj(c);
      return o.type === "text" && typeof o.text === "string";
    })[0];
    if (!item) return { error: "" };
    if (r.isError === true) return { error: item.text };
    var data;
    try {
      data = JSON.parse(item.text);
    } catch (e) {
      return { error: item.text };
    }
    if (data !== null && typeof data === "object" && !Array.isArray(data) && typeof data.error === "string") {
      return { error: data.error };
    }
    return { data: data };
  }

  function draw() {
    if (!render) return;
    var main = document.getElementById("app");
    while (main.firstChild) main.removeChild(main.firstChild);
    if (result === null) {
      append(main, el("p", { class: "empty" }, t("loading")));
    } else {
      var outcome = payload(result);
      if (has(outcome, "error")) {
        append(main, el("p", { class: "empty" }, outcome.error || t("noData")));
      } else {
        render(main, outcome.data);
      }
    }
    reportSize();
  }

  function onMessage(event) {
    if (event.source !== window.parent) return;
    var message = event.data;
    if (message === null || typeof message !== "object" || message.jsonrpc !== "2.0") return;
    if (typeof message.method !== "string") {
      var waiting = pending[message.id];
      if (!waiting) return;
      delete pending[message.id];
      if (message.error) waiting.reject(message.error);
      else waiting.resolve(message.result);
      return;
    }
    var isRequest = has(message, "id");
    if (message.method === "ui/notifications/tool-result") {
      result = message.params === undefined ? {} : message.params;
      draw();
    } else if (message.method === "ui/notifications/host-context-changed") {
      applyContext(message.params);
    } else if (isRequest && message.method === "ui/resource-teardown") {
      post({ jsonrpc: "2.0", id: message.id, result: {} });
    } else if (isRequest) {
      post({ jsonrpc: "2.0", id: message.id, error: { code: -32601, message: "Method not found" } });
    }
  }

  function start(name, viewStrings, renderFunction) {
    viewName = name;
    var own = obj(viewStrings);
    ["en", "de"].forEach(function (language) {
      var table = {};
      var base = BASE[language];
      var extra = obj(own[language]);
      for (var key in base) if (has(base, key)) table[key] = base[key];
      for (var key2 in extra) if (has(extra, key2)) table[key2] = extra[key2];
      strings[language] = table;
    });
    render = renderFunction;
    window.addEventListener("message", onMessage);
    draw();
    if (typeof ResizeObserver === "function") new ResizeObserver(reportSize).observe(document.body);
    request("ui/initialize", {
      protocolVersion: PROTOCOL,
      appInfo: { name: "brund-" + viewName, version: "1" },
      appCapabilities: {}
    }).then(
      function (answer) {
        applyContext(obj(answer).hostContext);
        notify("ui/notifications/initialized", {});
      },
      function () {}
    );
  }

  return {
    start: start,
    el: el,
    t: t,
    tn: tn,
    str: str,
    int: int,
    list: list,
    obj: obj,
    hours: hours,
    date: date,
    money: money,
    app: app,
    nodeGroups: nodeGroups,
    lang: lang
  };
})();
