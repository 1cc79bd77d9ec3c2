// Placeholder filling of the two text namespaces. Numbers arrive formatted by
// the caller; nothing here knows about locales.

// "%", an optional position ("2$"), an optional size ("ll" or "l"), a kind.
const positionalPattern = /%(?:(\d+)\$)?(?:ll|l)?([@dfis])|%%/g;

function text(value: unknown): string {
  return value === undefined || value === null ? "" : String(value);
}

export function fillPositional(template: string, values: readonly unknown[]): string {
  if (values.length === 0) return template.replaceAll("%%", "%");
  let next = 0;
  // One scan, so a "%%" before a placeholder is never read as its start.
  return template.replace(positionalPattern, (match, position: string | undefined) => {
    if (match === "%%") return "%";
    if (position !== undefined) return text(values[Number(position) - 1]);
    return text(values[next++]);
  });
}

export function fillNamed(template: string, parameters?: Record<string, unknown>): string {
  if (parameters === undefined) return template;
  return template.replace(/\{(\w+)\}/g, (match, name: string) =>
    Object.hasOwn(parameters, name) ? text(parameters[name]) : match,
  );
}
