// The integrations page: the calendar sources and when Dravo asks to record.
import { CalendarBlock } from '../integrations/CalendarBlock';
import { settingsStore, useStore } from '../stores';
import { LoadingLine } from '../widgets';
import './pages.css';

export default function SettingsIntegrationsPage() {
  const { value: s, error } = useStore(settingsStore);
  if (!s) return error ? null : <LoadingLine />;
  return (
    <div class="page-content">
      <CalendarBlock s={s} />
    </div>
  );
}
