// The meetings recorder page.
export { RecorderPage as default } from '../meetings/Recorder';
