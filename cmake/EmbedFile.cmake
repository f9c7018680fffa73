# Turns a file into a C++ header holding its bytes as a std::string_view constant.
#   cmake -DINPUT=<file> -DOUTPUT=<header> -DNAME=<identifier> [-DNAMESPACE=<ns>] -P EmbedFile.cmake
# Every byte is written as a hex escape, so the content needs no quoting rules and any
# byte (a NUL, a quote, non-ASCII text) survives unchanged.
if(NOT INPUT OR NOT OUTPUT OR NOT NAME)
  message(FATAL_ERROR "EmbedFile.cmake needs INPUT, OUTPUT and NAME")
endif()
if(NOT NAMESPACE)
  set(NAMESPACE mirelo::embedded)
endif()
file(READ "${INPUT}" hex HEX)
file(SIZE "${INPUT}" size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
# Break the literal into lines of 32 bytes (each "\xNN" is four characters).
string(REGEX REPLACE "(................................................................................................................................)"
       "\\1\"\n    \"" escaped "${escaped}")
get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}"
"// Generated from ${source_name} by cmake/EmbedFile.cmake; do not edit.
#pragma once

#include <string_view>

namespace ${NAMESPACE} {

inline constexpr std::string_view ${NAME}{
    \"${escaped}\",
    ${size}};

} // namespace ${NAMESPACE}
")
