// The licences sheet.
import { Sheet } from '../widgets/sheet';

export default function LicencesSheet({ onClose }: { onClose: () => void }) {
  return <Sheet title="Licences" onClose={onClose}>{null}</Sheet>;
}
