// The home page.
export default function HomePage() {
  return <div class="page-content" />;
}
