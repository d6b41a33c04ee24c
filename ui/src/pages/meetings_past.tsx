// The meetings past page.
export { PastPage as default } from '../meetings/Past';
