// Every widget the pages build from.
export { Banner, Button, Chevron, Chip, CloseButton, Disclosure, LoadingLine, StatusLine, type ButtonKind, type Tone } from './basic';
export { copyText, COPY_BLOCKED } from './clipboard';
export { RadioChoice, Segmented, Switch, type ChoiceOption, type SegmentOption } from './controls';
export { AddButton, EntryForm, type EntryField } from './form';
export { Icon } from './icons';
export { LevelBar } from './level_meter';
export { ExternalLink, openableUrl, SUPPORT_MAIL } from './link';
export { Dropdown, MenuButton, MenuPopup, MultiSelect, type DropdownOption, type MenuButtonItem, type MenuEntry } from './menu';
export { OrderList } from './order_list';
export { Popover } from './popover';
export { placeBeside } from './placement';
export { ChangeRow, ReadoutRow, Row, RowGroup, SectionHead } from './rows';
export { useRunner, DEFAULT_PREFIX, type Runner } from './runner';
export { SettingSwitch } from './setting_switch';
export { Sheet } from './sheet';
export { ShortcutDisplay, ShortcutRow } from './shortcut';
export { InfoTip, type TipContent } from './tip';
