# Build-time code generation for the daemon's protobuf messages: nanopb C code for the daemon
# (each .proto with its .options file beside it) and Python modules for the test peer.

find_package(nanopb CONFIG REQUIRED)
find_program(NORVO_PROTOC protoc REQUIRED)
find_program(NORVO_PROTOC_GEN_NANOPB protoc-gen-nanopb REQUIRED)

# norvo_nanopb_library(<target> PROTOS <file.proto...>)
# A static library of the nanopb code generated from the given .proto files (relative to the
# current source folder). Consumers include "<name>.pb.h" and get PB_ENABLE_MALLOC, which the
# allocated fields need and with which the packaged nanopb runtime was built.
function(norvo_nanopb_library target)
  cmake_parse_arguments(ARG "" "" "PROTOS" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/nanopb")
  set(sources)
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(name "${proto}" NAME_WE)
    set(source "${CMAKE_CURRENT_SOURCE_DIR}/${proto}")
    get_filename_component(folder "${source}" DIRECTORY)
    add_custom_command(
      OUTPUT "${out}/${name}.pb.c" "${out}/${name}.pb.h"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${out}"
      COMMAND "${NORVO_PROTOC}" "--plugin=protoc-gen-nanopb=${NORVO_PROTOC_GEN_NANOPB}"
              "-I${folder}" "--nanopb_opt=-I${folder}" "--nanopb_out=${out}" "${source}"
      DEPENDS "${source}" "${folder}/${name}.options"
      COMMENT "Generating nanopb code for ${proto}"
      VERBATIM)
    list(APPEND sources "${out}/${name}.pb.c")
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${out}")
  target_compile_definitions(${target} PUBLIC PB_ENABLE_MALLOC)
  target_link_libraries(${target} PUBLIC nanopb::protobuf-nanopb-static)
endfunction()

# norvo_python_messages(<target> OUTPUT_DIR <dir> PROTOS <absolute .proto paths...>)
# Generates <name>_pb2.py for each .proto into <dir> with protoc, for peers that run under
# /usr/bin/python3 with its protobuf package. Each .proto's folder is on the import path.
function(norvo_python_messages target)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR" "PROTOS" ${ARGN})
  set(outputs)
  set(includes)
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(name "${proto}" NAME_WE)
    get_filename_component(folder "${proto}" DIRECTORY)
    list(APPEND outputs "${ARG_OUTPUT_DIR}/${name}_pb2.py")
    list(APPEND includes "-I${folder}")
  endforeach()
  list(REMOVE_DUPLICATES includes)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${ARG_OUTPUT_DIR}"
    COMMAND "${NORVO_PROTOC}" ${includes} "--python_out=${ARG_OUTPUT_DIR}" ${ARG_PROTOS}
    DEPENDS ${ARG_PROTOS}
    COMMENT "Generating Python messages for the test peer"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
