// The header that precedes the records of the main store in flash: a firmware
// volume header (PI specification, volume 3) and one raw file header that
// holds the records.
#pragma once

#include "platform/BaseTypes.h"

inline constexpr UINTN FV_OFFSET_LENGTH = 0x20;          // u64, equals the store size
inline constexpr UINTN FV_OFFSET_SIGNATURE = 0x28;       // u32 "_FVH"
inline constexpr UINTN FV_OFFSET_HEADER_LENGTH = 0x30;   // u16, exactly 0x48
inline constexpr UINTN FV_OFFSET_EXT_HEADER_OFFSET = 0x34; // u16
inline constexpr UINT32 FV_SIGNATURE = 0x4856465F;       // "_FVH"
inline constexpr UINT16 FV_HEADER_LENGTH = 0x48;
inline constexpr UINT16 FV_EXT_OFFSET_MIN = 0x48;
inline constexpr UINT16 FV_EXT_OFFSET_MAX = 0xD4;
inline constexpr UINT32 FV_EXT_SIZE_MIN = 0x14;
inline constexpr UINT32 FV_EXT_SIZE_MAX = 0xA0;
inline constexpr UINTN FV_EXT_OFFSET_SIZE = 0x10;        // u32 ExtHeaderSize inside the extension

// The raw file that holds the records.
inline constexpr UINTN FFS_FILE_HEADER_SIZE = 24;
inline constexpr UINTN FFS_OFFSET_NAME = 0;
inline constexpr UINTN FFS_OFFSET_TYPE = 18;
inline constexpr UINTN FFS_OFFSET_SIZE = 20;             // u24
inline constexpr UINTN FFS_OFFSET_STATE = 23;            // stored inverted (erase polarity 1)
inline constexpr UINT8 EFI_FV_FILETYPE_RAW = 0x01;

// File state bits (after inversion of the stored byte).
inline constexpr UINT8 EFI_FILE_HEADER_CONSTRUCTION = 0x01;
inline constexpr UINT8 EFI_FILE_HEADER_VALID = 0x02;
inline constexpr UINT8 EFI_FILE_DATA_VALID = 0x04;
inline constexpr UINT8 EFI_FILE_MARKED_FOR_UPDATE = 0x08;
inline constexpr UINT8 EFI_FILE_DELETED = 0x10;
inline constexpr UINT8 EFI_FILE_HEADER_INVALID = 0x20;
