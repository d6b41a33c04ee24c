// The dictation settings page.
export default function DictationSettingsPage() {
  return <div class="page-content" />;
}
