// The dictation history page.
export default function DictationHistoryPage() {
  return <div class="page-content" />;
}
