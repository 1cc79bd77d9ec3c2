// The microphone choices of the audio pane.

export interface InputDevice {
  name: string;
  isDefault?: boolean;
}

// Stands for null (the system's default input) among device names.
export const systemDefault = "\u0000system-default";

export function microphoneOptions(
  devices: readonly InputDevice[],
  stored: string | null,
  tr: (key: string, ...values: unknown[]) => string,
): Array<{ value: string; label: string }> {
  const options = [{ value: systemDefault, label: tr("System default") }];
  if (stored !== null && !devices.some((device) => device.name === stored)) {
    options.push({ value: stored, label: tr("%@ (not connected)", stored) });
  }
  for (const device of devices) {
    options.push({ value: device.name, label: device.isDefault ? `${device.name} · ${tr("Default")}` : device.name });
  }
  return options;
}
