// The meetings voices page.
export { VoicesPage as default } from '../meetings/Voices';
