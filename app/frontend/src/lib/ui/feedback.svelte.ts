// Questions and toasts any view can raise: one confirmation on screen at a
// time (confirm() pre-empts it, choose() waits its turn) and one toast.
import { setToastSink } from "../commands";

export type ConfirmTone = "consequence" | "destructive" | "irreversible";
export type DialogSize = "S" | "M" | "L";

export interface ReleaseNotesInput {
  version: string;
  notes: string;
}

export interface ConfirmRequest {
  tone?: ConfirmTone;
  title: string;
  message?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  hideCancel?: boolean;
  irreversibleNote?: string;
  size?: DialogSize;
  releaseNotes?: ReleaseNotesInput;
}

export interface ChooseRequest<T> extends Omit<ConfirmRequest, "confirmLabel" | "cancelLabel" | "hideCancel"> {
  confirm: { label: string; value: T };
  cancel: { label: string; value: T; hidden?: boolean };
  signal?: AbortSignal;
  abortValue?: T;
}

export interface ShownRequest extends ConfirmRequest {
  id: number;
  answer: (confirmed: boolean) => void;
}

export interface ToastOptions {
  undo?: () => void;
  undoLabel?: string;
  duration?: number;
  onExpire?: () => void;
}

export interface Toast extends ToastOptions {
  id: number;
  message: string;
  duration: number;
}

export const defaultToastMs = 10_000;

let counter = 0;

class FeedbackStore {
  current = $state<ShownRequest | null>(null);
  queue = $state<ShownRequest[]>([]);
  toast = $state<Toast | null>(null);

  private showNext(): void {
    this.current = this.queue[0] ?? null;
    if (this.current) this.queue = this.queue.slice(1);
  }

  // Takes a request off the screen or out of the queue; the next one shows.
  settle(id: number): void {
    if (this.current?.id === id) this.showNext();
    else this.queue = this.queue.filter((request) => request.id !== id);
  }

  private request(fields: ConfirmRequest, onAnswer: (confirmed: boolean) => void): ShownRequest {
    const id = ++counter;
    let settled = false;
    return {
      ...fields,
      id,
      answer: (confirmed) => {
        if (settled) return;
        settled = true;
        this.settle(id);
        onAnswer(confirmed);
      },
    };
  }

  confirm(fields: ConfirmRequest): Promise<boolean> {
    return new Promise((resolve) => {
      const request = this.request(fields, resolve);
      const showing = this.current;
      this.queue = [request, ...this.queue];
      if (showing) showing.answer(false);
      else this.showNext();
    });
  }

  choose<T>(fields: ChooseRequest<T>): Promise<T> {
    const { confirm, cancel, signal, abortValue, ...rest } = fields;
    const abortWith = abortValue !== undefined ? abortValue : cancel.value;
    if (signal?.aborted) return Promise.resolve(abortWith);
    return new Promise((resolve) => {
      let aborted = false;
      const onAbort = () => {
        aborted = true;
        request.answer(false);
      };
      const request = this.request(
        {
          tone: "consequence",
          ...rest,
          confirmLabel: confirm.label,
          cancelLabel: cancel.label,
          hideCancel: cancel.hidden ?? false,
        },
        (confirmed) => {
          signal?.removeEventListener("abort", onAbort);
          resolve(aborted ? abortWith : confirmed ? confirm.value : cancel.value);
        },
      );
      signal?.addEventListener("abort", onAbort, { once: true });
      this.queue = [...this.queue, request];
      if (!this.current) this.showNext();
    });
  }

  showToast(message: string, options: ToastOptions = {}): number {
    const previous = this.toast;
    const id = ++counter;
    this.toast = { ...options, id, message, duration: options.duration ?? defaultToastMs };
    previous?.onExpire?.();
    return id;
  }

  expireToast(id?: number): void {
    const toast = this.toast;
    if (!toast || (id !== undefined && toast.id !== id)) return;
    this.toast = null;
    toast.onExpire?.();
  }

  undoToast(id: number): void {
    const toast = this.toast;
    if (!toast || toast.id !== id) return;
    this.toast = null;
    toast.undo?.();
  }
}

export const feedback = new FeedbackStore();

export const confirm = (request: ConfirmRequest) => feedback.confirm(request);
export const choose = <T>(request: ChooseRequest<T>) => feedback.choose(request);
export const toast = (message: string, options?: ToastOptions) => feedback.showToast(message, options);
export const expireToast = (id?: number) => feedback.expireToast(id);
export const undoToast = (id: number) => feedback.undoToast(id);

setToastSink((text) => toast(text));

// A countdown that pauses while the pointer or focus is on the toast; nested
// pauses must all be released before it runs on.
export class PausableTimer {
  private remaining: number;
  private startedAt = 0;
  private handle: ReturnType<typeof setTimeout> | null = null;
  private pauses = 0;
  private done = false;

  constructor(
    duration: number,
    private readonly onEnd: () => void,
  ) {
    this.remaining = duration;
    this.run();
  }

  private run(): void {
    this.startedAt = Date.now();
    this.handle = setTimeout(() => {
      this.handle = null;
      this.done = true;
      this.onEnd();
    }, this.remaining);
  }

  pause(): void {
    if (this.done) return;
    this.pauses += 1;
    if (this.pauses > 1 || this.handle === null) return;
    clearTimeout(this.handle);
    this.handle = null;
    this.remaining = Math.max(0, this.remaining - (Date.now() - this.startedAt));
  }

  resume(): void {
    if (this.done || this.pauses === 0) return;
    this.pauses -= 1;
    if (this.pauses === 0) this.run();
  }

  cancel(): void {
    this.done = true;
    if (this.handle !== null) clearTimeout(this.handle);
    this.handle = null;
  }
}
