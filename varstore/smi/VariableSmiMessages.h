// The variable SMI's wire format: what the boot-time variable driver (and,
// after ExitBootServices, its runtime part) writes into an SMM communication
// buffer before it raises the SMI, and what the handler writes back.
//
// Every offset counts from the message start, the communication buffer
// rounded up to 8 bytes. Integers are little-endian; names are UCS-2 with a
// terminating 0x0000 and their sizes are in bytes, terminator included. The
// first 8 bytes hold the function code on the way in and the status of the
// service on the way out.
//
// The structures give the fixed part of each message. The handler copies the
// fixed part out of the buffer into SMRAM in one go and reads every field
// from that copy; names and data follow the fixed part in the buffer.
#pragma once

#include <stddef.h>

#include "platform/Guid.h"
#include "varstore/policy/VariableProperty.h"

inline constexpr UINT64 VARIABLE_SMI_GET_VARIABLE = 0xC000000000000000ull;
inline constexpr UINT64 VARIABLE_SMI_GET_NEXT_VARIABLE_NAME = 0xC000000000000001ull;
inline constexpr UINT64 VARIABLE_SMI_SET_VARIABLE = 0xC000000000000002ull;
inline constexpr UINT64 VARIABLE_SMI_QUERY_VARIABLE_INFO = 0xC000000000000003ull;
inline constexpr UINT64 VARIABLE_SMI_LOCK_VARIABLE = 0xC000000000000004ull;
inline constexpr UINT64 VARIABLE_SMI_RUNTIME_NOTICE = 0xC000000000000005ull;
inline constexpr UINT64 VARIABLE_SMI_ARM_WRITE_LOCK = 0xC000000000000006ull;
inline constexpr UINT64 VARIABLE_SMI_SET_VARIABLE_PROPERTY = 0xC000000000000007ull;
inline constexpr UINT64 VARIABLE_SMI_GET_VARIABLE_PROPERTY = 0xC000000000000008ull;

// Messages start on this boundary inside the communication buffer.
inline constexpr UINTN VARIABLE_SMI_MESSAGE_ALIGNMENT = 8;

// The 8-byte header every message has; also the whole of RuntimeNotice and
// ArmWriteLock.
struct VariableSmiHeader {
    UINT64 Function; // in: function code; out: status
};
static_assert(sizeof(VariableSmiHeader) == 8);

// GetVariable and SetVariable; Name (NameSize bytes) and Data (DataSize
// bytes) follow at 0x30, and the message is exactly that long.
struct VariableSmiAccessMessage {
    UINT64 Function;
    EFI_GUID VendorGuid;
    UINT32 Attributes; // GetVariable: out; SetVariable: in
    UINT32 Reserved;
    UINT64 NameSize;
    UINT64 DataSize;   // GetVariable: in room, out data size or the size needed
};
static_assert(sizeof(VariableSmiAccessMessage) == 0x30);
static_assert(offsetof(VariableSmiAccessMessage, Function) == 0x00);
static_assert(offsetof(VariableSmiAccessMessage, VendorGuid) == 0x08);
static_assert(offsetof(VariableSmiAccessMessage, Attributes) == 0x18);
static_assert(offsetof(VariableSmiAccessMessage, Reserved) == 0x1C);
static_assert(offsetof(VariableSmiAccessMessage, NameSize) == 0x20);
static_assert(offsetof(VariableSmiAccessMessage, DataSize) == 0x28);

// GetNextVariableName and LockVariable; the name area (NameSize bytes)
// follows at 0x20, and the message is exactly that long.
struct VariableSmiNameMessage {
    UINT64 Function;
    UINT64 NameSize;     // GetNextVariableName: in room, out size of the name returned or needed
    EFI_GUID VendorGuid; // GetNextVariableName: in previous, out next
};
static_assert(sizeof(VariableSmiNameMessage) == 0x20);
static_assert(offsetof(VariableSmiNameMessage, Function) == 0x00);
static_assert(offsetof(VariableSmiNameMessage, NameSize) == 0x08);
static_assert(offsetof(VariableSmiNameMessage, VendorGuid) == 0x10);

// QueryVariableInfo: exactly these 40 bytes.
struct VariableSmiQueryMessage {
    UINT64 Function;
    UINT32 Attributes;
    UINT32 Reserved;
    UINT64 MaximumVariableStorageSize;   // out
    UINT64 RemainingVariableStorageSize; // out
    UINT64 MaximumVariableSize;          // out
};
static_assert(sizeof(VariableSmiQueryMessage) == 40);
static_assert(offsetof(VariableSmiQueryMessage, Attributes) == 0x08);
static_assert(offsetof(VariableSmiQueryMessage, Reserved) == 0x0C);
static_assert(offsetof(VariableSmiQueryMessage, MaximumVariableStorageSize) == 0x10);
static_assert(offsetof(VariableSmiQueryMessage, RemainingVariableStorageSize) == 0x18);
static_assert(offsetof(VariableSmiQueryMessage, MaximumVariableSize) == 0x20);

// SetVariableProperty and GetVariableProperty; the name follows at 0x38.
// The message must be longer than the fixed part and hold the whole name;
// bytes after the name are allowed.
struct VariableSmiPropertyMessage {
    UINT64 Function;
    EFI_GUID VendorGuid;
    UINT64 NameSize;
    VariableProperty Property; // SetVariableProperty: in; GetVariableProperty: out
};
static_assert(sizeof(VariableSmiPropertyMessage) == 0x38);
static_assert(offsetof(VariableSmiPropertyMessage, VendorGuid) == 0x08);
static_assert(offsetof(VariableSmiPropertyMessage, NameSize) == 0x18);
static_assert(offsetof(VariableSmiPropertyMessage, Property) == 0x20);
