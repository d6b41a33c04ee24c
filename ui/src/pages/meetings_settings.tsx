// The meetings settings page.
export { MeetingsSettingsPage as default } from '../meetings/MeetingsSettings';
