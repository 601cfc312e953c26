cmake_minimum_required(VERSION 3.25)
# Draws the structure from the sources' own includes, one arrow per pair of
# folders, and fails on an arrow that runs back up the house or sideways
# between two folders of one floor (and so on any circle).
#
# The floors, lowest first. A folder may include its own headers and those
# of any lower floor. The programs' folders sit on the top floor together.
set(floors
  "text"
  "records"
  "platform"
  "hosts"
  "base platform/linux"
  "platform/linux/files"
  "platform/linux/screen"
  "platform/linux/line"
  "platform/linux/driver"
  "link"
  "ratio"
  "config"
  "run"
  "tests/fakes"
  "tools tests/unit tests/faults tests/integration tests/linux fuzz bench"
  "main")
# No arrow runs up the house.
set(allowed "")

set(floor_of_folder "")
set(folders "")
set(number 0)
foreach(floor ${floors})
  string(REPLACE " " ";" members "${floor}")
  foreach(folder ${members})
    list(APPEND folders ${folder})
    set(floor_${folder} ${number})
  endforeach()
  math(EXPR number "${number} + 1")
endforeach()

# The folder that a path inside the project belongs to: the longest folder
# of the list that it lies in.
function(folder_of path out)
  set(best "")
  foreach(folder ${folders})
    string(LENGTH "${folder}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${folder}/")
      string(LENGTH "${best}" best_length)
      if(length GREATER best_length)
        set(best ${folder})
      endif()
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(sources "")
foreach(folder ${folders})
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h)
  list(APPEND sources ${found})
endforeach()
list(REMOVE_DUPLICATES sources)
set(edges "")
set(wrong "")
foreach(source ${sources})
  folder_of(${source} from)
  if(from STREQUAL "")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^#include \"[^\"]+\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    folder_of(${header} to)
    if(to STREQUAL "" OR to STREQUAL from)
      continue()
    endif()
    list(APPEND edges "${from} -> ${to}")
    if(NOT floor_${to} LESS floor_${from})
      if(NOT "${source} -> ${to}" IN_LIST allowed)
        list(APPEND wrong "${source} includes ${header}")
      endif()
    endif()
  endforeach()
endforeach()

# The drawing: each arrow with the number of includes that make it.
list(SORT edges)
set(drawing "")
set(last "")
set(count 0)
foreach(edge ${edges} "")
  if(NOT edge STREQUAL last)
    if(NOT last STREQUAL "")
      string(APPEND drawing "  ${last} (${count})\n")
    endif()
    set(last "${edge}")
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
endforeach()
message(STATUS "The includes between folders:\n${drawing}")

if(wrong)
  list(JOIN wrong "\n" report)
  message(FATAL_ERROR "Includes that run back up or sideways:\n${report}")
endif()
message(STATUS "No include runs back up the house")
