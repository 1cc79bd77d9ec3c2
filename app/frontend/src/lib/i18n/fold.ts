// Texts as searches compare them: lower case, German umlauts and ß spelled
// out, other accents dropped, blanks collapsed, so "Müller", "Mueller" and
// "muller" meet.
export function foldedText(text: string): string {
  return text
    .toLowerCase()
    .replaceAll("ä", "ae")
    .replaceAll("ö", "oe")
    .replaceAll("ü", "ue")
    .replaceAll("ß", "ss")
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .replace(/\s+/gu, " ")
    .trim();
}
