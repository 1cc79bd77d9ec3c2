// The in-page event bus that stands in for the shell's events.
type Handler = (payload: unknown) => void;

export class EventBus {
  private handlers = new Map<string, Set<Handler>>();

  listen(event: string, handler: Handler): Promise<() => void> {
    // A wrapper per registration, so one handler registered twice is
    // removed once per unsubscribe.
    const entry: Handler = (payload) => handler(payload);
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(entry);
    return Promise.resolve(() => {
      this.handlers.get(event)?.delete(entry);
    });
  }

  emit(event: string, payload?: unknown): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }
}
