// The dictation words page.
export default function DictationWordsPage() {
  return <div class="page-content" />;
}
