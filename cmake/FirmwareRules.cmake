# Firmware code (platform/, varstore/, sleepprep/) is freestanding C++ that runs
# in SMRAM: no exceptions, no RTTI, no guarded statics, no stack protector
# runtime, no libstdc++. The symbol check under tests/ proves the result.
#
# The code is generated as an SMM build generates it: no red zone (an SMI or
# exception may push onto the stack below the stack pointer at any time),
# no SSE or MMX registers (SMM entry does not save them for the drivers),
# 16-bit wchar_t as UEFI's CHAR16, and no hosted library assumed. Every
# table between the drivers and the platform uses the UEFI x64 calling
# convention (EFIAPI, platform/BaseTypes.h). Warnings are errors.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-mgeneral-regs-only VARSTORE_HAS_GENERAL_REGS_ONLY)
if(VARSTORE_HAS_GENERAL_REGS_ONLY)
  set(VARSTORE_NO_VECTOR_REGS -mgeneral-regs-only)
else()
  set(VARSTORE_NO_VECTOR_REGS -mno-sse -mno-mmx)
endif()

function(firmware_library target)
  target_compile_options(${target} PRIVATE
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-use-cxa-atexit
    -ffreestanding -fshort-wchar -mno-red-zone ${VARSTORE_NO_VECTOR_REGS}
    -Wall -Wextra -Werror)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
