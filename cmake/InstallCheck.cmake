# Installs the build into a scratch prefix and fails when the wrapper for
# hosts, a host recipe, the example logrotate file or a guide is not where
# the README says.
set(prefix ${BUILD_DIR}/install-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(file bin/kelbrant bin/kelbrant-door share/kelbrant/examples/hosts/synchronet/install-xtrn.ini
             share/kelbrant/examples/hosts/wwiv/chains.json
             share/kelbrant/examples/KELBRANT.CFG share/kelbrant/examples/logrotate/kelbrant
             share/doc/kelbrant/README.md share/doc/kelbrant/docs/synchronet.md
             share/doc/kelbrant/docs/wwiv.md share/doc/kelbrant/docs/other-hosts.md
             share/doc/kelbrant/docs/configuration.md share/doc/kelbrant/docs/displays.md
             share/doc/kelbrant/docs/tools.md share/doc/kelbrant/docs/troubleshooting.md)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND test -x ${prefix}/bin/kelbrant-door RESULT_VARIABLE executable)
if(NOT executable EQUAL 0)
  message(FATAL_ERROR "bin/kelbrant-door is not executable")
endif()
file(REMOVE_RECURSE ${prefix})
