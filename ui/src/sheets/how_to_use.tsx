// The how to use sheet.
import { Sheet } from '../widgets/sheet';

export default function HowToUseSheet({ onClose }: { onClose: () => void }) {
  return <Sheet title="How to use Dravo" onClose={onClose}>{null}</Sheet>;
}
