// The settings privacy page.
export default function SettingsPrivacyPage() {
  return <div class="page-content" />;
}
