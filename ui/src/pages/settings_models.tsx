// The settings models page.
export default function SettingsModelsPage() {
  return <div class="page-content" />;
}
