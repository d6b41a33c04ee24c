// The meetings voices page.
export default function MeetingsVoicesPage() {
  return <div class="page-content" />;
}
