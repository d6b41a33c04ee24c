// Copying plain text to the system clipboard through the web view.

export const COPY_BLOCKED = "Couldn't copy here.";

export async function copyText(text: string): Promise<'copied' | 'blocked'> {
  try {
    if (!navigator.clipboard) return 'blocked';
    await navigator.clipboard.writeText(text);
    return 'copied';
  } catch {
    return 'blocked';
  }
}
