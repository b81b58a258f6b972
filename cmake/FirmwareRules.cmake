# Firmware code (platform/, varstore/, sleepprep/) is freestanding C++ that runs
# in SMRAM: no exceptions, no RTTI, no guarded statics, no stack protector
# runtime, no libstdc++. The symbol check under tests/ proves the result.
function(firmware_library target)
  target_compile_options(${target} PRIVATE
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-use-cxa-atexit
    -Wall -Wextra)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
