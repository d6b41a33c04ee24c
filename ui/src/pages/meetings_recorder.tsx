// The meetings recorder page.
export default function MeetingsRecorderPage() {
  return <div class="page-content" />;
}
