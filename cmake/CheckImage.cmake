# Build step: prints mkimage's verdict on the image being embedded. Only an unreadable
# image fails the build; an image the tool refuses or takes as bare is still embedded.
execute_process(COMMAND "${MKIMAGE}" check "${IMAGE}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
if(rc EQUAL 0)
  message(STATUS "Built-in image: ${out}")
elseif(rc EQUAL 3)
  message(WARNING "Built-in image: ${out}")
else()
  message(FATAL_ERROR "Built-in image: ${err}")
endif()
file(TOUCH "${STAMP}")
