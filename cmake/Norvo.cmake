# Project-wide helpers for targets and tests.

# Warnings for the project's own code (never for generated code).
function(norvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    $<IF:$<CXX_COMPILER_ID:GNU>,-Wshadow=local,-Wshadow>
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
  if(NORVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A sanitizer that the whole build is compiled with (the asan, tsan and fuzz presets): address
# (with undefined-behaviour checks), thread, or empty for none. The flags come from the preset's
# compiler flags.
set(NORVO_SANITIZER "" CACHE STRING "Sanitizer of the whole build (set by a preset), or empty")

# Builds and links a target with a sanitizer: address (with undefined-behaviour checks) or thread.
# In a build that is sanitized as a whole the target keeps the build's sanitizer instead, since
# two sanitizers cannot share one process: a thread-checked test then runs address-checked.
function(norvo_sanitize target kind)
  if(NORVO_SANITIZER)
    return()
  endif()
  if(kind STREQUAL "address")
    set(flags -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  elseif(kind STREQUAL "thread")
    set(flags -fsanitize=thread -fno-omit-frame-pointer)
  else()
    message(FATAL_ERROR "norvo_sanitize: unknown sanitizer '${kind}'")
  endif()
  target_compile_options(${target} PRIVATE ${flags})
  target_link_options(${target} PRIVATE ${flags})
endfunction()

# norvo_add_gtest(<name> LABEL <label> SOURCES <files...> [LIBRARIES <libs...>]
#                 [SANITIZE address|thread] [PROPERTIES <ctest properties...>])
# A GoogleTest executable whose cases are registered one by one with ctest under <label>.
function(norvo_add_gtest name)
  cmake_parse_arguments(ARG "" "LABEL;SANITIZE" "SOURCES;LIBRARIES;PROPERTIES" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "norvo_add_gtest(${name}): LABEL is required")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gmock GTest::gtest_main)
  norvo_warnings(${name})
  if(ARG_SANITIZE)
    norvo_sanitize(${name} ${ARG_SANITIZE})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABEL}" ${ARG_PROPERTIES})
endfunction()

# norvo_add_library_with_sanitized_variants(<name> SOURCES <files...>
#     [LIBRARIES <libs...>] [VARIANT_LIBRARIES <libs...>])
# A static library <name> plus <name>_asan and <name>_tsan built with the address and thread
# sanitizers, so sanitized tests run the library's own code instrumented. VARIANT_LIBRARIES are
# libraries made by this function: each variant links the matching variant of them.
function(norvo_add_library_with_sanitized_variants name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;VARIANT_LIBRARIES" ${ARGN})
  foreach(variant IN ITEMS "" address thread)
    if(variant STREQUAL "")
      set(suffix "")
    elseif(variant STREQUAL "address")
      set(suffix "_asan")
    else()
      set(suffix "_tsan")
    endif()
    set(target ${name}${suffix})
    add_library(${target} STATIC ${ARG_SOURCES})
    list(TRANSFORM ARG_VARIANT_LIBRARIES APPEND "${suffix}" OUTPUT_VARIABLE variant_libraries)
    target_link_libraries(${target} PUBLIC ${variant_libraries} ${ARG_LIBRARIES})
    norvo_warnings(${target})
    if(NOT variant STREQUAL "")
      norvo_sanitize(${target} ${variant})
    endif()
  endforeach()
endfunction()
