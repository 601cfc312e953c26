# Fails when a source of the five subsystems or of their ground floor includes a POSIX or Linux header:
# everything the core needs of the system goes through the platform seam.
file(GLOB_RECURSE sources
  ${SOURCE_DIR}/text/*.[ch]* ${SOURCE_DIR}/records/*.[ch]* ${SOURCE_DIR}/hosts/*.[ch]* ${SOURCE_DIR}/base/*.[ch]* ${SOURCE_DIR}/run/*.[ch]* ${SOURCE_DIR}/config/*.[ch]*
  ${SOURCE_DIR}/ratio/*.[ch]* ${SOURCE_DIR}/link/*.[ch]*)
set(found "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^#include <(unistd|fcntl|poll|termios|dirent|signal|pthread|netdb|strings)\\.h>|^#include <(sys|netinet|arpa|linux)/")
  foreach(line ${lines})
    list(APPEND found "${source}: ${line}")
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n" report)
  message(FATAL_ERROR "The core includes system headers:\n${report}")
endif()
list(LENGTH sources count)
message(STATUS "The core includes no POSIX header: ${count} files")
