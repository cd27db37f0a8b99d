// Entry of the page: the global style sheet and the native bridge, then the stored theme on the page
// root before anything is drawn, then the application frame with the program's workbenches.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './shell/theme/theme.css';
import './shell/theme/workbench.css';
import { applyStoredTheme } from './shell/theme/theme';
import { installTableStacking } from './shell/theme/tableStacking';
import { installNativeBridge } from './shell/bridge';
import { App } from './App';

// The page is drawn once the bridge knows whether a back end is there (at once in the window and in a
// plain web page; after the one-time pairing in a browser tab opened by `nerovix --browser`), so the
// frame never settles into the plain-web mode by mistake.
applyStoredTheme();
installTableStacking(document.body);
void installNativeBridge().then(() => {
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
});
