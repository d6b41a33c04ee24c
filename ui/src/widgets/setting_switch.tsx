// A settings switch that saves itself through its command and shows the failure under it.
import { StatusLine } from './basic';
import { Switch } from './controls';
import { useRunner } from './runner';

export function SettingSwitch({ label, checked, cmd, argName, prefix }: { label: string; checked: boolean; cmd: string; argName: string; prefix: string }) {
  const runner = useRunner(prefix);
  return (
    <div class="row-stack">
      <Switch label={label} hideLabel checked={checked} disabled={runner.pending} onChange={(on) => void runner.runSetting(cmd, { [argName]: on })} />
      <StatusLine text={runner.status} />
    </div>
  );
}
