// The policy SMI message, at most 0x4000 bytes, offsets from the buffer start:
//
//   0x00  u32  Signature  "VCPC"                                  in
//   0x04  u32  Revision   1                                       in
//   0x08  u32  Command    WRITE_POLICY_COMMAND_*                  in
//   0x0C  u64  Result     a UEFI status                           out
//   0x14  ...  parameters:
//     is-enabled  0x14 u8  1 = enabled                            out
//     register    0x14     a write-policy entry                   in
//     dump        0x14 u32 PageRequested, 0 starts a dump         in
//                 0x18 u32 TotalSize of the table copy            out
//                 0x1C u32 PageSize, table bytes in this reply    out
//                 0x20 u8  HasMore                                out
//                 0x21 ... PageSize bytes of table data           out
//
// A dump copies the table once at page 0 and then hands it out in pages of
// 16327 bytes, the room left behind the dump fields in a full message.
#pragma once

#include "platform/BaseTypes.h"
#include "platform/Platform.h"
#include "varstore/smi/WritePolicy.h"

inline constexpr UINT32 WRITE_POLICY_SMI_SIGNATURE = 0x43504356; // "VCPC"
inline constexpr UINT32 WRITE_POLICY_SMI_REVISION = 1;

inline constexpr UINT32 WRITE_POLICY_COMMAND_DISABLE = 1;
inline constexpr UINT32 WRITE_POLICY_COMMAND_IS_ENABLED = 2;
inline constexpr UINT32 WRITE_POLICY_COMMAND_REGISTER = 3;
inline constexpr UINT32 WRITE_POLICY_COMMAND_DUMP = 4;
inline constexpr UINT32 WRITE_POLICY_COMMAND_LOCK = 5;

inline constexpr UINTN WRITE_POLICY_SMI_SIGNATURE_OFFSET = 0x00;
inline constexpr UINTN WRITE_POLICY_SMI_REVISION_OFFSET = 0x04;
inline constexpr UINTN WRITE_POLICY_SMI_COMMAND_OFFSET = 0x08;
inline constexpr UINTN WRITE_POLICY_SMI_RESULT_OFFSET = 0x0C;
inline constexpr UINTN WRITE_POLICY_SMI_HEADER_SIZE = 0x14;

inline constexpr UINTN WRITE_POLICY_SMI_ENABLED_OFFSET = 0x14;
inline constexpr UINTN WRITE_POLICY_SMI_ENTRY_OFFSET = 0x14;

inline constexpr UINTN WRITE_POLICY_SMI_PAGE_REQUESTED_OFFSET = 0x14;
inline constexpr UINTN WRITE_POLICY_SMI_TOTAL_SIZE_OFFSET = 0x18;
inline constexpr UINTN WRITE_POLICY_SMI_PAGE_SIZE_OFFSET = 0x1C;
inline constexpr UINTN WRITE_POLICY_SMI_HAS_MORE_OFFSET = 0x20;
inline constexpr UINTN WRITE_POLICY_SMI_PAGE_DATA_OFFSET = 0x21;

inline constexpr UINT32 WRITE_POLICY_DUMP_PAGE_SIZE = 16327;

// The smallest messages each command accepts.
inline constexpr UINTN WRITE_POLICY_SMI_MIN_IS_ENABLED = 0x15;
inline constexpr UINTN WRITE_POLICY_SMI_MIN_REGISTER = 64;
inline constexpr UINTN WRITE_POLICY_SMI_MIN_DUMP = 0x3FE8;

static_assert(WRITE_POLICY_SMI_PAGE_DATA_OFFSET + WRITE_POLICY_DUMP_PAGE_SIZE == WRITE_POLICY_SMI_MIN_DUMP);
static_assert(WRITE_POLICY_SMI_MIN_DUMP <= WRITE_POLICY_SMI_MAX_MESSAGE);

struct SmiContext;

// Behind the policy SMI handler WritePolicySmiHandler (registered under
// WRITE_POLICY_SMI_GUID): serves one message, its result in the reply.
[[nodiscard]] EFI_STATUS ServeWritePolicySmi(SmiContext& Smi, const PlatformContext* Platform, VOID* CommBuffer,
                                             UINTN* CommBufferSize);
