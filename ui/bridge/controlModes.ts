import type { ControlMode } from './protocol';

// The control modes as both pickers offer them, in this order: the header shows the labels alone,
// the settings dialog shows each label with its description as the tooltip. The daemon applies the
// mode; the page never holds an action back by itself.
export interface ControlModeChoice {
  readonly mode: ControlMode;
  readonly label: string;
  readonly description: string;
}

export const CONTROL_MODE_CHOICES: readonly ControlModeChoice[] = [
  { mode: 'manual', label: 'Manual', description: 'Approve every action' },
  { mode: 'co-pilot', label: 'Co-pilot', description: 'Approve only mutations' },
  { mode: 'auto-pilot', label: 'Auto', description: 'Run everything unattended' },
];

export const CONTROL_MODE_GROUP_LABEL = 'Control mode';
export const CONTROL_MODE_ROW_DESCRIPTION = 'How much the agent does before asking you';
