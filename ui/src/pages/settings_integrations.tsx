// The settings integrations page.
export default function SettingsIntegrationsPage() {
  return <div class="page-content" />;
}
