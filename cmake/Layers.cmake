# The layer rule, enforced by the build: a layer links only the layers below it, and sees of
# them only their public headers. Those are linked into a folder of the layer's own in the
# build tree, which is all the layers above get on their include path; a layer's sources see
# their own folder. A backend's header (posix/, win32/), a private header or a header of a
# layer above is then not found, and the build fails on the wrong include.
#
#   stbup_layer(target [PRIVATE_HEADERS name.h ...])
#
# Every header at the top of the layer's folder is public, except those named.

# Windows lets a standard account make no symbolic link: the headers are copied there, and
# a header that changes makes CMake run again and copy it anew.
file(CREATE_LINK "${CMAKE_CURRENT_LIST_FILE}" "${CMAKE_BINARY_DIR}/layers-link-check"
     RESULT stbup_link_result SYMBOLIC)
file(REMOVE "${CMAKE_BINARY_DIR}/layers-link-check")
if(stbup_link_result EQUAL 0)
  set(STBUP_LAYER_LINKS ON)
else()
  set(STBUP_LAYER_LINKS OFF)
  message(STATUS "No symbolic links here (${stbup_link_result}): the layers' headers are copied")
endif()

function(stbup_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PRIVATE_HEADERS")
  set(dir "${CMAKE_BINARY_DIR}/layers/${target}")
  file(GLOB headers RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  if(arg_PRIVATE_HEADERS)
    list(REMOVE_ITEM headers ${arg_PRIVATE_HEADERS})
  endif()
  if(STBUP_LAYER_LINKS)
    file(REMOVE_RECURSE "${dir}")
    file(MAKE_DIRECTORY "${dir}")
    foreach(header ${headers})
      file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${header}" "${dir}/${header}" SYMBOLIC)
    endforeach()
  else()
    # Copies that have not changed keep their time, so that a new run of CMake rebuilds
    # nothing; what is no longer public goes.
    file(MAKE_DIRECTORY "${dir}")
    file(GLOB present RELATIVE "${dir}" "${dir}/*")
    foreach(name ${present})
      if(NOT name IN_LIST headers OR IS_SYMLINK "${dir}/${name}")
        file(REMOVE_RECURSE "${dir}/${name}")
      endif()
    endforeach()
    foreach(header ${headers})
      configure_file("${CMAKE_CURRENT_SOURCE_DIR}/${header}" "${dir}/${header}" COPYONLY)
    endforeach()
  endif()
  target_include_directories(${target} PUBLIC "${dir}" PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()
