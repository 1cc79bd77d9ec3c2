// An action a link asked the settings sheet to run once it is shown.
const allowedActions: ReadonlySet<string> = new Set(["checkForUpdates"]);

export interface SheetRequest {
  kind: string;
  section: string | null;
  action: string | null;
}

// "settings:<section>:<action>"; only the settings sheet has a section and
// an action.
export function parseSheetRequest(text: string): SheetRequest {
  const [kind = "", section = "", action = ""] = text.split(":");
  if (kind !== "settings") return { kind, section: null, action: null };
  return { kind, section: section === "" ? null : section, action: allowedActions.has(action) ? action : null };
}

export function actionFromAddress(search: string): string | null {
  const action = new URLSearchParams(search).get("action");
  return action !== null && allowedActions.has(action) ? action : null;
}

class PendingSettingsAction {
  pending = $state<string | null>(null);
}

export const pendingSettingsAction = new PendingSettingsAction();
