# The layering check on small trees: a clean tree passes, and each slip below,
# made in a copy of it, fails with the message that names it.
# Run as: cmake -DCHECK=<CheckLayers.cmake> -DWORK_DIR=<scratch folder> -P layering_check_test.cmake

cmake_minimum_required(VERSION 3.25)

# A tree whose folders keep to their READMEs, relative includes and a
# folder of which only listed headers may be used included.
function(write_clean_tree root)
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/src/base/README.md "# base\n\nMay depend on: Boost.Asio, spdlog.\n")
  file(WRITE ${root}/src/base/log.hpp "#pragma once\n#include <boost/asio/post.hpp>\n")
  file(WRITE ${root}/src/wire/README.md "# wire\n\nMay depend on: base,\nnlohmann::json.\n")
  file(WRITE ${root}/src/wire/kind.hpp "#pragma once\n#include \"base/log.hpp\"\n#include <base/log.hpp>\n")
  file(WRITE ${root}/src/wire/codec/inner.hpp "#pragma once\n#include \"../kind.hpp\"\n#include \"./other.hpp\"\n")
  file(WRITE ${root}/src/platform/README.md "# platform\n\nMay depend on: base, Avahi client.\n")
  file(WRITE ${root}/src/connection/README.md "# connection\n\nMay depend on: base, wire, platform, OpenSSL.\n")
  file(WRITE ${root}/src/connection/relay_link.hpp "#pragma once\n#include \"../wire/kind.hpp\"\n")
  file(WRITE ${root}/src/connection/host_server.hpp "#pragma once\n")
  file(WRITE ${root}/src/ui/README.md
       "# ui\n\nMay depend on: connection, wire, base; Qt 6 Widgets.\n\n"
       "Only these headers from connection:\n- `connection/relay_link.hpp` (pure functions)\n\nMore text.\n")
  file(WRITE ${root}/src/ui/view.cpp
       "#include \"connection/relay_link.hpp\"\n#include \"wire/kind.hpp\"\n#include <QWidget>\n#include <QtCore/QString>\n")
  file(WRITE ${root}/links.cmake
       "set(links_base \"Boost::headers;spdlog::spdlog;Threads::Threads\")\n"
       "set(links_wire \"vestrel_base;nlohmann_json::nlohmann_json\")\n"
       "set(links_platform \"vestrel_base;PkgConfig::AVAHI\")\n"
       "set(links_connection \"vestrel_wire;vestrel_platform;OpenSSL::SSL;OpenSSL::Crypto\")\n"
       "set(links_ui \"vestrel_connection;Qt6::Widgets\")\n")
endfunction()

function(run_check root out_code out_output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root} -DLINKS_FILE=${root}/links.cmake -P ${CHECK}
                  RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_code} ${code} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

# Each slip: name | file written into the clean tree ("links" appends to the
# link lists) | its content | what the failure must say.
set(slips
  "quoted include from a folder above|src/wire/bad.hpp|#include \"connection/relay_link.hpp\"|src/wire/bad.hpp: includes from connection/"
  "angle include from a folder above|src/wire/bad.hpp|#include <connection/relay_link.hpp>|src/wire/bad.hpp: includes from connection/"
  "relative include into a folder above|src/wire/bad.hpp|#include \"../connection/relay_link.hpp\"|src/wire/bad.hpp: includes from connection/"
  "relative include from a sub-folder|src/wire/codec/bad.hpp|#include \"../../ui/view.hpp\"|src/wire/codec/bad.hpp: includes from ui/"
  "relative include out of src|src/base/bad.cpp|#include \"../../tests/support/wait_for.hpp\"|includes \"../../tests/support/wait_for.hpp\", which lies outside src/"
  "Qt where the README does not name it|src/wire/bad.cpp|#include <QString>|src/wire/bad.cpp: includes Qt"
  "header of a folder used only in part|src/ui/bad.cpp|#include \"connection/host_server.hpp\"|src/ui/bad.cpp: includes connection/host_server.hpp, which is not among the headers"
  "relative include of a header not listed|src/ui/bad.cpp|#include \"../connection/host_server.hpp\"|includes connection/host_server.hpp, which is not among the headers"
  "README allowing a folder above|src/wire/README.md|May depend on: base, connection.|src/wire/README.md allows connection, which is not below wire"
  "README without the paragraph|src/wire/README.md|# wire|src/wire/README.md has no \"May depend on:\" line"
  "link to a folder above|links|list(APPEND links_wire vestrel_connection)|vestrel_wire links vestrel_connection, but src/wire may depend only on wire, base"
  "link to a library the README does not name|links|list(APPEND links_connection PkgConfig::AVAHI)|vestrel_connection links PkgConfig::AVAHI, but src/connection/README.md's \"May depend on:\" does not name Avahi"
  "link to a library the check cannot name|links|list(APPEND links_base Foo::bar)|vestrel_base links Foo::bar, which the layering check has no name for"
  # A README allows what its list names, not every word it contains.
  "README naming Qt only to rule it out|src/ui/README.md|May depend on: connection, wire, base, but no Qt.|src/ui/view.cpp: includes Qt"
  "README naming Avahi only to rule it out|src/platform/README.md|May depend on: base, never Avahi.|vestrel_platform links PkgConfig::AVAHI, but src/platform/README.md's \"May depend on:\" does not name Avahi"
  "README naming Qt inside a longer name|src/ui/README.md|May depend on: connection, wire, base, Qtopia.|src/ui/view.cpp: includes Qt"
  "README naming a folder after its list|src/ui/README.md|May depend on: connection, base, Qt 6 Widgets. Unlike wire, it holds no records.|src/ui/view.cpp: includes from wire/"
)

set(failures "")
set(clean ${WORK_DIR}/clean)
write_clean_tree(${clean})
run_check(${clean} code output)
if(NOT code EQUAL 0)
  string(APPEND failures "The clean tree failed the check:\n${output}\n")
endif()

set(index 0)
foreach(slip IN LISTS slips)
  string(REPLACE "|" ";" parts "${slip}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  list(GET parts 2 content)
  list(GET parts 3 expected)
  set(root ${WORK_DIR}/slip_${index})
  math(EXPR index "${index} + 1")
  write_clean_tree(${root})
  if(path STREQUAL "links")
    file(APPEND ${root}/links.cmake "${content}\n")
  else()
    file(WRITE ${root}/${path} "${content}\n")
  endif()
  run_check(${root} code output)
  string(FIND "${output}" "${expected}" found)
  if(code EQUAL 0)
    string(APPEND failures "${name}: the check passed\n")
  elseif(found EQUAL -1)
    string(APPEND failures "${name}: the check failed without saying \"${expected}\":\n${output}\n")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "The layering check caught every slip")
