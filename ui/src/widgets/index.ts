// Every widget the pages build from.
export { Banner, Button, Chip, CloseButton, LoadingLine, StatusLine, type ButtonKind, type Tone } from './basic';
export { copyText, COPY_BLOCKED } from './clipboard';
export { RadioChoice, Segmented, Switch, type ChoiceOption, type SegmentOption } from './controls';
export { AddButton, EntryForm, type EntryField } from './form';
export { Icon } from './icons';
export { ExternalLink, openableUrl } from './link';
export { Dropdown, MenuButton, MenuPopup, MultiSelect, type DropdownOption, type MenuButtonItem, type MenuEntry } from './menu';
export { Popover } from './popover';
export { placeBeside } from './placement';
export { ReadoutRow, Row, RowGroup, SectionHead } from './rows';
export { useRunner, DEFAULT_PREFIX, type Runner } from './runner';
export { Sheet } from './sheet';
export { ShortcutDisplay, ShortcutRow } from './shortcut';
export { InfoTip, type TipContent } from './tip';
