// Status-code reporting (PI specification, volume 3), trimmed.
#pragma once

#include "platform/Guid.h"
#include "platform/Status.h"

using EFI_STATUS_CODE_TYPE = UINT32;
using EFI_STATUS_CODE_VALUE = UINT32;

// The header in front of the extended data of a report; the payload follows it.
struct EFI_STATUS_CODE_DATA {
    UINT16 HeaderSize;
    UINT16 Size;
    EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);

inline constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 0x00000001;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MAJOR = 0x80000000;

// The values this firmware reports.
inline constexpr EFI_STATUS_CODE_VALUE NVRAM_PROGRESS_STORE_RESET = 0x03108001;
inline constexpr EFI_STATUS_CODE_VALUE NVRAM_PROGRESS_DEFAULTS_REBUILT = 0x03108002;
inline constexpr EFI_STATUS_CODE_VALUE NVRAM_ERROR_FLASH_FAILURE = 0x00051008;
// Errors that lose variables or refuse what a peer handed over. Each carries
// an NvramStatusDetail as extended data.
inline constexpr EFI_STATUS_CODE_VALUE NVRAM_ERROR_VARIABLES_DROPPED = 0x00051009;
inline constexpr EFI_STATUS_CODE_VALUE NVRAM_ERROR_HANDOVER_REFUSED = 0x0005100A;
inline constexpr EFI_STATUS_CODE_VALUE NVRAM_ERROR_STORE_DAMAGED = 0x0005100B;

// GUID of the extended data of those three codes.
inline constexpr EFI_GUID NVRAM_STATUS_DETAIL_GUID = {0x6B0D4E31, 0x58C2, 0x4F0A, {0x9E, 0x47, 0x1C, 0x83, 0xA5, 0x2D, 0x60, 0xB9}};

// NvramStatusDetail, 12 bytes, little-endian, after the EFI_STATUS_CODE_DATA header:
//   0x00 u32 Count    variables dropped (NVRAM_ERROR_VARIABLES_DROPPED); records found in the store that
//                     start-up does not serve (NVRAM_ERROR_STORE_DAMAGED with a record reason); variables
//                     salvaged (NVRAM_DETAIL_SALVAGED); else 0
//   0x04 u32 Offset   byte offset in the store image of the (first) damage, else 0
//   0x08 u8  Copy     NVRAM_DETAIL_COPY_*
//   0x09 u8  Reason   NVRAM_DETAIL_*
//   0x0A u16 Lost     damaged records a rebuild left behind (NVRAM_DETAIL_SALVAGED), else 0
inline constexpr UINT16 NVRAM_STATUS_DETAIL_SIZE = 12;
// NVRAM_ERROR_VARIABLES_DROPPED names the first variable it dropped (in store
// order) after the detail:
//   0x0C GUID      its vendor GUID
//   0x1C CHAR16[]  its name and a 0x0000; a name of more than
//                  NVRAM_DROPPED_NAME_MAX characters is cut to that many
inline constexpr UINTN NVRAM_DROPPED_NAME_MAX = 64;
inline constexpr UINT8 NVRAM_DETAIL_COPY_MAIN = 0;   // the main (first) flash copy, or a memory store
inline constexpr UINT8 NVRAM_DETAIL_COPY_BACKUP = 1; // the backup flash copy
inline constexpr UINT8 NVRAM_DETAIL_COPY_BOOT_IMAGE = 2; // the boot-time driver's image

inline constexpr UINT8 NVRAM_DETAIL_SECOND_PASS = 1;        // a rebuild kept only the essential variables
inline constexpr UINT8 NVRAM_DETAIL_SIZE_MISMATCH = 2;      // a handed-over image of the wrong size
inline constexpr UINT8 NVRAM_DETAIL_BAD_RECORD_SIZE = 3;    // a record whose size ends the walk
inline constexpr UINT8 NVRAM_DETAIL_BAD_HEADER = 4;         // a copy without a valid store header
inline constexpr UINT8 NVRAM_DETAIL_BAD_LENGTH = 5;         // a copy whose FvLength is not the store size
inline constexpr UINT8 NVRAM_DETAIL_NOT_USABLE = 6;         // a copy whose state marks it not usable
inline constexpr UINT8 NVRAM_DETAIL_SALVAGED = 7;           // a rebuild kept the intact records behind damage
inline constexpr UINT8 NVRAM_DETAIL_BAD_RECORD = 8;         // a record whose flags, checksum or size is wrong
inline constexpr UINT8 NVRAM_DETAIL_BAD_NAME = 9;           // a record whose name has no terminator
inline constexpr UINT8 NVRAM_DETAIL_NO_GUID = 10;           // a record whose GUID index has no table entry
inline constexpr UINT8 NVRAM_DETAIL_HEADER_REBUILT = 11;    // a copy whose header alone was damaged, used
inline constexpr UINT8 NVRAM_DETAIL_AUTH_EXTENDED_HEADER = 12; // an authenticated record's extended header not as written
inline constexpr UINT8 NVRAM_DETAIL_KEY_SIGNATURE_LISTS = 13; // a key variable's data not valid signature lists
// "DeploymentModeNv" holds no Secure Boot mode (above 3); User mode is used.
inline constexpr EFI_STATUS_CODE_VALUE NVRAM_ERROR_SECURE_BOOT_MODE = 0x0005100C;
// The stored Secure Boot mode was out of step with PK (a power cut between
// the key's write and the mode's); "DeploymentModeNv" was rewritten to match.
inline constexpr EFI_STATUS_CODE_VALUE NVRAM_ERROR_SECURE_BOOT_MODE_REPAIRED = 0x0005100D;
// An authenticated variable whose stored time stamp, signer or key lists
// cannot be read as written; every write that needs them is refused. Its
// NvramStatusDetail (Offset: the record at fault; Reason
// NVRAM_DETAIL_AUTH_EXTENDED_HEADER or NVRAM_DETAIL_KEY_SIGNATURE_LISTS) is
// followed by the variable's vendor GUID and name, laid out as for
// NVRAM_ERROR_VARIABLES_DROPPED.
inline constexpr EFI_STATUS_CODE_VALUE NVRAM_ERROR_AUTH_RECORD_UNREADABLE = 0x0005100E;

struct EFI_STATUS_CODE_RUNTIME_PROTOCOL {
    EFI_STATUS(EFIAPI* ReportStatusCode)(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                         const EFI_GUID* CallerId, EFI_STATUS_CODE_DATA* Data);
};

struct EFI_SMM_STATUS_CODE_PROTOCOL {
    EFI_STATUS(EFIAPI* ReportStatusCode)(const EFI_SMM_STATUS_CODE_PROTOCOL* This, EFI_STATUS_CODE_TYPE Type,
                                         EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID* CallerId,
                                         EFI_STATUS_CODE_DATA* Data);
};
