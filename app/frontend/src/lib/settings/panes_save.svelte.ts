// A pane's own view of its saves through the sheet's save path: the header
// line says "saving" while any is in flight and "error" after a failed one.
export type SaveState = "saving" | "error" | "saved";

export class PaneSaves {
  private inFlight = $state(0);
  private failed = $state(false);

  constructor(private readonly send: () => (patch: Record<string, unknown>) => Promise<void>) {}

  get state(): SaveState {
    if (this.inFlight > 0) return "saving";
    return this.failed ? "error" : "saved";
  }

  // Never rejects: a failure shows in the state.
  async save(patch: Record<string, unknown>): Promise<boolean> {
    this.inFlight += 1;
    try {
      await this.send()(patch);
      this.failed = false;
      return true;
    } catch {
      this.failed = true;
      return false;
    } finally {
      this.inFlight -= 1;
    }
  }
}
