// The variable SMI: how code outside SMM (the boot-time variable driver and,
// once the operating system runs, its runtime part) reaches the variable
// services. It places a request in an SMM communication buffer and raises a
// software SMI; the SMM core calls VariableSmiHandler with that buffer, and
// the handler hands it to ServeVariableSmi below.
//
// The buffer lives in memory that other processors and devices can change
// while the handler runs, so the handler never trusts it twice: it checks
// that the buffer lies outside SMRAM, copies the fixed part of the message
// into SMRAM and reads every size from that copy, hands the services SMRAM
// copies of names and data, and frees every copy before it returns. The
// status of the service goes back in the first 8 bytes of the message.
// Message layouts are in VariableSmiMessages.h.
#pragma once

#include "platform/BoardIo.h"
#include "platform/Platform.h"
#include "platform/SmmServices.h"
#include "varstore/store/PhaseFlags.h"
#include "varstore/write/Mirror.h"

struct StoreContext;
struct FlashContext;
struct WriteContext;
struct PolicyContext;
struct SmiContext;

// Registers the root's VariableSmiHandler with the SMM core under
// NVRAM_MAILBOX_GUID.
[[nodiscard]] EFI_STATUS InstallVariableSmiHandler(const SmiContext& Smi, const PlatformContext* Platform);

// Behind VariableSmiHandler: serves one message. Always EFI_SUCCESS to the
// SMM core. A buffer that fails validation or is shorter than one 8-byte
// header after alignment gets no reply at all. A SetVariable message is a
// caller's write like one through the service (Mirror: the boot-time images
// it brings up to date).
[[nodiscard]] EFI_STATUS ServeVariableSmi(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                          PolicyContext& Policy, SmiContext& Smi, PhaseFlags& Phase,
                                          MirrorState& Mirror, const PlatformContext* Platform, const BOARD_IO* Io,
                                          VOID* CommBuffer, UINTN* CommBufferSize);
