// Hands the native bridge to the shell modules that take it by injection (OriginPro exports, figure
// export) and starts looking for the back end. The application frame calls this once at start-up.
import { setFigureBlobSaver } from '../figureExport';
import { setOriginBridge } from '../originClient';
import { connectIpc } from '../transport';
import { saveFileDialog } from './dialogs';
import { invokeCommand, isDesktopRuntime } from './runtime';
import { saveBlobAtomically } from './saveBlob';

/**
 * Installs the bridge. The answer settles once the page knows whether it has a back end: at once in
 * the program's window (the key is injected), after the one-time pairing in a browser tab opened by
 * `nerovix --browser`, and at once (without any request) in a plain web page. Render after it so
 * that `isDesktopRuntime` already holds its final answer on the first render.
 */
export function installNativeBridge(): Promise<void> {
  setOriginBridge({ isDesktopRuntime, invokeCommand: (name, args) => invokeCommand(name, args), saveFileDialog });
  setFigureBlobSaver((fileName, blob, filterName) => saveBlobAtomically(fileName, blob, filterName));
  return connectIpc().then(
    () => undefined,
    () => undefined,
  );
}
