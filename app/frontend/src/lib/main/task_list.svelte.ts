// The whole task list as the tasks page and the task panel keep it: their
// own copy of `all_action_items`, reloaded whenever the snapshot's meetings
// or open-task count change and on every meeting change.
import { api, onMeetingChanged, rejectionText, Subscriptions } from "../commands";
import { appStore } from "../stores/app.svelte";
import { listedProjects, type ActionItem, type ListedProject } from "./tasks";

export function reloadKey(meetings: readonly unknown[], snapshot: { openTaskCount?: unknown } | null): string {
  return (meetings as Array<{ id?: unknown; status?: unknown }>).map((meeting) => `${String(meeting.id)}:${String(meeting.status)}`).join(",") + "|" + String(snapshot?.openTaskCount ?? "");
}

export class TaskList {
  items = $state<ActionItem[]>([]);
  loaded = $state(false);
  loading = $state(true);
  error = $state<string | null>(null);
  projects = $state<ListedProject[]>([]);
  private loads = 0;

  async load(): Promise<void> {
    const number = ++this.loads;
    this.loading = true;
    this.error = null;
    try {
      const answer = (await api.allActionItems()) as ActionItem[] | null;
      if (number !== this.loads) return;
      this.items = Array.isArray(answer) ? answer : [];
      this.loaded = true;
    } catch (failure) {
      if (number === this.loads) this.error = rejectionText(failure);
    } finally {
      if (number === this.loads) this.loading = false;
    }
  }

  // Call from a component: loads now, follows the snapshot and meeting
  // changes, and returns the clean-up.
  follow(withProjects = true): () => void {
    if (withProjects)
      api.listProjects().then(
        (answer) => (this.projects = listedProjects(answer as never)),
        () => (this.projects = []),
      );
    const subscriptions = new Subscriptions();
    subscriptions.add(onMeetingChanged(() => void this.load())).catch(() => {});
    let last: string | null = null;
    const stop = $effect.root(() => {
      $effect(() => {
        const key = reloadKey(appStore.meetings, appStore.snapshot as never);
        if (key === last) return;
        last = key;
        void this.load();
      });
    });
    return () => {
      subscriptions.close();
      stop();
    };
  }
}
