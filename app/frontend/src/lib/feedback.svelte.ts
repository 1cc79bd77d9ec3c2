// The toast the dialog and toast host shows: one at a time, a new one
// replaces the old.
import { setToastSink } from "./commands";

export const toastDurationMs = 4000;

class Toasts {
  text = $state<string | null>(null);
  private timer: ReturnType<typeof setTimeout> | null = null;

  show(text: string): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.text = text;
    this.timer = setTimeout(() => {
      this.text = null;
      this.timer = null;
    }, toastDurationMs);
  }
}

export const toasts = new Toasts();
setToastSink((text) => toasts.show(text));
