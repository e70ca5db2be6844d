// The web key of Internet clients, obtained from the outside library Sealkit.
#pragma once

// Obtains WebKey when it is still empty: loads "Sealkit.dll" from the program folder, calls
// its GetGuid(KeyGuid, the build's tag, a zeroed 32-byte buffer) and keeps the text left in
// the buffer; unloads the library. A missing library or export, or an error inside, leaves
// WebKey empty and shows nothing (the next call tries again). The first success wins; the key
// then stays for the run. Any thread (the main thread and the domain thread call it). True
// when WebKey is not empty afterwards.
bool UpdateWebKey();
