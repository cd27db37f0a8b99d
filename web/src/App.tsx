// The page's root view.
export { AppShell as App } from './shell/frame/AppShell';
