// Sheet mode name -> the function that draws it. Each function receives the
// sheet context (sheet.js) and may return {update(state), dispose()}.
import {mountConfirm, mountFolder, mountSpace, mountOpenWith, mountOpenApp, mountOpenFile, mountExtension, mountPageDialog} from './dialogs.js';
import {mountSwitch, mountFind, mountWelcome} from './flows.js';
import {mountLibrary} from './library.js';
import {mountPrint} from './print.js';
import {mountSettings, mountProxySheet, mountSpacesSheet} from './settings.js';

export const MODES = {
  welcome: mountWelcome,
  openwith: mountOpenWith,
  openapp: mountOpenApp,
  openfile: mountOpenFile,
  pagedialog: mountPageDialog,
  switch: mountSwitch,
  space: mountSpace,
  spaces: mountSpacesSheet,
  find: mountFind,
  library: mountLibrary,
  settings: mountSettings,
  proxy: mountProxySheet,
  folder: mountFolder,
  confirm: mountConfirm,
  extension: mountExtension,
  print: mountPrint,
};
