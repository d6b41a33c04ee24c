// The settings devices page.
export default function SettingsDevicesPage() {
  return <div class="page-content" />;
}
