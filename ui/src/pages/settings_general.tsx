// The settings general page.
export default function SettingsGeneralPage() {
  return <div class="page-content" />;
}
