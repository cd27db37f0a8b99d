// Background worker "command-sender": sends the page's commands to the desktop back end and reads
// their answers, so that large argument and answer texts are built and parsed off the page's thread.
import { serveOffThreadRequests } from '../shell/ipcOffThread';

serveOffThreadRequests(self as unknown as Parameters<typeof serveOffThreadRequests>[0]);
