// The page's root view: the application frame with the program's workbenches.
import { AppShell } from './shell/frame/AppShell';
import { WORKBENCHES } from './workbenches';

export function App() {
  return <AppShell workbenches={WORKBENCHES} />;
}
