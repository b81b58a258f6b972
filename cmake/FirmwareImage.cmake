# The drivers as PE32+ SMM driver images (VarStoreSmm.efi, SleepPrepSmm.efi),
# built beside the host libraries from the same sources: clang for the
# x86_64-unknown-windows target (the UEFI x64 binding is the Microsoft one)
# with the firmware rules of FirmwareRules.cmake, linked by lld-link with no
# library at all. Whatever compiler builds the host, the images come from
# clang and lld, so they are the same on every machine.
#
#   -mno-stack-arg-probe   no __chkstk calls for frames above 4 KiB, and
#   -Wframe-larger-than    a frame above 4 KiB (the largest is 3.5 KiB) fails
#                          the build instead of skipping a guard page
#   function/data sections with /opt:ref: only what the entry reaches
#   /Brepro                no time stamp: a relink is byte-identical
find_program(VARSTORE_IMAGE_CLANGXX NAMES clang++ clang++-14 clang++-15 clang++-16 DOC "clang++ for the PE images")
find_program(VARSTORE_IMAGE_LINKER NAMES lld-link lld-link-14 lld-link-15 lld-link-16 DOC "lld-link for the PE images")
if(NOT VARSTORE_IMAGE_CLANGXX OR NOT VARSTORE_IMAGE_LINKER)
  message(FATAL_ERROR "The driver images need clang++ and lld-link (scripts/install-deps.sh installs clang and lld); "
                      "-DVARSTORE_IMAGES=OFF builds without them.")
endif()

set(VARSTORE_IMAGE_DIR ${PROJECT_BINARY_DIR}/images)
set(VARSTORE_IMAGE_FLAGS
  --target=x86_64-unknown-windows -std=c++20 -Os
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fshort-wchar -mno-red-zone -mgeneral-regs-only
  -mno-stack-arg-probe -Wframe-larger-than=4096 -ffunction-sections -fdata-sections
  -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR})

# firmware_image_objects(<out-var> <source>... [EXTRA_FLAGS <flag>...]): one
# object per source under images/obj/, with header dependencies.
function(firmware_image_objects out)
  cmake_parse_arguments(O "" "" "EXTRA_FLAGS" ${ARGN})
  set(objects)
  foreach(source ${O_UNPARSED_ARGUMENTS})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    set(object ${VARSTORE_IMAGE_DIR}/obj/${relative}.obj)
    get_filename_component(object_dir ${object} DIRECTORY)
    add_custom_command(OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
      COMMAND ${VARSTORE_IMAGE_CLANGXX} ${VARSTORE_IMAGE_FLAGS} ${O_EXTRA_FLAGS} -MD -MF ${object}.d
              -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Building image object ${relative}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

# The sources of a firmware library target, as absolute paths.
function(firmware_library_sources out target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(result)
  foreach(source ${sources})
    if(NOT IS_ABSOLUTE ${source})
      set(source ${dir}/${source})
    endif()
    list(APPEND result ${source})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# firmware_image(<name> ENTRY <symbol> OBJECTS <object>...): links
# images/<name>.efi as an SMM driver image (PE subsystem EFI boot-service
# driver, as PI gives SMM drivers) and a target <name>_image that builds it.
function(firmware_image name)
  cmake_parse_arguments(I "" "ENTRY" "OBJECTS" ${ARGN})
  set(image ${VARSTORE_IMAGE_DIR}/${name}.efi)
  add_custom_command(OUTPUT ${image}
    COMMAND ${VARSTORE_IMAGE_LINKER} /nologo /nodefaultlib /entry:${I_ENTRY} /subsystem:efi_boot_service_driver
            /opt:ref /Brepro /debug:none /out:${image} ${I_OBJECTS}
    DEPENDS ${I_OBJECTS}
    COMMENT "Linking ${name}.efi"
    VERBATIM)
  add_custom_target(${name}_image ALL DEPENDS ${image})
endfunction()
