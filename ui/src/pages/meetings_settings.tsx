// The meetings settings page.
export default function MeetingsSettingsPage() {
  return <div class="page-content" />;
}
