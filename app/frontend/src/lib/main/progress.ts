// The processing progress text ("42 % · about 3 min left"), with the time
// left estimated from one baseline kept for the whole page.
import { tr } from "../i18n/translate.svelte";

interface Baseline {
  meetingId: number;
  time: number;
  progress: number;
}

export class ProgressEstimate {
  private baseline: Baseline | null = null;

  text(meetingId: number | null | undefined, progress: number | null | undefined, now: number): string | null {
    if (meetingId === null || meetingId === undefined) {
      this.baseline = null;
      return null;
    }
    if (typeof progress !== "number" || !Number.isFinite(progress)) return null;
    const known = this.baseline;
    if (!known || known.meetingId !== meetingId || progress < known.progress) this.baseline = { meetingId, time: now, progress };
    const base = this.baseline!;
    const elapsed = (now - base.time) / 1000;
    const gained = progress - base.progress;
    const percent = `${Math.min(99, Math.max(0, Math.floor(progress * 100)))} %`;
    if (gained <= 0) return percent;
    const fraction = gained / (1 - base.progress || 1);
    if (fraction < 0.05 || fraction >= 1 || elapsed < 10) return percent;
    const remaining = (elapsed * (1 - fraction)) / fraction;
    const left = remaining < 60 ? tr("less than a minute left") : tr("about %lld min left", Math.max(1, Math.round(remaining / 60)));
    return `${percent} · ${left}`;
  }
}

export const processingProgress = new ProgressEstimate();
export const processingProgressText = (meetingId: number | null | undefined, progress: number | null | undefined, now: number) =>
  processingProgress.text(meetingId, progress, now);
