// The NVAR store format as the image builder writes it. These constants are
// the builder's own copy of the byte layout, kept apart from the driver's
// headers on purpose: tests build their expected images with the builder, so
// a mistake in the driver's constants must not silently repeat here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host::layout {

// Record header: Signature u32, Size u16, Next u24, Flags u8.
inline constexpr uint32_t kSignature = 0x5241564E; // "NVAR"
inline constexpr size_t kHeaderSize = 10;
inline constexpr size_t kOffsetSize = 4;
inline constexpr size_t kOffsetNext = 6;
inline constexpr size_t kOffsetFlags = 9;
inline constexpr size_t kOffsetGuid = 10;
inline constexpr uint32_t kNoNext = 0xFFFFFF;
inline constexpr size_t kMaxRecordSize = 0xFFFE;
inline constexpr size_t kGuidSize = 16;
inline constexpr size_t kMaxGuids = 256;

// Record flags.
inline constexpr uint8_t kRuntime = 0x01;
inline constexpr uint8_t kAsciiName = 0x02;
inline constexpr uint8_t kFullGuid = 0x04;
inline constexpr uint8_t kDataOnly = 0x08;
inline constexpr uint8_t kExtHeader = 0x10;
inline constexpr uint8_t kHwErrorRecord = 0x20;
inline constexpr uint8_t kAuthWrite = 0x40;
inline constexpr uint8_t kValid = 0x80;

// Extended header: ExtAttributes first, ExtSize (u16) last.
inline constexpr uint8_t kExtChecksum = 0x01;
inline constexpr uint8_t kExtAuthMask = 0x30;
inline constexpr size_t kAuthDigestSize = 32;
inline constexpr size_t kAuthHeaderExtSize = 1 + 8 + kAuthDigestSize + 2; // 43
inline constexpr size_t kAuthUpdateExtSize = 1 + 8 + 2;                   // 11

// UEFI attribute bits the record flags are derived from.
inline constexpr uint32_t kAttrNonVolatile = 0x01;
inline constexpr uint32_t kAttrBootService = 0x02;
inline constexpr uint32_t kAttrRuntime = 0x04;
inline constexpr uint32_t kAttrHwErrorRecord = 0x08;
inline constexpr uint32_t kAttrAuthMask = 0x30;

// Firmware volume header (PI specification, volume 3).
inline constexpr size_t kFvOffsetFileSystemGuid = 0x10;
inline constexpr size_t kFvOffsetLength = 0x20;
inline constexpr size_t kFvOffsetSignature = 0x28;
inline constexpr size_t kFvOffsetAttributes = 0x2C;
inline constexpr size_t kFvOffsetHeaderLength = 0x30;
inline constexpr size_t kFvOffsetChecksum = 0x32;
inline constexpr size_t kFvOffsetExtHeaderOffset = 0x34;
inline constexpr size_t kFvOffsetRevision = 0x37;
inline constexpr size_t kFvOffsetBlockMap = 0x38;
inline constexpr uint32_t kFvSignature = 0x4856465F; // "_FVH"
inline constexpr uint16_t kFvHeaderLength = 0x48;
inline constexpr uint8_t kFvRevision = 2;
inline constexpr size_t kFvExtOffsetSize = 0x10; // ExtHeaderSize u32 after FvName
inline constexpr uint32_t kFvExtMinSize = 0x14;

// Read/write enabled with status, sticky write, memory mapped, erase polarity
// 1, 16-byte alignment: what a writable store volume in a board's flash shows.
inline constexpr uint32_t kFvDefaultAttributes = 0x00040E36;

// FFS file header (PI specification, volume 3).
inline constexpr size_t kFfsHeaderSize = 24;
inline constexpr size_t kFfsOffsetHeaderChecksum = 16;
inline constexpr size_t kFfsOffsetFileChecksum = 17;
inline constexpr size_t kFfsOffsetType = 18;
inline constexpr size_t kFfsOffsetAttributes = 19;
inline constexpr size_t kFfsOffsetSize = 20;
inline constexpr size_t kFfsOffsetState = 23;
inline constexpr uint8_t kFfsTypeRaw = 0x01;
inline constexpr uint8_t kFfsFixedFileChecksum = 0xAA; // file checksum not in use

// File state bits, before the inversion that erase polarity 1 applies.
inline constexpr uint8_t kFileHeaderConstruction = 0x01;
inline constexpr uint8_t kFileHeaderValid = 0x02;
inline constexpr uint8_t kFileDataValid = 0x04;
inline constexpr uint8_t kFileMarkedForUpdate = 0x08;
inline constexpr uint8_t kFileDeleted = 0x10;
inline constexpr uint8_t kFileHeaderInvalid = 0x20;
// A file whose header and data are complete.
inline constexpr uint8_t kFileStateDataValid = kFileHeaderConstruction | kFileHeaderValid | kFileDataValid;

} // namespace host::layout
