// The check pasting sheet.
import { Sheet } from '../widgets/sheet';

export default function CheckPastingSheet({ onClose }: { onClose: () => void }) {
  return <Sheet title="Check pasting" onClose={onClose}>{null}</Sheet>;
}
