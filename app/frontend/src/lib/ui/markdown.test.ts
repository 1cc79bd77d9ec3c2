import { describe, expect, it } from "vitest";
import { parseMarkdown, renderInline } from "./markdown";

describe("block parsing", () => {
  it.each([
    ["## Agenda", [{ kind: "heading", level: 2, text: "Agenda" }]],
    ["##Agenda", [{ kind: "paragraph", text: "##Agenda" }]],
    ["####### Seven", [{ kind: "paragraph", text: "####### Seven" }]],
    ["***", [{ kind: "divider" }]],
    ["* item", [{ kind: "bullet", text: "item" }]],
    ["** not bold", [{ kind: "paragraph", text: "** not bold" }]],
    ["- [ ] buy milk", [{ kind: "bullet", text: "[ ] buy milk" }]],
    [">", [{ kind: "blockquote", text: "" }]],
    ["  > quoted  ", [{ kind: "blockquote", text: "quoted" }]],
    [">no space", [{ kind: "paragraph", text: ">no space" }]],
    [
      "1. one\n7. seven",
      [
        { kind: "numbered", number: "1", text: "one" },
        { kind: "numbered", number: "7", text: "seven" },
      ],
    ],
    ["a | b | c", [{ kind: "paragraph", text: "a | b | c" }]],
    [
      "| a | b |\n| plain line",
      [
        { kind: "paragraph", text: "| a | b |" },
        { kind: "paragraph", text: "| plain line" },
      ],
    ],
    [
      "| Name | Role |\n| :--- | ---: |\n| Ada | lead | extra |\n|Bo|\nafter",
      [
        { kind: "table", header: ["Name", "Role"], rows: [["Ada", "lead", "extra"], ["Bo"]] },
        { kind: "paragraph", text: "after" },
      ],
    ],
    [
      "```\n  code\n```",
      [
        { kind: "paragraph", text: "```" },
        { kind: "paragraph", text: "code" },
        { kind: "paragraph", text: "```" },
      ],
    ],
    [
      "first\nsecond\n\n\nthird",
      [
        { kind: "paragraph", text: "first" },
        { kind: "paragraph", text: "second" },
        { kind: "paragraph", text: "third" },
      ],
    ],
  ])("%j", (text, blocks) => {
    expect(parseMarkdown(text)).toEqual(blocks);
  });

  it("reads Windows line ends like plain line feeds", () => {
    const text = "# Title\n- one\n| a | b |\n|---|---|\n| 1 | 2 |\nend";
    expect(parseMarkdown(text.replace(/\n/g, "\r\n"))).toEqual(parseMarkdown(text));
    expect(parseMarkdown(text)).toHaveLength(4);
  });

  it("keeps a table at the end of the text whole", () => {
    expect(parseMarkdown("| a |\n|-|\n| 1 |")).toEqual([{ kind: "table", header: ["a"], rows: [["1"]] }]);
  });
});

describe("inline formatting", () => {
  it.each([
    ["**bold** and __also__", "<strong>bold</strong> and <strong>also</strong>"],
    ["*em* and _em_", "<em>em</em> and <em>em</em>"],
    ["snake_case_words stay", "snake_case_words stay"],
    ["2 * 3 * 4", "2 * 3 * 4"],
    ["a*b*c", "a*b*c"],
    ["\\*not em\\*", "*not em*"],
    ["~~gone~~", "<del>gone</del>"],
    ["`<b>&</b>`", "<code>&lt;b&gt;&amp;&lt;/b&gt;</code>"],
    ["`**not bold**`", "<code>**not bold**</code>"],
    ['<img src=x onerror="alert(1)">', "&lt;img src=x onerror=&quot;alert(1)&quot;&gt;"],
    ["it's", "it's"],
    [
      "[the _docs_](https://example.com/a_b_c)",
      '<a href="https://example.com/a_b_c" data-external="1" target="_blank" rel="noopener noreferrer">the <em>docs</em></a>',
    ],
    ["[x](javascript:alert(1))", "[x](javascript:alert(1))"],
    ["[x](/relative)", "[x](/relative)"],
    ["see https://example.com", "see https://example.com"],
    [
      '[q](https://e.com/?a="2")',
      '<a href="https://e.com/?a=&quot;2&quot;" data-external="1" target="_blank" rel="noopener noreferrer">q</a>',
    ],
    [
      "[q](https://e.com/?a=1&b=2)",
      '<a href="https://e.com/?a=1&amp;b=2" data-external="1" target="_blank" rel="noopener noreferrer">q</a>',
    ],
    ["a\u0000b\u0001c", "abc"],
    ["\\<script\\>", "&lt;script&gt;"],
  ])("%j", (text, html) => {
    expect(renderInline(text)).toBe(html);
  });

  // Whatever the input, only the five elements can come out.
  it("never lets any other element through", () => {
    const samples = [
      '<script>alert(1)</script>[a](https://x.y/"onmouseover=alert(1))',
      "`a` [`b`](https://c.d) **`e`** \u0001 0 \u0001 \\` `",
      "[<b>](https://x.y/<b>) ~~<i>~~",
      "\\\u0001\\\u0000[a](https://x\u0001y)",
    ];
    for (const sample of samples) {
      const holder = document.createElement("div");
      holder.innerHTML = renderInline(sample);
      for (const element of holder.querySelectorAll("*")) {
        expect(["CODE", "A", "STRONG", "EM", "DEL"]).toContain(element.tagName);
        const attributes = element.getAttributeNames().sort();
        if (element.tagName !== "A") expect(attributes).toEqual([]);
        else {
          expect(attributes).toEqual(["data-external", "href", "rel", "target"]);
          expect(element.getAttribute("href")).toMatch(/^https?:\/\//);
        }
      }
    }
  });
});
