# The layer rule, enforced by the build: a layer links only the layers below it, and sees of
# them only their public headers. Those are linked into a folder of the layer's own in the
# build tree, which is all the layers above get on their include path; a layer's sources see
# their own folder. A backend's header (posix/, win32/), a private header or a header of a
# layer above is then not found, and the build fails on the wrong include.
#
#   stbup_layer(target [PRIVATE_HEADERS name.h ...])
#
# Every header at the top of the layer's folder is public, except those named.
function(stbup_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PRIVATE_HEADERS")
  set(dir "${CMAKE_BINARY_DIR}/layers/${target}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  file(GLOB headers RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  foreach(header ${headers})
    if(NOT header IN_LIST arg_PRIVATE_HEADERS)
      file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${header}" "${dir}/${header}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC "${dir}" PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()
