// The companion pane's view of pairings and of a shown QR offer.
import { translator } from "../i18n/translate.svelte";

export interface CompanionPairing {
  id: string;
  state: string;
  deviceName?: string | null;
  createdAt: number;
  expiresAt?: number | null;
  claimedAt?: number | null;
  lastSeenAt?: number | null;
  claimCode?: string | null;
}
export interface CompanionStatus {
  enabled: boolean;
  listening: boolean;
  port?: number | null;
  error?: string | null;
  pairings: CompanionPairing[];
  receivedThisSession: number;
}
export interface PairingOffer {
  id: string;
  qrSvg: string;
  expiresAt: number;
}

export type OfferState = "showing" | "expired" | "paired";

export const remainingSeconds = (offer: PairingOffer, now: number) => Math.max(0, Math.floor(offer.expiresAt - now));

export function offerState(offer: PairingOffer, status: CompanionStatus | null, now: number): OfferState {
  if (status?.pairings.some((pairing) => pairing.id === offer.id && pairing.state === "active")) return "paired";
  return remainingSeconds(offer, now) === 0 ? "expired" : "showing";
}

// 9:05 — minutes unpadded.
export const countdown = (seconds: number) => `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;

// Active first, then the most recently seen (or created), newest first; the
// offer's own pairing shows once it is paired.
export function listedPairings(status: CompanionStatus, offer: PairingOffer | null): CompanionPairing[] {
  const when = (pairing: CompanionPairing) => pairing.lastSeenAt ?? pairing.createdAt;
  return status.pairings
    .filter((pairing) => !offer || pairing.id !== offer.id || pairing.state === "active")
    .sort((a, b) => Number(b.state === "active") - Number(a.state === "active") || when(b) - when(a));
}

export function pairingTime(seconds: number): string {
  const locale = translator.language === "de" ? "de-DE" : "en-GB";
  return new Date(seconds * 1000).toLocaleString(locale, { dateStyle: "medium", timeStyle: "short" });
}

export const qrAddress = (svg: string) => "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg);
