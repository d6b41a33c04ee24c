// The meetings past page.
export default function MeetingsPastPage() {
  return <div class="page-content" />;
}
