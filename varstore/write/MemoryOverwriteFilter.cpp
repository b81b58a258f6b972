#include "varstore/write/SetVariable.h"

// Until the keyed lock of the memory-overwrite-request variables is in
// place, every write passes on to WriteVariable.
EFI_STATUS MemoryOverwriteRequestFilter(CHAR16*, EFI_GUID*, UINT32, UINTN, VOID*) { return EFI_UNSUPPORTED; }
