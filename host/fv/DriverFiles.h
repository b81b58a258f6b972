// The two drivers as firmware files a board's firmware volume can take:
// SMM files (type EFI_FV_FILETYPE_SMM) of a PE32 section with the .efi image,
// the dependency expressions that hold the SMM core back until what each
// driver's entry needs is installed, and the driver's name. Both files
// together make one firmware volume.
//
// Dependencies. The DXE dependency expression is evaluated on the boot
// protocol database before the image is handed to the SMM core: both drivers
// locate SMM Base2 there, VarStoreSmm also SMM Access2 (its SMRAM ranges).
// The SMM expression is evaluated on the SMM protocol database: VarStoreSmm
// needs the flash-access protocol to load its store; SleepPrepSmm needs the
// Sx and power-button dispatchers to register its handlers, and the variable
// protocol VarStoreSmm installs, so that its setup variables come from
// VarStoreSmm's store.
#pragma once

#include <cstdint>
#include <vector>

#include "host/fv/FirmwareFiles.h"

namespace host::fv {

// The files' names (FFS file GUIDs).
inline constexpr EFI_GUID kVarStoreSmmFileGuid = {
    0x6C2F9E31, 0x4A8B, 0x4D2E, {0x9B, 0x1F, 0x3E, 0x57, 0x0C, 0xA4, 0x62, 0xD8}};
inline constexpr EFI_GUID kSleepPrepSmmFileGuid = {
    0xB3A4E7D2, 0x5C19, 0x4F60, {0x8E, 0x2A, 0x71, 0xD0, 0x9B, 0x34, 0xC5, 0x1E}};

FirmwareFile VarStoreSmmFile(std::vector<std::uint8_t> pe32);
FirmwareFile SleepPrepSmmFile(std::vector<std::uint8_t> pe32);

} // namespace host::fv
