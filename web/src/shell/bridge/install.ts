// Hands the native bridge to the shell modules that take it by injection (OriginPro exports, figure
// export). The application frame calls this once at start-up.
import { setFigureBlobSaver } from '../figureExport';
import { setOriginBridge } from '../originClient';
import { saveFileDialog } from './dialogs';
import { invokeCommand, isDesktopRuntime } from './runtime';
import { saveBlobAtomically } from './saveBlob';

export function installNativeBridge(): void {
  setOriginBridge({ isDesktopRuntime, invokeCommand: (name, args) => invokeCommand(name, args), saveFileDialog });
  setFigureBlobSaver((fileName, blob, filterName) => saveBlobAtomically(fileName, blob, filterName));
}
