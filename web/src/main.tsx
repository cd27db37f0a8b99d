// Entry of the page: the global style sheet and the native bridge, then the stored theme on the page
// root before anything is drawn, then the application frame.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './shell/theme/theme.css';
import { applyStoredTheme } from './shell/theme/theme';
import { installNativeBridge } from './shell/bridge';
import { AppShell } from './shell/frame/AppShell';

installNativeBridge();
applyStoredTheme();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppShell />
  </StrictMode>,
);
