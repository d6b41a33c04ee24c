// The settings about page.
export default function SettingsAboutPage() {
  return <div class="page-content" />;
}
