// The What's new sheet: the release notes of the running or the latest version.
import type { PageId } from '../nav';
import { Sheet } from '../widgets/sheet';

export interface WhatsNewProps {
  /** Opened after an update for the running version, rather than for the latest one. */
  justUpdated: boolean;
  onClose: () => void;
  /** A feature's "Try it ›": close and go to its page. */
  onTry: (page: PageId) => void;
}

export default function WhatsNewSheet({ onClose }: WhatsNewProps) {
  return <Sheet title="What's new" onClose={onClose}>{null}</Sheet>;
}
