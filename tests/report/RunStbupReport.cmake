# cmake -DSTBUP=path/to/stbup -DWORK=folder -P RunStbupReport.cmake
#
# The built stbup takes "report" before its own command line and before anything of a run:
# a report is printed with no display, a missing file or an output that cannot be written gives
# 3, a usage error 2 with the usage.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(station [["station":{"host":"line-pc-1","port":"COM1","device":"/dev/ttyUSB0","adapter":""}]])
file(WRITE "${WORK}/boxes.jsonl"
  "{\"time\":\"2026-12-12T10:00:00.040Z\",\"end\":\"2026-12-12T10:00:04.120Z\",${station},"
  "\"result\":\"upgraded\",\"reason\":\"\",\"seconds\":4.08,\"bytes_per_second\":289012,"
  "\"sent\":{\"bytes\":1179169}}\n"
  "{\"time\":\"2026-12-12T10:01:00.000Z\",\"end\":\"2026-12-12T10:02:00.000Z\",${station},"
  "\"result\":\"failed\",\"reason\":\"stopped\",\"seconds\":60}\n"
  "{\"time\":\"2026-12-12T10:0")

function(expect what status out err)
  execute_process(COMMAND "${STBUP}" ${ARGN} RESULT_VARIABLE got OUTPUT_VARIABLE stdout
    ERROR_VARIABLE stderr WORKING_DIRECTORY "${WORK}")
  if(NOT got STREQUAL "${status}" OR NOT stdout MATCHES "${out}" OR NOT stderr MATCHES "${err}")
    message(FATAL_ERROR "${what}: stbup ${ARGN} ended with ${got}, not ${status}\n"
      "standard output:\n${stdout}\nstandard error:\n${stderr}")
  endif()
endfunction()

expect("a report" 0 "\n  upgraded +1 +50[.]0%\n.*\n    stopped +1 +50[.]0%\n.*\n  boxes[.]jsonl:3: not JSON, cut short" "^$"
  report boxes.jsonl --html=page.html)
file(READ "${WORK}/page.html" page)
if(NOT page MATCHES "^<!DOCTYPE html>" OR NOT page MATCHES "</html>\n$")
  message(FATAL_ERROR "page.html is not a whole page:\n${page}")
endif()
expect("a missing file" 3 "^$" "^stbup report: missing[.]jsonl: no such file\n$" report missing.jsonl)
expect("a usage error" 2 "^$" "^stbup report: no record file given\nusage: stbup " report)
expect("the usage" 0 "stbup report FILE[.][.][.]" "^$" report --help)
# A report lost on its way out (a full disc) is no report.
if(EXISTS /dev/full)
  execute_process(COMMAND "${STBUP}" report boxes.jsonl RESULT_VARIABLE got OUTPUT_FILE /dev/full
    ERROR_VARIABLE stderr WORKING_DIRECTORY "${WORK}")
  if(NOT got STREQUAL "3" OR NOT stderr STREQUAL "stbup report: standard output cannot be written\n")
    message(FATAL_ERROR "stbup report > /dev/full ended with ${got}, not 3\nstandard error:\n${stderr}")
  endif()
endif()
message(STATUS "stbup report: made, 3 for a missing file or a full output, 2 for a usage error")
