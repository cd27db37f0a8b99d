// The application's version text and build label, from the front end's own copy of the package
// record (only the version is used). The rail and the About dialog show them; pulse analyses and
// project files record them.
import appPackage from './appPackage.json';

export const APP_VERSION: string = appPackage.version;
export const BUILD_COMMIT = 'working-tree';
